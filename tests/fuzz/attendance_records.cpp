// The attendance windows' readers of stored and received bytes, chosen by the first byte:
// 0 a guest status file and a users file (names), 1 car-park replies from a controller,
// 2 a daily report's record through the duty-record editor, 3 a salary record's fields.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/fuzz/FuzzScratch.h"

#include "attendance/CarPark.h"
#include "attendance/DutyRecordEdit.h"
#include "attendance/GuestStatus.h"
#include "attendance/SalaryFields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0] % 4;
    ++data;
    --size;
    // Unsigned: stored values are summed as they stand, and may be any 32-bit number.
    unsigned sum = 0;
    switch (kind) {
    case 0: {
        using namespace attendance::guests;
        const auto path = fuzzscratch::put("GuestSta.dat", data, size);
        GuestStatusFile file;
        if (file.open(QString::fromStdString(path.string()), OleDate::fromParts(2026, 5, 4, 9, 0, 0))) {
            const GuestRecord& r = file.record(7);
            sum += reportLine(7, guestName(QString::fromStdString(path.string()), size % 9), r.entry,
                              OleDate::fromParts(2026, 5, 4, 10, 0, 0)).size();
            sum += clockTime(file.record(199).entry).size();
        }
        break;
    }
    case 1: {
        // Replies are the input cut where its bytes say.
        size_t at = 0;
        auto exchange = [&](uint8_t, const QByteArray&) -> std::optional<QByteArray> {
            if (at >= size)
                return std::nullopt;
            const size_t n = std::min<size_t>(size - at, size_t(data[at]) * 4);
            QByteArray r(reinterpret_cast<const char*>(data + at), qsizetype(n));
            at += n + 1;
            return r;
        };
        int asked = 0;
        attendance::carpark::CarParkLink link(exchange, [&] { return ++asked < 4; });
        if (auto t = link.ReadStayTimes(0, 1))
            sum += unsigned(t->allowed) + unsigned(t->minutes[511]);
        break;
    }
    case 2: {
        using namespace attendance::dutyrecord;
        Record r{};
        std::memcpy(r.data(), data, std::min(size, r.size()));
        Form f = formOf(r);
        sum += int(applyOk(r, f, size & 1)) + int(applyAuto(r, f, 1));
        break;
    }
    default: {
        using namespace attendance::salary;
        QByteArray r(kRecordSize, '\0');
        std::memcpy(r.data(), data, std::min<size_t>(size, kRecordSize));
        for (const NumberField& nf : numberFields())
            sum += numberText(r, nf).size();
        for (const TextField& tf : textFields())
            sum += text(r, tf).size();
        for (DateField d : {TakeOffice, LeaveOffice, Birthday})
            sum += repairDate(r, d).day();
        sum += unsigned(gradeIndex(r, HealthGrade)) + unsigned(minutes(r, LunchFrom));
        break;
    }
    }
    return sum == 12345u;
}
