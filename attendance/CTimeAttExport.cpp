/*
 * Writes attendance punches as lines of a text file laid out by the operator's options.
 * PrepareOutputFile fixes the options, file name and code page of a run; then ExportRecord is
 * called for each event, reading it from the record buffer whose address the constructor was
 * given, so the caller refills that buffer between calls. A record that passes the filters is
 * built item by item and goes through AppendLine into a pending block, which flushPending appends
 * to the file under a lock. Close, or the destructor, writes what is still pending.
 */
#include "attendance/CTimeAttExport.h"

#include "platform/Bytes.h"
#include "platform/CodePage.h"
#include "platform/Log.h"
#include "platform/StoreFile.h"

#include "core/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// In buffered mode lines gather until the block holds at least this many bytes; the check comes
// after a whole line is added, so a block never ends inside one.
constexpr size_t kPendingLimit = 1 << 16;

// Results longer than 63 characters are cut, because snprintf returns the length it wanted, not
// the length it wrote. A format error gives an empty string.
template <typename... A>
QString fmt(const char* f, A... a)
{
    char b[64];
    const int n = std::snprintf(b, sizeof b, f, a...);
    return QString::fromLatin1(b, n < 0 ? 0 : std::min<int>(n, int(sizeof b) - 1));
}

}  // namespace

CTimeAttExport::CTimeAttExport(const uint8_t* record, std::function<AttendanceExportOptions()> options,
                               AttendanceExportLookups lookups)
    : m_record(record), m_source(std::move(options)), m_lookups(std::move(lookups))
{
    // A first copy of the options, so the calls that need them work before PrepareOutputFile,
    // which takes a fresh copy for each run.
    if (m_source)
        m_o = m_source();
}

CTimeAttExport::~CTimeAttExport() { Close(); }

// The event codes that may become a line. Codes 50, 51 and 100 are here but not in CarriesUser, so
// their lines have empty user items and the address 000000.
bool CTimeAttExport::IsAttendancePunch(int code)
{
    switch (code) {
    case 4:
    case 9:
    case 10:
    case 11:
    case 18:
    case 19:
    case 21:
    case 22:
    case 23:
    case 28:
    case 39:
    case 49:
    case 50:
    case 51:
    case 59:
    case 100: return true;
    default: return false;
    }
}

// Decides whether ExportRecord may read a user address from the event. A code left out here is
// printed without a look-up, even if its record holds something in that place.
bool CTimeAttExport::CarriesUser(int code)
{
    if (code >= 4 && code <= 15)
        return true;
    switch (code) {
    case 18:
    case 19:
    case 21:
    case 22:
    case 23:
    case 28:
    case 30:
    case 33:
    case 34:
    case 39:
    case 40:
    case 48:
    case 49:
    case 59: return true;
    default: return false;
    }
}

QChar CTimeAttExport::separatorOf(int index)
{
    // Index 3 is the choice of no separator: it gives the null character, as an index out of range
    // does, and the line builders test isNull() before adding one.
    static constexpr char16_t table[13] = {u' ', u',', u';', 0, u'\t', u'!', u'#', u'=', u':', u'>', u'<', u'@', u'*'};
    if (index < 0 || index >= 13)
        return QChar();
    return QChar(table[index]);
}

void CTimeAttExport::SetSeparator() { m_separator = separatorOf(m_o.itemSpace); }

