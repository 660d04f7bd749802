/*
 * Moves the attendance export's parameters between the settings keys, a TimeAttParams value and
 * the export options. fromProfile fills a value from the keys, toProfile writes it back, and
 * applyTo copies it into options the caller supplies. repairEndDate is not called by the others,
 * so a caller that needs the dates in order runs it before toProfile. toProfile also refreshes the
 * zone flag that applyTo copies, so it has to run first when the item order has changed.
 */
#include "attendance/TimeAttParams.h"

#include "core/SettingsKeys.h"

#include "platform/Clock.h"

using namespace settings;

namespace {

// The duty keys of section Settings by DutyText.
const TextKey& dutyKey(size_t i) { return kAttDutyTexts[i]; }

// A stored empty text counts as missing: a duty text saved empty comes back as the default at the
// next fromProfile. Texts that may be empty, such as the leading string, are read from their key
// directly.
QString textOr(const TextKey& k, const QString& def)
{
    const QString v = k.getOr(QString());
    return v.isEmpty() ? def : v;
}

// The first of the nine doors has a key of its own and the other eight sit in an array, so i = 8
// uses element 7. Reading and writing both go through these three functions, which keeps their
// positions in step.
IntKey doorIndexKey(size_t i) { return i == 0 ? kAttSelDoorIdx0 : kAttSelDoorIdx1[i - 1]; }
IntKey readerKey(size_t i) { return i == 0 ? kAttSelReader0 : kAttSelReaders1[i - 1]; }
IntKey areaKey(size_t i) { return i == 0 ? kAttSelController0 : kAttSelControllers1[i - 1]; }

}  // namespace

TimeAttParams TimeAttParams::fromProfile()
{
    TimeAttParams p;
    // The date keys are read with defaults given here, which match those of the struct: 2000-01-01
    // to 2000-01-31.
    p.yearStr = kYearStr.getOr(2000);
    p.yearEnd = kYearEnd.getOr(2000);
    p.monthStr = kMonthStr.getOr(1);
    p.monthEnd = kMonthEnd.getOr(1);
    p.dayStr = kDayStr.getOr(1);
    p.dayEnd = kDayEnd.getOr(31);
    p.yymmdd = kYymmdd.get();
    p.hhmm = kHhmm.get();
    p.gregorian = kGregorian.get();
    p.nodeCode = kAttNodeCode.get();
    p.itemSpace = kAttItemSpace.get();
    p.wgFormat = kAttWgFormat.get();
    // A fresh value supplies the default texts, so they are kept in one place, the struct.
    const TimeAttParams defaults;
    for (size_t i = 0; i < p.duty.size(); ++i)
        p.duty[i] = textOr(dutyKey(i), defaults.duty[i]);
    p.weekTable = textOr(kAttWeekTable, defaults.weekTable);
    p.leadingStr = kAttLeadingStr.get();
    p.fallingStr = kAttFallingStr.get();
    for (size_t i = 0; i < p.userStr.size(); ++i)
        p.userStr[i] = kAttUserStr[i].get();
    p.filePath = kAttFilePath.get();
    p.fileName = textOr(kAttFileName, defaults.fileName);
    p.fixFilePath = kAttFixFilePath.get();
    p.fixFileName = kAttFixFileName.get();
    p.chkSymbol = kAttChkSymbol.get();
    p.symbol = textOr(kAttSymbol, defaults.symbol);
    p.fileHead = kAttFileHead.get();
    p.chkRowNum = kAttChkRowNum.get();
    p.chkSortUser = kAttChkSortUser.get();
    p.chkImmText = kAttChkImmText.get();
    p.chkAutoText = kAttChkAutoText.get();
    p.autoTextTime = kAttAutoTextTime.get();
    p.chkAutoTextRep = kAttChkAutoTextRep.get();
    p.autoTextTimeRep = kAttAutoTextTimeRep.get();
    p.chkNoYear = kAttChkNoYear.get();
    p.chkOnlyLatch = kAttChkOnlyLatch.get();
    p.chkFileYYYYMM = kAttChkFileYYYYMM.get();
    p.chkDepartment = kAttChkDepartment.get();
    p.selDepartment = kAttSelDepartment.get();
    p.chkReader = kAttChkReader.get();
    for (size_t i = 0; i < 9; ++i) {
        p.doorIndex[i] = doorIndexKey(i).get();
        p.doorNumber[i] = readerKey(i).get();
        p.doorArea[i] = areaKey(i).get();
    }
    for (size_t i = 0; i < p.recOrder.size(); ++i)
        p.recOrder[i] = kAttRecOrder[i].get();
    for (size_t i = 0; i < 6; ++i) {
        p.lunchStart[i] = kLunchStart[i].get();
        p.lunchStop[i] = kLunchStop[i].get();
    }
    p.zoneRange = kAttChkZoneRange.get();
    return p;
}

// Compares from the year down; a smaller field counts only while the larger ones are equal. For
// 2021-05-20 to 2021-03-25 the month becomes 5 and day 25 stays, giving 2021-05-25. With an end of
// 2021-03-10 the day is raised as well, to 2021-05-20. An end of -1, -1, -1 becomes the begin
// date.
void TimeAttParams::repairEndDate()
{
    if (yearEnd < yearStr)
        yearEnd = yearStr;
    if (yearEnd == yearStr) {
        if (monthEnd < monthStr)
            monthEnd = monthStr;
        if (monthEnd == monthStr && dayEnd < dayStr)
            dayEnd = dayStr;
    }
    // A day the end month lacks (Feb 29 carried into another year) becomes its last day.
    if (monthEnd >= 1 && monthEnd <= 12 && dayEnd > 28) {
        // Days up to 28 exist in every month and skip this step, and the month test keeps -1 away
        // from the calendar functions.
        int y, m, d;
        // The day before the first of the next month is the month's last; December goes on to
        // January of the next year. For February 2021, the day before March 1 gives d = 28.
        const int64_t firstOfNext = monthEnd == 12 ? platform::daysFromCivil(yearEnd + 1, 1, 1)
                                                   : platform::daysFromCivil(yearEnd, monthEnd + 1, 1);
        platform::civilFromDays(firstOfNext - 1, y, m, d);
        if (dayEnd > d)
            dayEnd = d;
    }
}

