#pragma once
// The attendance parameter file "*.att": the dialog's values in one fixed order, 2,152 bytes,
// no header. Integers are 32-bit little-endian; a text field of n bytes holds UTF-16LE units
// with a terminator inside the field, so at most n / 2 - 1 characters.
#include "attendance/TimeAttParams.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TimeAttParamFile {

constexpr int kSize = 2152;

// Field offsets.
enum Offset : int {
    YearStr = 0,
    YearEnd = 4,
    MonthStr = 8,
    MonthEnd = 12,
    DayStr = 16,
    DayEnd = 20,
    DateFormat = 24,
    TimeFormat = 28,
    Gregorian = 32,
    NodeCode = 36,
    ItemSpace = 40,
    WgFormat = 44,
    DutyBlock = 48,
    DutySlot = 24,
    DutySlots = 10,
    WeekTable = 288,
    LeadingStr = 348,
    FallingStr = 408,
    UserStr1 = 468,
    ShortText = 60,
    FileName = 768,
    FilePath = 1268,
    LongText = 500,
    FixFileName = 1768,
    FixFilePath = 1772,
    ChkSymbol = 1776,
    Symbol = 1780,
    FileHead = 1840,
    ChkRowNum = 1900,
    ChkSortUser = 1904,
    ChkAutoText = 1908,
    AutoTextTime = 1912,
    ChkImmText = 1916,
    ChkNoYear = 1920,
    ChkOnlyLatch = 1924,
    ChkFileYYYYMM = 1928,
    ChkDepartment = 1932,
    ChkReader = 1936,
    DoorNumbers = 1940,
    Lunch = 1976,
    SelDepartment = 2024,
    OrderBlock = 2028,
    OrderInts = 20,
    ChkAutoTextRep = 2108,
    AutoTextTimeRep = 2112,
    DoorIndexes = 2116,
};
static_assert(DoorIndexes + 36 == kSize);
static_assert(DutyBlock + DutySlot * DutySlots == WeekTable && UserStr1 + 5 * ShortText == FileName);
static_assert(OrderBlock + 4 * OrderInts == ChkAutoTextRep && Lunch + 48 == SelDepartment);

// The duty slot (0..7) of each DutyText, in file order on duty, off duty, break out, break in,
// day out, day return, overtime on, overtime off.
int dutySlot(int dutyText);

// The file's bytes. Texts longer than their field are cut to fit (with the terminator); their
// names go to *cut so the operator can be told.
QByteArray encode(const TimeAttParams& p, QStringList* cut = nullptr);
// Reads the fields the bytes hold in full into p (the others keep their values); bytes past
// the file's size are ignored. Each text ends at its first terminator or at its field's end.
void decode(const QByteArray& bytes, TimeAttParams& p);

// Writes through a temporary file renamed into place; false with *error (errno) on failure.
bool save(const QString& path, const TimeAttParams& p, QStringList* cut, int* error);
// False with *error when the file could not be read; p is then unchanged.
bool load(const QString& path, TimeAttParams& p, int* error);

}  // namespace TimeAttParamFile
