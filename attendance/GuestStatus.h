#pragma once
// The guests inside the area: one 24-byte status record per guest (0 to 199, plus a spare
// record 200) in "GuestSta.dat", written in place as guests come and go, and the lines of
// "GuestReport.txt" (one per finished visit) and "Guest.txt" (the guests inside now).
#include "core/OleDate.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace attendance::guests {

inline constexpr int kGuests = 200;
inline constexpr int kRecords = 201;
inline constexpr int kRecordSize = 24;
inline constexpr qint64 kFileSize = qint64(kRecords) * kRecordSize;
static_assert(kFileSize == 4824);

struct GuestRecord {
    OleDate entry{0.0, true};        // f64 at 0, status at 8 (0 valid, 1 invalid)
    bool inside = false;             // i32 at 12
    std::array<uint8_t, 8> spare{};  // kept as read

    QByteArray bytes() const;
    static GuestRecord from(const QByteArray& bytes, qsizetype at);
};

class GuestStatusFile {
public:
    // Opens the data folder's "GuestSta.dat" (made when missing, never truncated). A file of
    // another length is copied aside first, then every record is reset: guests outside, entry
    // time now. False when the file cannot be opened.
    bool open(const QString& path, const OleDate& now);
    const GuestRecord& record(int i) const { return m_records[size_t(i)]; }
    // Writes one record at its place; false when it could not be written.
    bool set(int i, const GuestRecord& r);
    QString keptAside() const { return m_keptAside; }

private:
    QString m_path;
    bool m_open = false;
    std::array<GuestRecord, kRecords> m_records{};
    QString m_keptAside;
};

// Texts of the report files.
QString reportHeader();
QString detailHeader();
QString dateTime(const OleDate& d);   // "%02d/%02d/%02d %02d:%02d:%02d", -1 parts when invalid
QString clockTime(const OleDate& d);  // "%02d:%02d:%02d"
// The time between two dates, to the nearest second, as whole minutes.
int minutesBetween(const OleDate& from, const OleDate& to);
QString reportLine(int guest, const QString& name, const OleDate& entry, const OleDate& exit);
QString detailLine(int guest, const QString& name, const OleDate& entry, const OleDate& now);

// One finished visit's line added to "GuestReport.txt" at path (the header first when the
// file is empty or missing), whole or not at all; false (told by the store-file layer) when it
// could not be written.
bool appendReportLine(const QString& path, const QString& line);

// The guest's name from the users file (read-only; never made): the name text of the
// 576-byte record, ending within its 64 bytes; empty when the file has no such record.
QString guestName(const QString& usersFile, int guest);

}  // namespace attendance::guests
