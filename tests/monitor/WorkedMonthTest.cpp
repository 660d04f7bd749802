// The month report of one user against months worked out by hand (worked_month.py): the day
// rows, the totals, the pay rows and the stored pay record, to the cent.
#include "tests/monitor/MonitorTestSupport.h"

#include "monitor/ui/CMsgView.h"

#include "platform/Bytes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

using namespace monitortest;

// The script writes its input files into the site's folder and prints the cases as JSON. Each case
// then fills users, tables and settings, opens the month document in a view, and compares the list
// and the pay file with the expected values.
TEST(WorkedMonth, ReportRowsAndPayRecordEqualTheHandComputation)
{
    Site site;
    const auto script = testsupport::run(
        {testsupport::python(), (testsupport::sourceDir() / "tests/monitor/worked_month.py").string(), "write",
         site.dir.path().string()});
    ASSERT_EQ(0, script.exitCode) << script.err;
    const QJsonArray cases = QJsonDocument::fromJson(QByteArray::fromStdString(script.out)).array();
    // Output that is not valid JSON would parse to an empty array, and the loop would then pass
    // without checking anything. The fixed count rules that out.
    ASSERT_EQ(2, cases.size());
    for (const QJsonValue& cv : cases) {
        const QJsonObject c = cv.toObject();
        SCOPED_TRACE(c["name"].toString().toStdString());
        const int user = c["user"].toInt(), year = c["year"].toInt(), month = c["month"].toInt();
        MemoryUserDirectory users;
        UserDirectory::Record u{};
        rec::putLe16(u.data(), 56, u'P');
        users.users[user] = u;
        MemoryAttendanceTables tables;
        const QByteArray salary = QByteArray::fromHex(c["salary"].toString().toLatin1());
        // QByteArray::fromHex skips characters that are not hex digits, so damaged text would come
        // out shorter. The length is checked before memcpy takes a whole record from it.
        ASSERT_EQ(492, salary.size());
        AttendanceTables::SalaryRecord sr{};
        std::memcpy(sr.data(), salary.constData(), sr.size());
        tables.salaries[user] = sr;
        const QJsonArray p = c["parameters"].toArray();
        for (int i = 0; i < 11; ++i)
            tables.parameters[size_t(i)] = float(p[i].toDouble());
        const QJsonObject grades = c["grades"].toObject();
        for (auto it = grades.begin(); it != grades.end(); ++it)
            tables.grades[it.key().toInt()] = float(it.value().toDouble());
        for (const QJsonValue k : c["deducted"].toArray())
            tables.deducted[k.toInt()] = true;
        // One bit for each leave kind that gets a column; kinds 5 and 6, for example, would give
        // 32 + 64 = 96.
        uint32_t sumRep = 0;
        for (const QJsonValue k : c["leaveColumns"].toArray())
            sumRep |= 1u << k.toInt();

        // The registry is shared by all cases, so every case writes the full set of keys again and
        // inherits nothing from the one before. This has to happen before the document is created
        // and opened.
        auto& r = platform::Registry::instance();
        // The first entry is spelled out as std::pair so that the type of the list can be deduced;
        // the plain braces after it take the same type.
        for (auto [k, val] : {std::pair{"CardStart", user}, {"CardEnd", user}, {"YearStr", year}, {"MonthStr", month},
                              {"DayStr", c["first"].toInt()}, {"YearEnd", year}, {"MonthEnd", month},
                              {"DayEnd", c["last"].toInt()}, {"MonRepShowDaily", 1}, {"MonRepShowSalary", 1},
                              {"MonRepShowInsurance", 1}, {"MonRepNull", 0}})
            r.setInt("Settings", k, uint32_t(val));
        r.setInt("Settings", "dwSumRep", sumRep);

        MonitorEnv e;
        e.store.serverFolder = site.folder();
        e.decoder.userCapacity = 1000;
        e.decoder.users = &users;
        CMsgDoc::Env de;
        de.dataFolder = de.serverFolder = site.folder();
        de.userCapacity = 1000;
        de.users = &users;
        de.tables = &tables;
        de.leave.decimals = 2;
        auto doc = std::make_unique<CMsgDoc>(de, 2);
        ASSERT_TRUE(doc->OnOpenDocument(site.folder() + "month"));
        // The view takes ownership and doc is empty from here on, so opening the document has to
        // come first. The list model read below belongs to the view and is valid as long as the
        // view lives.
        CMsgView view(e, std::move(doc));
        view.OnInitialUpdate();
        const EventListModel& m = view.list();

        const QJsonArray days = c["days"].toArray();
        for (int d = 0; d < days.size(); ++d)
            for (int col = 0; col < 5; ++col)
                EXPECT_EQ(days[d].toArray()[col].toString().toStdString(), m.cellText(d, col).toStdString())
                    << "day row " << d << " column " << col;
        // The two totals rows follow the last day directly: with 31 days they are rows 31 and 32,
        // and the pay rows begin at 33.
        const int totals = int(days.size());
        ASSERT_EQ("Hours", m.cellText(totals, 0).toStdString());
        ASSERT_EQ("Times", m.cellText(totals + 1, 0).toStdString());
        for (auto [row, key] : {std::pair{totals, "hours"}, {totals + 1, "times"}}) {
            // The keys are column numbers as text, and the columns listed there are the ones
            // compared.
            const QJsonObject cells = c[key].toObject();
            for (auto it = cells.begin(); it != cells.end(); ++it)
                EXPECT_EQ(it.value().toString().toStdString(), m.cellText(row, it.key().toInt()).toStdString())
                    << key << " column " << it.key().toStdString();
        }
        const QJsonArray pay = c["pay"].toArray();
        // Checking the exact count first also catches surplus rows at the end, which the loop over
        // the expected pay rows would not notice.
        ASSERT_EQ(totals + 2 + pay.size(), m.rowCount());
        for (int i = 0; i < pay.size(); ++i) {
            const QJsonArray row = pay[i].toArray();
            EXPECT_EQ(row[0].toString().toStdString(), m.cellText(totals + 2 + i, 0).toStdString());
            EXPECT_EQ(row[1].toString().toStdString(), m.cellText(totals + 2 + i, 4).toStdString())
                << row[0].toString().toStdString();
        }

        // The stored pay record, value by value.
        QFile f(site.folder() + QString::asprintf("%04d%02d.salary", year, month));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The file has a fixed size of 50,000 slots of 64 bytes, one per user number. User 4, for
        // example, starts at byte 256.
        ASSERT_EQ(3200000, f.size());
        ASSERT_TRUE(f.seek(qint64(user) * 64));
        const QByteArray stored = f.read(64);
        const QByteArray expected = QByteArray::fromHex(c["record"].toString().toLatin1());
        // A slot holds 16 floats of four bytes. They are compared as texts with two decimals, so
        // float noise below a cent does not fail the test, and memcpy reads them without relying
        // on the buffer's alignment.
        for (int i = 0; i < 16; ++i) {
            float a, b;
            std::memcpy(&a, stored.constData() + i * 4, 4);
            std::memcpy(&b, expected.constData() + i * 4, 4);
            EXPECT_EQ(QString::asprintf("%.2f", double(b)).toStdString(), QString::asprintf("%.2f", double(a)).toStdString())
                << "pay record value " << i;
        }
    }
}
