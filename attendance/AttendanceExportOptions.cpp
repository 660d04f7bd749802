/*
 * Fills one options record from the settings keys, field by field and in place. Nothing is locked
 * here, so a record shared between threads has to be loaded as a private copy and then published,
 * as AttendanceOptionsStore does. The assertions tie the key tables to the record's arrays, so
 * changing the length of one alone stops the build.
 */
#include "attendance/AttendanceExportOptions.h"

#include "core/SettingsKeys.h"

void AttendanceExportOptions::load()
{
    using namespace settings;
    AttendanceExportOptions& o = *this;
    o.yearStr = kYearStr.get();
    o.yearEnd = kYearEnd.get();
    o.monthStr = kMonthStr.get();
    o.monthEnd = kMonthEnd.get();
    o.dayStr = kDayStr.get();
    o.dayEnd = kDayEnd.get();
    o.yymmdd = kYymmdd.get();
    o.hhmm = kHhmm.get();
    o.gregorian = kGregorian.get();
    o.nodeCode = kAttNodeCode.get();
    o.itemSpace = kAttItemSpace.get();
    o.wgFormat = kAttWgFormat.get();

    // The loop runs over the key table's length; a longer table would write past the end of
    // dutyTexts.
    static_assert(kAttDutyTexts.size() == std::tuple_size_v<decltype(o.dutyTexts)>);
    for (size_t i = 0; i < kAttDutyTexts.size(); ++i)
        o.dutyTexts[i] = kAttDutyTexts[i].nonEmpty();
    o.weekTable = kAttWeekTable.nonEmpty();
    o.leadingStr = kAttLeadingStr.get();
    o.fallingStr = kAttFallingStr.get();
    static_assert(kAttUserStr.size() == std::tuple_size_v<decltype(o.userStr)>);
    for (size_t i = 0; i < kAttUserStr.size(); ++i)
        o.userStr[i] = kAttUserStr[i].get();
    o.attFilePath = kAttFilePath.get();
    o.attFileName = kAttFileName.nonEmpty();
    o.fixFilePath = kAttFixFilePath.get();
    o.fixFileName = kAttFixFileName.get();
    o.chkSymbol = kAttChkSymbol.get();
    o.symbol = kAttSymbol.nonEmpty();
    o.fileHead = kAttFileHead.get();
    o.chkRowNum = kAttChkRowNum.get();
    o.chkZoneRange = kAttChkZoneRange.get();
    o.chkSortUser = kAttChkSortUser.get();
    static_assert(kAttRecOrder.size() == std::tuple_size_v<decltype(o.recOrder)>);
    for (size_t i = 0; i < kAttRecOrder.size(); ++i)
        o.recOrder[i] = kAttRecOrder[i].get();
    o.chkImmText = kAttChkImmText.get();
    o.chkNoYear = kAttChkNoYear.get();
    o.chkOnlyLatch = kAttChkOnlyLatch.get();
    o.chkFileYYYYMM = kAttChkFileYYYYMM.get();
    o.chkAutoText = kAttChkAutoText.get();
    o.autoTextTime = kAttAutoTextTime.get();
    o.chkAutoTextRep = kAttChkAutoTextRep.get();
    o.autoTextTimeRep = kAttAutoTextTimeRep.get();
    o.chkDepartment = kAttChkDepartment.get();
    o.selDepartment = kAttSelDepartment.get();
    o.chkReader = kAttChkReader.get();

    // Three groups of keys fill the reader slots: one single pair, then a group from slot 1, then
    // one from slot 9. The controller tables are indexed by the reader tables' lengths, so they
    // must be at least as long.
    static_assert(1 + kAttSelReaders1.size() + kAttSelReaders9.size() == std::tuple_size_v<decltype(o.readers)>);
    o.readers[0] = {kAttSelReader0.get(), kAttSelController0.get()};
    for (size_t i = 0; i < kAttSelReaders1.size(); ++i)
        o.readers[1 + i] = {kAttSelReaders1[i].get(), kAttSelControllers1[i].get()};
    // Slot 9 is fixed, so the group before it must have eight entries; with more, this loop would
    // overwrite its tail.
    for (size_t i = 0; i < kAttSelReaders9.size(); ++i)
        o.readers[9 + i] = {kAttSelReaders9[i].get(), kAttSelControllers9[i].get()};

    static_assert(kLunchStart.size() == std::tuple_size_v<decltype(o.lunch)>);
    for (size_t i = 0; i < kLunchStart.size(); ++i)
        o.lunch[i] = {kLunchStart[i].get(), kLunchStop[i].get()};

    // A decimal text; empty (or not a number) is 0.
    bool ok = false;
    // Read as 64 bits, so 5000000000 fits. Surrounding spaces are dropped, while a text such as
    // 12k gives 0.
    const qlonglong big = kAttFixFileLength64.get().trimmed().toLongLong(&ok);
    o.fixFileLength64 = ok ? big : 0;
}