void TimeAttParams::toProfile()
{
    // Rebuilt from nothing each time: 1 when one of the ten item positions holds code 21, else 0.
    // It has to come before the flag is written below.
    zoneRange = 0;
    for (int code : recOrder)
        zoneRange = zoneRange || code == 21;
    kYearStr.set(yearStr);
    kYearEnd.set(yearEnd);
    kMonthStr.set(monthStr);
    kMonthEnd.set(monthEnd);
    kDayStr.set(dayStr);
    kDayEnd.set(dayEnd);
    kYymmdd.set(yymmdd);
    kHhmm.set(hhmm);
    kGregorian.set(gregorian);
    kAttNodeCode.set(nodeCode);
    kAttItemSpace.set(itemSpace);
    kAttWgFormat.set(wgFormat);
    using D = AttendanceExportOptions;
    // The list fixes the order of writing; the enumerator's value picks both the key and the text,
    // so the two stay matched in any order.
    for (D::DutyText t :
         {D::DutyOn, D::DutyOff, D::BreakOut, D::BreakIn, D::DayOut, D::DayReturn, D::OvertimeOn, D::OvertimeOff})
        dutyKey(size_t(t)).set(duty[size_t(t)]);
    kAttLeadingStr.set(leadingStr);
    kAttFallingStr.set(fallingStr);
    for (size_t i = 0; i < userStr.size(); ++i)
        kAttUserStr[i].set(userStr[i]);
    kAttWeekTable.set(weekTable);
    kAttFilePath.set(filePath);
    kAttFileName.set(fileName);
    kAttFixFilePath.set(fixFilePath);
    kAttFixFileName.set(fixFileName);
    kAttChkSymbol.set(chkSymbol);
    kAttSymbol.set(symbol);
    kAttFileHead.set(fileHead);
    kAttChkRowNum.set(chkRowNum);
    kAttChkZoneRange.set(zoneRange);
    kAttChkSortUser.set(chkSortUser);
    for (size_t i = 0; i < recOrder.size(); ++i)
        kAttRecOrder[i].set(recOrder[i]);
    kAttChkImmText.set(chkImmText);
    kAttChkNoYear.set(chkNoYear);
    kAttChkOnlyLatch.set(chkOnlyLatch);
    kAttChkFileYYYYMM.set(chkFileYYYYMM);
    kAttChkAutoText.set(chkAutoText);
    kAttAutoTextTime.set(autoTextTime);
    kAttChkAutoTextRep.set(chkAutoTextRep);
    kAttAutoTextTimeRep.set(autoTextTimeRep);
    kAttChkReader.set(chkReader);
    for (size_t i = 0; i < 9; ++i)
        readerKey(i).set(doorNumber[i]);
    for (size_t i = 0; i < 9; ++i)
        areaKey(i).set(doorArea[i]);
    for (size_t i = 0; i < 9; ++i)
        doorIndexKey(i).set(doorIndex[i]);
    for (size_t i = 0; i < 6; ++i) {
        kLunchStart[i].set(lunchStart[i]);
        kLunchStop[i].set(lunchStop[i]);
    }
    kAttChkDepartment.set(chkDepartment);
    kAttSelDepartment.set(selDepartment);
}

// Fields of o that are not named here keep their values, so the caller passes filled options
// rather than an empty set.
void TimeAttParams::applyTo(AttendanceExportOptions& o) const
{
    o.yearStr = yearStr;
    o.yearEnd = yearEnd;
    o.monthStr = monthStr;
    o.monthEnd = monthEnd;
    o.dayStr = dayStr;
    o.dayEnd = dayEnd;
    o.yymmdd = yymmdd;
    o.hhmm = hhmm;
    o.itemSpace = itemSpace;
    o.gregorian = gregorian;
    o.nodeCode = nodeCode;
    o.wgFormat = wgFormat;
    o.dutyTexts = duty;
    o.weekTable = weekTable;
    o.leadingStr = leadingStr;
    o.fallingStr = fallingStr;
    o.userStr = userStr;
    o.attFilePath = filePath;
    o.attFileName = fileName;
    o.fixFilePath = fixFilePath;
    o.fixFileName = fixFileName;
    o.chkSymbol = chkSymbol;
    o.symbol = symbol;
    o.fileHead = fileHead;
    o.chkRowNum = chkRowNum;
    o.chkZoneRange = zoneRange;
    o.chkSortUser = chkSortUser;
    o.recOrder = recOrder;
    o.chkImmText = chkImmText;
    o.chkNoYear = chkNoYear;
    o.chkOnlyLatch = chkOnlyLatch;
    o.chkFileYYYYMM = chkFileYYYYMM;
    o.chkAutoText = chkAutoText;
    o.autoTextTime = autoTextTime;
    o.chkAutoTextRep = chkAutoTextRep;
    o.autoTextTimeRep = autoTextTimeRep;
    o.chkReader = chkReader;
    o.chkDepartment = chkDepartment;
    o.selDepartment = selDepartment;
    // The pair is door first, then area.
    for (size_t i = 0; i < 9; ++i)
        o.readers[i] = {doorNumber[i], doorArea[i]};
    for (size_t i = 0; i < 6; ++i)
        o.lunch[i] = {lunchStart[i], lunchStop[i]};
}