// With the gregorian flag set the year counts from 1911, so 6 May 2024 gives 1130506.txt, and
// 20240506.txt without it. The monthly name wins over a fixed name: 202405.txt, or 011305.txt with
// the flag.
QString CTimeAttExport::fileNameFor(const AttendanceExportOptions& o, int year, int month, int day)
{
    if (o.gregorian)
        year -= 1911;
    if (o.chkFileYYYYMM)
        return fmt("%04d%02d.txt", year, month);
    if (!o.fixFileName)
        return o.gregorian ? fmt("%03d%02d%02d.txt", year, month, day) : fmt("%04d%02d%02d.txt", year, month, day);

    // Only the file part of the fixed name counts: a folder in it is dropped.
    QString name = o.attFileName;
    // Both kinds of slash count. With neither, the index is -1 and mid(0) keeps the whole name.
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = name.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot);
    struct Pattern {
        const char* text;
        QString (*digits)(int y, int m, int d);
    };
    // The longer patterns must stay first: logYYYYMMDD also ends with YYMMDD, and matching that
    // first would give logYY240506 instead of log20240506.
    static const Pattern patterns[] = {
        {"YYYYMMDD", [](int y, int m, int d) { return fmt("%04d%02d%02d", y, m, d); }},
        {"DDMMYYYY", [](int y, int m, int d) { return fmt("%02d%02d%04d", d, m, y); }},
        {"DDMMYY", [](int y, int m, int d) { return fmt("%02d%02d%02d", d, m, y % 100); }},
        {"YYMMDD", [](int y, int m, int d) { return fmt("%02d%02d%02d", y % 100, m, d); }},
    };
    // A pattern counts only at the end or the start of the base name, in capitals, and only the
    // first match is replaced. The extension is put back unchanged.
    for (const Pattern& p : patterns) {
        const QString pat = QLatin1String(p.text);
        if (base.endsWith(pat))
            return base.left(base.size() - pat.size()) + p.digits(year, month, day) + ext;
        if (base.startsWith(pat))
            return p.digits(year, month, day) + base.mid(pat.size()) + ext;
    }
    // Without a pattern the name is the same for every day, which nameDependsOnDate reports as
    // false.
    return name;
}

bool CTimeAttExport::nameDependsOnDate() const
{
    if (m_o.chkFileYYYYMM || !m_o.fixFileName)
        return true;
    // The two dates differ in year, month and day, so a pattern that was replaced is sure to give
    // two different names.
    return fileNameFor(m_o, 2001, 2, 3) != fileNameFor(m_o, 2004, 5, 6);
}

bool CTimeAttExport::PrepareOutputFile(int year, int month, int day, bool append)
{
    // Must come first: lines still pending belong to the old file, and a failure to write them is
    // reported under the old path.
    Close();
    if (m_source)
        m_o = m_source();
    // Taken once per run, so that all lines of the run are encoded alike.
    m_codePage = platform::ansiCodePage();
    m_folder = m_o.fixFilePath ? DataFolder::fromStored(m_o.attFilePath) : DataFolder::fromStored(m_lookups.dataFolder);
    if (m_o.fixFilePath)
        platform::storefile::trustChosenFolder(m_folder);  // a link in its place later is refused
    if (!m_folder.isEmpty() && !QFileInfo::exists(m_folder))
        platform::storefile::makeFolder(m_folder);  // never through a link
    // The head goes before every kind of name, a fixed one included.
    m_fileName = m_o.fileHead + fileNameFor(m_o, year, month, day);
    m_ready = openFile(append);
    // An appended file starts at its present size and an emptied one at zero; flushPending
    // measures the end again under the lock before it writes.
    if (m_ready && append) {
        struct stat st {};
        m_offset = ::fstat(m_fd, &st) == 0 ? int64_t(st.st_size) : 0;
    } else {
        m_offset = 0;
    }
    m_row = 0;
    // The marks are addresses of list nodes from the last run. Kept, they could match nodes of a
    // new list and suppress their lines.
    m_taken.clear();
    // A run that sets no zone letter prints the initial one, not the last run's.
    m_zone = QLatin1Char('x');
    SetSeparator();
    return m_ready;
}

bool CTimeAttExport::openFile(bool append)
{
    // Never through a link: the export's folder may be shared, and a link there could lead to
    // any file of the operator's. A refusal is told (logged when the worker runs unattended).
    m_fd = platform::storefile::openRegular(outputPath(), O_RDWR | O_CREAT | (append ? 0 : O_TRUNC), 0644);
    if (m_fd < 0) {
        // Saved at once, since the logging below may change errno.
        const int error = errno;
        platform::logLine(
            "attendance",
            QStringLiteral("cannot open %1: %2").arg(outputPath(), platform::storefile::reasonText(error)));
        if (platform::storefile::refused(error))
            platform::storefile::tellSaveFailure(outputPath(), error);
        return false;
    }
    return true;
}

