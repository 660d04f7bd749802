/*
 * Turns a TimeAttParams into the fixed image of a parameter file and back. encode and decode walk
 * the same offsets through two small helpers, Writer and Reader, so a field added to one must be
 * added to the other at the same offset. save encodes and hands the bytes to the store's replace;
 * load reads at most one image and decodes it over the caller's values. Door areas and the zone
 * flag have no place in the image, so a load leaves them as the caller had them.
 */
#include "attendance/TimeAttParamFile.h"

#include "platform/Bytes.h"
#include "platform/StoreFile.h"

#include <QFile>

#include <cerrno>

namespace TimeAttParamFile {

namespace {

using D = AttendanceExportOptions;

// Relies on the buffer starting as zeros: text writes no terminator of its own, and gaps such as
// duty slots 8 and 9 are simply left as they were made.
struct Writer {
    QByteArray b = QByteArray(kSize, '\0');
    QStringList* cut;
    uint8_t* p() { return reinterpret_cast<uint8_t*>(b.data()); }
    void i32(int off, int v) { rec::putLe32(p(), size_t(off), uint32_t(v)); }
    void text(int off, int bytes, const QString& s, const char* name)
    {
        // A 24-byte field keeps 11 units, a 60-byte one 29 and a 500-byte one 249; the last unit
        // stays zero as the terminator.
        const int chars = bytes / 2 - 1;
        // Without a cut list the text is still shortened, just not reported.
        if (s.size() > chars && cut)
            cut->append(QLatin1String(name));
        const QString t = s.left(chars);
        for (int i = 0; i < t.size(); ++i)
            rec::putLe16(p(), size_t(off + 2 * i), t[i].unicode());
    }
};

// Keeps a reference, so the byte array must outlive it. A field that does not lie wholly within
// the bytes leaves its target untouched.
struct Reader {
    const QByteArray& b;
    const uint8_t* p() const { return reinterpret_cast<const uint8_t*>(b.constData()); }
    bool holds(int off, int size) const { return off + size <= b.size(); }
    void i32(int off, int& v) const
    {
        if (holds(off, 4))
            v = int(rec::les32(p(), size_t(off)));
    }
    // Does no bounds check of its own; callers test holds first. A field with no zero unit gives
    // all its units, 12 from a 24-byte slot.
    QString textAt(int off, int bytes) const
    {
        QString s;
        for (int i = 0; i + 1 < bytes; i += 2) {
            const char16_t c = rec::le16(p(), size_t(off + i));
            if (c == 0)
                break;
            s.append(QChar(c));
        }
        return s;
    }
    void text(int off, int bytes, QString& s) const
    {
        if (holds(off, bytes))
            s = textAt(off, bytes);
    }
};

}  // namespace

// Maps by enumerator, since the file's order differs from the DutyText order. The callers multiply
// the result by the slot size, so -1 must not reach them: their loops over 0 to 7 count on the
// eight enumerators having exactly those values.
int dutySlot(int t)
{
    switch (t) {
    case D::DutyOn: return 0;
    case D::DutyOff: return 1;
    case D::BreakOut: return 2;
    case D::BreakIn: return 3;
    case D::DayOut: return 4;
    case D::DayReturn: return 5;
    case D::OvertimeOn: return 6;
    case D::OvertimeOff: return 7;
    default: return -1;
    }
}

QByteArray encode(const TimeAttParams& v, QStringList* cut)
{
    Writer w{QByteArray(kSize, '\0'), cut};
    w.i32(YearStr, v.yearStr);
    w.i32(YearEnd, v.yearEnd);
    w.i32(MonthStr, v.monthStr);
    w.i32(MonthEnd, v.monthEnd);
    w.i32(DayStr, v.dayStr);
    w.i32(DayEnd, v.dayEnd);
    w.i32(DateFormat, v.yymmdd);
    w.i32(TimeFormat, v.hhmm);
    w.i32(Gregorian, v.gregorian);
    w.i32(NodeCode, v.nodeCode);
    w.i32(ItemSpace, v.itemSpace);
    w.i32(WgFormat, v.wgFormat);
    // Indexed by DutyText value, not by file slot. Index 2 is the overtime-on text, which goes to
    // slot 6, at 48 + 24 * 6 = 192.
    static const char* dutyNames[8] = {"ATT_DUTYON",    "ATT_DUTYOFF",  "ATT_OVT_ON",  "ATT_OVT_OFF",
                                       "ATT_BREAK_OUT", "ATT_BREAK_IN", "ATT_DAY_OUT", "ATT_DAY_RTN"};
    for (int t = 0; t < 8; ++t)
        w.text(DutyBlock + DutySlot * dutySlot(t), DutySlot, v.duty[size_t(t)], dutyNames[t]);
    w.text(WeekTable, ShortText, v.weekTable, "ATT_WEEKTBL");
    w.text(LeadingStr, ShortText, v.leadingStr, "ATT_LEADINGSTR");
    w.text(FallingStr, ShortText, v.fallingStr, "ATT_FALLINGSTR");
    static const char* userNames[5] = {"ATT_USERSTR1", "ATT_USERSTR2", "ATT_USERSTR3", "ATT_USERSTR4", "ATT_USERSTR5"};
    for (int i = 0; i < 5; ++i)
        w.text(UserStr1 + ShortText * i, ShortText, v.userStr[size_t(i)], userNames[i]);
    w.text(FileName, LongText, v.fileName, "AttFileName");
    w.text(FilePath, LongText, v.filePath, "AttFilePath");
    w.i32(FixFileName, v.fixFileName);
    w.i32(FixFilePath, v.fixFilePath);
    w.i32(ChkSymbol, v.chkSymbol);
    w.text(Symbol, ShortText, v.symbol, "ATT_SYMBOL");
    w.text(FileHead, ShortText, v.fileHead, "ATT_FILEHEAD");
    w.i32(ChkRowNum, v.chkRowNum);
    w.i32(ChkSortUser, v.chkSortUser);
    w.i32(ChkAutoText, v.chkAutoText);
    w.i32(AutoTextTime, v.autoTextTime);
    w.i32(ChkImmText, v.chkImmText);
    w.i32(ChkNoYear, v.chkNoYear);
    w.i32(ChkOnlyLatch, v.chkOnlyLatch);
    w.i32(ChkFileYYYYMM, v.chkFileYYYYMM);
    w.i32(ChkDepartment, v.chkDepartment);
    w.i32(ChkReader, v.chkReader);
    for (int i = 0; i < 9; ++i)
        w.i32(DoorNumbers + 4 * i, v.doorNumber[size_t(i)]);
    for (int i = 0; i < 6; ++i) {
        w.i32(Lunch + 8 * i, v.lunchStart[size_t(i)]);
        w.i32(Lunch + 8 * i + 4, v.lunchStop[size_t(i)]);
    }
    w.i32(SelDepartment, v.selDepartment);
    // Ten of the block's twenty integers are used; bytes 2068 to 2107 stay zero.
    for (int i = 0; i < 10; ++i)
        w.i32(OrderBlock + 4 * i, v.recOrder[size_t(i)]);
    w.i32(ChkAutoTextRep, v.chkAutoTextRep);
    w.i32(AutoTextTimeRep, v.autoTextTimeRep);
    for (int i = 0; i < 9; ++i)
        w.i32(DoorIndexes + 4 * i, v.doorIndex[size_t(i)]);
    return w.b;
}

void decode(const QByteArray& bytes, TimeAttParams& v)
{
    const QByteArray b = bytes.left(kSize);
    const Reader r{b};
    // From a 1,000-byte input the fields ending by byte 768 are taken, while FileName, which would
    // end at 1268, and those after it keep the caller's values.
    r.i32(YearStr, v.yearStr);
    r.i32(YearEnd, v.yearEnd);
    r.i32(MonthStr, v.monthStr);
    r.i32(MonthEnd, v.monthEnd);
    r.i32(DayStr, v.dayStr);
    r.i32(DayEnd, v.dayEnd);
    r.i32(DateFormat, v.yymmdd);
    r.i32(TimeFormat, v.hhmm);
    r.i32(Gregorian, v.gregorian);
    r.i32(NodeCode, v.nodeCode);
    r.i32(ItemSpace, v.itemSpace);
    r.i32(WgFormat, v.wgFormat);
    // The duty block is one field: read whole or not at all.
    if (r.holds(DutyBlock, DutySlot * DutySlots))
        for (int t = 0; t < 8; ++t)
            v.duty[size_t(t)] = r.textAt(DutyBlock + DutySlot * dutySlot(t), DutySlot);
    r.text(WeekTable, ShortText, v.weekTable);
    r.text(LeadingStr, ShortText, v.leadingStr);
    r.text(FallingStr, ShortText, v.fallingStr);
    for (int i = 0; i < 5; ++i)
        r.text(UserStr1 + ShortText * i, ShortText, v.userStr[size_t(i)]);
    r.text(FileName, LongText, v.fileName);
    r.text(FilePath, LongText, v.filePath);
    r.i32(FixFileName, v.fixFileName);
    r.i32(FixFilePath, v.fixFilePath);
    r.i32(ChkSymbol, v.chkSymbol);
    r.text(Symbol, ShortText, v.symbol);
    r.text(FileHead, ShortText, v.fileHead);
    r.i32(ChkRowNum, v.chkRowNum);
    r.i32(ChkSortUser, v.chkSortUser);
    r.i32(ChkAutoText, v.chkAutoText);
    r.i32(AutoTextTime, v.autoTextTime);
    r.i32(ChkImmText, v.chkImmText);
    r.i32(ChkNoYear, v.chkNoYear);
    r.i32(ChkOnlyLatch, v.chkOnlyLatch);
    r.i32(ChkFileYYYYMM, v.chkFileYYYYMM);
    r.i32(ChkDepartment, v.chkDepartment);
    r.i32(ChkReader, v.chkReader);
    // As with the duty block, the nine numbers are taken together, so a short file cannot mix old
    // and new doors.
    if (r.holds(DoorNumbers, 36))
        for (int i = 0; i < 9; ++i)
            r.i32(DoorNumbers + 4 * i, v.doorNumber[size_t(i)]);
    for (int i = 0; i < 6; ++i) {
        r.i32(Lunch + 8 * i, v.lunchStart[size_t(i)]);
        r.i32(Lunch + 8 * i + 4, v.lunchStop[size_t(i)]);
    }
    r.i32(SelDepartment, v.selDepartment);
    // All 80 bytes must be present, although 40 are used.
    if (r.holds(OrderBlock, 4 * OrderInts))
        for (int i = 0; i < 10; ++i)
            r.i32(OrderBlock + 4 * i, v.recOrder[size_t(i)]);
    r.i32(ChkAutoTextRep, v.chkAutoTextRep);
    r.i32(AutoTextTimeRep, v.autoTextTimeRep);
    if (r.holds(DoorIndexes, 36))
        for (int i = 0; i < 9; ++i)
            r.i32(DoorIndexes + 4 * i, v.doorIndex[size_t(i)]);
}

bool save(const QString& path, const TimeAttParams& p, QStringList* cut, int* error)
{
    const QByteArray b = encode(p, cut);
    int err = 0;
    const bool ok = error ? platform::storefile::replace(path, b, &err) : platform::storefile::replace(path, b);
    if (error)
        *error = err;
    return ok;
}

bool load(const QString& path, TimeAttParams& p, int* error)
{
    QFile f;
    if (!platform::storefile::openForReading(f, path)) {
        // errno is taken before another call can change it.
        if (error)
            *error = errno;
        return false;
    }
    const QByteArray b = f.read(kSize);
    // read returns short data both at the end of a short file and on a failure; the error state
    // tells them apart. A short or empty file is accepted, and decode keeps the values it lacks.
    if (f.error() != QFileDevice::NoError) {
        if (error)
            *error = EIO;
        return false;
    }
    decode(b, p);
    return true;
}

}  // namespace TimeAttParamFile