// Writes the pending block as a whole or, where the cut succeeds, not at all. The block is dropped
// after a failure too, so the next flush starts with new lines.
bool CTimeAttExport::flushPending()
{
    if (m_pending.empty())
        return true;
    bool ok = m_fd >= 0;
    int error = ok ? 0 : EBADF;
    // Another station's exporter may write the same file (by default in the shared data
    // folder): each block goes at the file's end as it is under the file's lock, never at an
    // end taken when the file was opened, which the other's lines may have passed since.
    bool locked = false;
    if (ok) {
        int r;
        // The wait for another holder may be broken by a signal, in which case it starts again.
        while ((r = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {}
        locked = r == 0;
        struct stat st {};
        if (::fstat(m_fd, &st) == 0)
            m_offset = int64_t(st.st_size);
    }
    // The end of the file before this block, kept as the length to cut back to if the write fails
    // halfway.
    const int64_t start = m_offset;
    size_t done = 0;
    // pwrite may take less than it was given: of 100 bytes it may write 60, and the next turn then
    // writes the other 40 at an offset 60 further on. A result of zero is treated as an
    // input/output error, as errno is not set for it.
    while (ok && done < m_pending.size()) {
        const ssize_t n = ::pwrite(m_fd, m_pending.data() + done, m_pending.size() - done, off_t(m_offset));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            error = n < 0 ? errno : EIO;
            ok = false;
            break;
        }
        done += size_t(n);
        m_offset += n;
    }
    if (!ok) {
        // A block cut short (a full disk) is taken back, so the file keeps whole lines only.
        if (m_fd >= 0 && m_offset > start && ::ftruncate(m_fd, off_t(start)) == 0)
            m_offset = start;
    }
    // Released only after the cut above. Unlocked earlier, another exporter could add its lines
    // behind the short block and lose them to the cut.
    if (locked)
        ::flock(m_fd, LOCK_UN);
    if (!ok) {
        platform::logLine(
            "attendance",
            QStringLiteral("write to %1 failed: %2").arg(outputPath(), QString::fromLocal8Bit(std::strerror(error))));
        // Only the failure that finds the count at zero is shown to the operator; later ones are
        // just logged, so a full disk does not raise a message for every block.
        if (m_failed++ == 0)
            platform::storefile::tellSaveFailure(outputPath(), error);
    }
    m_pending.clear();
    return ok;
}

void CTimeAttExport::Close()
{
    // The flush needs the descriptor, so it goes before the close. Its result is not passed on: a
    // failure here shows only in the log, the message and m_failed. With nothing open or pending
    // the whole call does nothing, so it may be repeated.
    flushPending();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void CTimeAttExport::DeleteEmptyFile()
{
    // Closing first writes the pending lines; otherwise a file whose lines are all still in memory
    // would measure zero and be removed.
    Close();
    if (m_fileName.isEmpty())
        return;
    // The name goes only when it is an empty file of its own (a link's name is no such file).
    if (platform::storefile::size(outputPath()) == 0)
        platform::storefile::remove(outputPath());
}

// True means the line was accepted: in buffered mode it may still be waiting in memory, and a
// later flush can fail.
bool CTimeAttExport::AppendLine(const QString& line)
{
    if (m_fd < 0) {
        ++m_failed;
        platform::logLine("attendance", QStringLiteral("line not written, %1 is not open").arg(outputPath()));
        return false;
    }
    QString all;
    all.reserve(m_o.leadingStr.size() + line.size() + m_o.fallingStr.size() + 2);
    all += m_o.leadingStr;
    all += line;
    all += m_o.fallingStr;
    all += QLatin1String("\r\n");
    // Plain ASCII is the same in every code page the export uses.
    const qsizetype n = all.size();
    const char16_t* u = reinterpret_cast<const char16_t*>(all.constData());
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i)
        ascii = u[i] < 0x80;
    // The pending block holds bytes already encoded, so new text is added behind this length and
    // earlier lines are left alone.
    const size_t before = m_pending.size();
    if (ascii) {
        m_pending.resize(before + size_t(n));
        for (qsizetype i = 0; i < n; ++i)
            m_pending[before + size_t(i)] = char(u[i]);
    } else {
        std::string bytes;
        bool lossy = false;
        platform::fromUtf16(m_codePage, std::u16string_view(u, size_t(n)), bytes, &lossy);
        m_pending += bytes;
        // The line is still written. It is counted, and its file is listed once however many such
        // lines it gets.
        if (lossy) {
            ++m_notInCodePage;
            if (!m_filesNotInCodePage.contains(outputPath()))
                m_filesNotInCodePage << outputPath();
        }
    }
    if (m_buffered && m_pending.size() < kPendingLimit)
        return true;
    return flushPending();
}

bool CTimeAttExport::IsReaderSelected(int area, int door) const
{
    if (m_o.chkReader == 0)
        return true;
    for (const AttendanceExportOptions::ReaderPair& p : m_o.readers) {
        // A pair with controller 0 is an empty entry and matches nothing.
        if (p.controller == 0 || p.reader != door)
            continue;
        // The controller is compared only when the area is known and hugeDoorGroupMode is on. With
        // the pair controller 2, reader 5, door 5 of area 3 is accepted while the mode is 0 and
        // refused otherwise.
        if (area < 0 || m_lookups.hugeDoorGroupMode == 0 || p.controller == area)
            return true;
    }
    return false;
}

QString CTimeAttExport::FormatRowNumber()
{
    // Counted before printing, so a run starts at 001. Three digits are a minimum: after 999 comes
    // 1000.
    ++m_row;
    QString s;
    if (m_o.chkSymbol)
        s += m_o.symbol;
    s += fmt("%03d", m_row);
    if (m_o.chkSymbol)
        s += m_o.symbol;
    if (!m_separator.isNull())
        s += m_separator;
    return s;
}

// For 6 May 2024 format 0 gives 240506, or 1130506 with the gregorian flag (2024 - 1911 = 113), or
// 0506 with chkNoYear, which wins over the flag. Only formats 0, 1, 2, 6, 7, 8 and 13 heed the
// flag; the others keep the western year. Formats 12 and 13 add hour and minute. An unknown format
// gives an empty item.
QString CTimeAttExport::formatDate(const AttendanceExportOptions& o, int y, int m, int d, int hh, int mm)
{
    const int yy = y % 100;
    const int tw = y - 1911;
    const bool noYear = o.chkNoYear != 0;
    const bool taiwan = !noYear && o.gregorian != 0;
    switch (o.yymmdd) {
    case 0:
        return noYear ? fmt("%02d%02d", m, d) : taiwan ? fmt("%03d%02d%02d", tw, m, d) : fmt("%02d%02d%02d", yy, m, d);
    case 1:
        return noYear ? fmt("%02d%02d", m, d) : taiwan ? fmt("%02d%02d%03d", m, d, tw) : fmt("%02d%02d%02d", m, d, yy);
    case 2:
        return noYear ? fmt("%02d%02d", d, m) : taiwan ? fmt("%02d%02d%03d", d, m, tw) : fmt("%02d%02d%02d", d, m, yy);
    case 3: return noYear ? fmt("%02d%02d", m, d) : fmt("%04d%02d%02d", y, m, d);
    case 4: return noYear ? fmt("%02d%02d", m, d) : fmt("%02d%02d%04d", m, d, y);
    case 5: return noYear ? fmt("%02d%02d", d, m) : fmt("%02d%02d%04d", d, m, y);
    case 6:
        return noYear   ? fmt("%02d/%02d", m, d)
               : taiwan ? fmt("%03d/%02d/%02d", tw, m, d)
                        : fmt("%02d/%02d/%02d", yy, m, d);
    case 7:
        return noYear   ? fmt("%02d/%02d", m, d)
               : taiwan ? fmt("%02d/%02d/%03d", m, d, tw)
                        : fmt("%02d/%02d/%02d", m, d, yy);
    case 8:
        return noYear   ? fmt("%02d/%02d", d, m)
               : taiwan ? fmt("%02d/%02d/%03d", d, m, tw)
                        : fmt("%02d/%02d/%02d", d, m, yy);
    case 9: return noYear ? fmt("%02d/%02d", m, d) : fmt("%04d/%02d/%02d", y, m, d);
    case 10: return noYear ? fmt("%02d/%02d", m, d) : fmt("%02d/%02d/%04d", m, d, y);
    case 11: return noYear ? fmt("%02d/%02d", d, m) : fmt("%02d/%02d/%04d", d, m, y);
    case 12: return noYear ? fmt("%02d%02d%02d%02d", m, d, hh, mm) : fmt("%04d%02d%02d%02d%02d", y, m, d, hh, mm);
    case 13:
        return noYear   ? fmt("%02d%02d%02d%02d", m, d, hh, mm)
               : taiwan ? fmt("%03d%02d%02d%02d%02d", tw, m, d, hh, mm)
                        : fmt("%02d%02d%02d%02d%02d", yy, m, d, hh, mm);
    case 14: return noYear ? fmt("%02d-%02d", m, d) : fmt("%02d-%02d-%02d", yy, m, d);
    case 15: return noYear ? fmt("%02d-%02d", m, d) : fmt("%02d-%02d-%02d", m, d, yy);
    case 16: return noYear ? fmt("%02d-%02d", d, m) : fmt("%02d-%02d-%02d", d, m, yy);
    case 17: return noYear ? fmt("%02d-%02d", m, d) : fmt("%04d-%02d-%02d", y, m, d);
    case 18: return noYear ? fmt("%02d-%02d", m, d) : fmt("%02d-%02d-%04d", m, d, y);
    case 19: return noYear ? fmt("%02d-%02d", d, m) : fmt("%02d-%02d-%04d", d, m, y);
    case 20: return noYear ? fmt("%02d,%02d", m, d) : fmt("%04d,%02d,%02d", y, m, d);
    default: return {};
    }
}

QString CTimeAttExport::formatTime(int format, int h, int m, int s)
{
    switch (format) {
    case 0: return fmt("%02d%02d", h, m);
    case 1: return fmt("%02d%02d%02d", h, m, s);
    case 2: return fmt("%02d:%02d", h, m);
    case 3: return fmt("%02d:%02d:%02d", h, m, s);
    case 4: return fmt("%02d,%02d,%02d", h, m, s);
    default: return {};
    }
}

// Two times joined by a comma. Format 4, which puts commas inside a single time, uses colons here,
// so the comma between the two times stays distinct.
QString CTimeAttExport::formatTimePair(int format, int h, int m, int s, int h2, int m2, int s2)
{
    switch (format) {
    case 0: return fmt("%02d%02d,%02d%02d", h, m, h2, m2);
    case 1: return fmt("%02d%02d%02d,%02d%02d%02d", h, m, s, h2, m2, s2);
    case 2: return fmt("%02d:%02d,%02d:%02d", h, m, h2, m2);
    case 3:
    case 4: return fmt("%02d:%02d:%02d,%02d:%02d:%02d", h, m, s, h2, m2, s2);
    default: return {};
    }
}

// Forms 0 and 1 print the upper and lower 16 bits as separate decimal numbers, form 2 the whole
// number. For 0x123456 the halves are 18 and 13398: form 0 gives 0001813398, form 1 gives 01813398
// and form 2 gives 0001193046. Forms 3 and 4 take a remainder first, so they fit eight and six
// digits.
QString CTimeAttExport::formatCard(int form, uint32_t n)
{
    const unsigned hi = n >> 16, lo = n & 0xFFFF;
    switch (form) {
    case 0: return fmt("%05u%05u", hi, lo);
    case 1: return fmt("%03u%05u", hi, lo);
    case 2: return fmt("%010lu", static_cast<unsigned long>(n));
    case 3: return fmt("%08lu", static_cast<unsigned long>(n % 99999999u));
    case 4: return fmt("%010u", n % 999999u).right(6);
    default: return {};
    }
}

// PrepareOutputFile does not do this, so a caller that wants changed user records to show must
// call it. Look-ups that found nobody are forgotten as well.
void CTimeAttExport::ResetCaches() { m_users.clear(); }

void CTimeAttExport::loadUser(int address)
{
    auto it = m_users.find(address);
    if (it == m_users.end()) {
        std::optional<std::array<uint8_t, 576>> r;
        if (m_lookups.user)
            r = m_lookups.user(address);
        // An empty result is stored too, so an unknown address is looked up once and not again for
        // each of its punches.
        it = m_users.emplace(address, r).first;
    }
    // No user, or a refused look-up, prints empty user items: never the previous user's.
    m_hasUser = it->second.has_value();
    if (m_hasUser)
        m_user = UserRecord(*it->second);
    else
        m_user = UserRecord();
}

// The text of one item for the current record; ExportRecord must have loaded the user before.
// Unknown items and missing data give an empty string, and the line keeps their place. Item 1 also
// has a side effect: it may claim the next punch.
QString CTimeAttExport::FormatAttendanceField(bool nextIsSkip, int item, const CMessageSorting::Node* entry)
{
    const EventRecord ev(m_record);
    switch (item) {
    case 0: return formatDate(m_o, ev.year(), ev.month(), ev.day(), ev.hour(), ev.minute());
    case 1: {
        // Two punches share a line when the slot after the time is a skip and the next node has
        // the same key and is not yet claimed. Punches at 08:00 and 17:30 then print as
        // 08:00,17:30 in format 2; the second time is in seconds, 63000 being 17 hours and 30
        // minutes.
        if (entry && nextIsSkip && entry->next && !m_taken.count(entry->next) && entry->next->key() == entry->key()) {
            const CMessageSorting::Node* other = entry->next;
            const uint32_t t = other->time();
            // The following punch is this line's second time: it is marked, not freed, so the
            // caller's walk stays sound and passes over it.
            m_taken.insert(other);
            return formatTimePair(m_o.hhmm, ev.hour(), ev.minute(), ev.second(), int(t / 3600), int(t / 60 % 60),
                                  int(t % 60));
        }
        return formatTime(m_o.hhmm, ev.hour(), ev.minute(), ev.second());
    }
    case 2: {
        const int code = ev.code();
        if (code == 49) {
            switch (ev.subFunc() & 7) {
            case 0: return QStringLiteral("OFF");
            case 1: return QStringLiteral("ON ");
            case 2: return QStringLiteral("Off");
            case 3: return QStringLiteral("On");
            default: return {};
            }
        }
        if (code == 50)
            return fmt("Button Close(%d)", int(ev.subFunc()));
        if (code == 51)
            return fmt("Button Open(%d)", int(ev.subFunc()));
        // Codes 49 to 51 have returned or been handled above, so this bit and the duty texts apply
        // to the remaining codes only.
        if (ev.extCode() & 1)
            return QStringLiteral("----");
        // The top three bits of the subcode pick the text: 0x60 gives index 3.
        return m_o.dutyTexts[size_t(ev.subCode() >> 5)];
    }
    case 3: {
        // The option is an index into the widths: door 7 prints as 7, 07, 007 or 0007.
        static const char* widths[] = {"%d", "%02d", "%03d", "%04d"};
        if (m_o.nodeCode < 0 || m_o.nodeCode > 3)
            return {};
        QString s = fmt(widths[m_o.nodeCode], int(ev.door()));
        // The mask ignores bits 1 to 3 of the reader number, so 0xF3 gets the prefix and 0xF2 does
        // not, unless the top bit of the level is set.
        if ((ev.reader() & 0xF1) == 0xF1 || (ev.level() & 0x80))
            s.prepend(QLatin1String("EXT:"));
        return s;
    }
    case 4: {
        // The halves 0x0012 and 0x3456 join to 0x123456. The cast comes before the shift so that a
        // high half with its top bit set does not overflow a signed int.
        const uint32_t n = (uint32_t(ev.cardHigh()) << 16) | ev.copiedCardLow();
        return formatCard(m_o.wgFormat, n);
    }
    case 5: return m_user.employeeNo();
    case 7: return fmt("%06d", m_address);
    case 8: return m_user.citizen();
    case 9: return m_user.alias();
    case 10: return m_user.name();
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return m_o.userStr[size_t(item - 11)];
    case 16: {
        // The weekday counts from 1 and the table from 0. A weekday of 0 or a table that is too
        // short gives an empty item.
        const int i = int(ev.weekday()) - 1;
        if (i < 0 || i >= 7 || i >= m_o.weekTable.size())
            return {};
        return QString(m_o.weekTable[i]);
    }
    case 17:
    case 18: {
        const int number = item == 17 ? m_user.department1() : m_user.department2();
        // An empty user record still yields a number, so m_hasUser has to be asked as well. Names
        // shorter than six characters are padded; longer ones stay whole.
        if (!m_hasUser || number >= kDepartments || !m_lookups.department)
            return {};
        return m_lookups.department(item == 17 ? 1 : 2, number).leftJustified(6, QLatin1Char(' '));
    }
    case 19: return fmt("(M)%02d", int(ev.code()));
    case 20: return m_user.postalAddress();
    case kZoneItem: return m_zone.isNull() ? QString() : QString(m_zone);
    case 22: return fmt("%02d/%02d/%02d", ev.storedYear() - 2000, int(ev.storedMonth()), int(ev.storedDay()));
    case 23: return fmt("%d", int(ev.area()));
    case 24:
    case 28: {
        const unsigned v = ev.measured();
        const bool valid = ev.measuredValid();
        // Item 24 prints the measured value only when it is valid and at most 99, and the car
        // plate otherwise. Item 28 reads the same value as hundredths and cuts it to one decimal:
        // 3657 gives 36.5.
        if (item == 24)
            return valid && v <= 99 ? QStringLiteral("餐碼:") + fmt("%02d", int(v)) : m_user.carPlate();
        return valid ? fmt("%02d.%d", int(v / 100), int(v % 100 / 10)) : QStringLiteral("--.-");
    }
    case 25: {
        const int g = m_user.dutyGroup();
        if (!m_hasUser || g >= kDutyGroups || !m_lookups.dutyName)
            return {};
        return m_lookups.dutyName(g);
    }
    case 26: return fmt("%03d", int(ev.node()));
    case 27: return m_lookups.doorName ? m_lookups.doorName(ev.area(), ev.door()) : QString();
    default: return {};
    }
}

// False covers both a record that was filtered out and a line that could not be written; failed
// writes also raise m_failed. A null entry is allowed and only rules out paired times.
bool CTimeAttExport::ExportRecord(const CMessageSorting::Node* entry)
{
    const EventRecord ev(m_record);
    // This punch was already printed as the second time of an earlier line.
    if (entry && m_taken.count(entry))
        return false;
    // These checks need only the record itself, so they go before the user look-up.
    if (!ev.isControllerEvent() || !IsAttendancePunch(ev.code()) || !IsReaderSelected(ev.area(), ev.door()))
        return false;
    if (CarriesUser(ev.code())) {
        m_address = ev.userAddress();
        loadUser(m_address);
    } else {
        // Clears what the last record left behind, so its user is not printed on this line.
        m_address = 0;
        m_hasUser = false;
        m_user = UserRecord();
    }
    if (m_o.chkDepartment) {
        // The whole ten-bit first-level number, not its low byte alone.
        const int number = m_user.department1();
        // With this filter on, events without a user, such as codes 50, 51 and 100, leave no line.
        if (!m_hasUser || number != m_o.selDepartment)
            return false;
    }
    QString line;
    line.reserve(96);
    // Taken after the last filter, so records left out make no gaps in the numbering.
    if (m_o.chkRowNum)
        line += FormatRowNumber();
    const auto& slot = m_o.recOrder;
    for (int i = 0; i < 10; ++i) {
        if (slot[size_t(i)] == kSkip)
            continue;
        // The separator that the item before the skip left out is added here. The slots date,
        // time, skip, address give date,time,address with one comma at the gap, and several skips
        // in a row still give one. Skips at the end add nothing, while a skip in the first slot
        // puts a separator before the first item.
        if (i > 0 && slot[size_t(i - 1)] == kSkip && !m_separator.isNull())
            line += m_separator;
        const bool nextSkip = i < 9 && slot[size_t(i + 1)] == kSkip;
        if (m_o.chkSymbol)
            line += m_o.symbol;
        // The symbols and separators around it are added even when the item is empty, so the
        // columns keep their positions.
        line += FormatAttendanceField(nextSkip, slot[size_t(i)], entry);
        if (m_o.chkSymbol)
            line += m_o.symbol;
        if (i < 9 && !nextSkip && !m_separator.isNull())
            line += m_separator;
    }
    return AppendLine(line);
}
