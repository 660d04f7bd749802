/*
 * Copies the query and report settings between the settings store and the fields of one struct.
 * load() fills all the fields, and save() writes back a part of them. A new setting needs its
 * field and a line in load(), and one in save() as well if the options dialog edits it.
 */
#include "monitor/QuerySettings.h"

#include "core/SettingsKeys.h"

using namespace settings;

// Overwrites all the fields, so changes that were not saved are lost. The initial values in the
// struct hold only until the first load.
void QuerySettings::load()
{
    MonRepShowDaily = kMonRepShowDaily.get();
    MonRepShowSalary = kMonRepShowSalary.get();
    MonRepShowInsurance = kMonRepShowInsurance.get();
    // BuildMonthlyUserRow also takes CardStart as the number of the user whose salary record it
    // reads.
    CardStart = kCardStart.get();
    CardEnd = kCardEnd.get();
    // The date parts pass their own fallback, the default year and 1 for month and day, as 0 is no
    // valid month or day.
    YearStr = kYearStr.getOr(kEventListYearDefault);
    YearEnd = kYearEnd.getOr(kEventListYearDefault);
    MonthStr = kMonthStr.getOr(1);
    MonthEnd = kMonthEnd.getOr(1);
    DayStr = kDayStr.getOr(1);
    DayEnd = kDayEnd.getOr(1);
    HourStr = kHourStr.get();
    HourEnd = kHourEnd.get();
    MinStr = kMinStr.get();
    MinEnd = kMinEnd.get();
    // The two choices take effect in the report filters only while Department and Department2 are
    // set.
    DepSel = kDepSel.get();
    DepSel2 = kDepSel2.get();
    DoorGroupSel = kDoorGroupSel.get();
    DoorGroupSel2 = kDoorGroupSel2.get();
    // The array's size drives the loop, so kDoorSel needs at least as many keys.
    for (size_t i = 0; i < DoorSel.size(); ++i)
        DoorSel[i] = kDoorSel[i].get();
    CardOnly = kCardOnly.get();
    CardSort = kCardSort.get();
    TimeSort = kTimeSort.get();
    NullCard = kNullCard.get();
    InvalidCard = kInvalidCard.get();
    SimilarCheck = kSimilarCheck.get();
    // Cut to 199 characters here and in save(), so a longer stored text is shortened on reading
    // too.
    SimilarString = kSimilarString.get().left(199);
    ExpiryUser = kExpiryUser.get();
    TimeLimit = kTimeLimit.get();
    Department = kDepartment.get();
    Department2 = kDepartment2.get();
    DoorName = kDoorName.get();
    ChkDoorGroup = kChkDoorGroup.get();
    MonRepNull = kMonRepNull.get();
    // These switches choose which refusals BuildSearchRow looks for: code 30, code 4 and code 5,
    // in this order.
    SearchAntiErr = kSearchAntiErr.get();
    SearchZoneErr = kSearchZoneErr.get();
    SearchGroupErr = kSearchGroupErr.get();
    SearchDir = kSearchDir.get();
    SearchErrMsg = kSearchErrMsg.get();
    Msg199Only = kMsg199Only.get();
    InvalidMsgOnly = kInvalidMsgOnly.get();
    // When several of these three are set, BuildDutyRow keeps a row that meets at least one.
    DelayOnly = kDelayOnly.get();
    EarlyOnly = kEarlyOnly.get();
    NeglOnly = kNeglOnly.get();
    // The store holds a signed int. The casts keep the 32 bits, so 0x80000000 is stored as
    // -2147483648 and comes back unchanged.
    dwSumRep = unsigned(kSumRep.get());
    for (size_t i = 0; i < 3; ++i) {
        ChkDIRange[i] = kChkDIRange[i].get();
        DIRangeStr[i] = kDIRangeStr[i].get();
        DIRangeEnd[i] = kDIRangeEnd[i].get();
    }
    EventChkInvalidCard = kEventChkInvalidCard.get();
    EventChkExpiry = kEventChkExpiry.get();
    EventChkOpenTooLong = kEventChkOpenTooLong.get();
    EventChkForceOpen = kEventChkForceOpen.get();
    EventChkOffLine = kEventChkOffLine.get();
    EventChkFpError = kEventChkFpError.get();
    EventChkInterval = kEventChkInterval.get();
    EventInterval = kEventInterval.get();
    EventIntervalPrompt = kEventIntervalPrompt.get();
    for (size_t i = 0; i < 4; ++i) {
        EventChkZone[i] = kEventChkZone[i].get();
        EventZoneStr[i] = kEventZoneStr[i].get();
        EventZoneEnd[i] = kEventZoneEnd[i].get();
        EventPrompt[i] = kEventPrompt[i].get();
    }
    EventInterStr = kEventInterStr.get();
    EventInterEnd = kEventInterEnd.get();
}

// The Event settings and the ChkDIRange switches are not written, so a change to those fields
// lasts until the next load.
void QuerySettings::save() const
{
    kMonRepShowDaily.set(MonRepShowDaily);
    kMonRepShowSalary.set(MonRepShowSalary);
    kMonRepShowInsurance.set(MonRepShowInsurance);
    kCardStart.set(CardStart);
    kCardEnd.set(CardEnd);
    kYearStr.set(YearStr);
    kYearEnd.set(YearEnd);
    kMonthStr.set(MonthStr);
    kMonthEnd.set(MonthEnd);
    kDayStr.set(DayStr);
    kDayEnd.set(DayEnd);
    kHourStr.set(HourStr);
    kHourEnd.set(HourEnd);
    kMinStr.set(MinStr);
    kMinEnd.set(MinEnd);
    kDepSel.set(DepSel);
    kDepSel2.set(DepSel2);
    kDoorGroupSel.set(DoorGroupSel);
    kDoorGroupSel2.set(DoorGroupSel2);
    for (size_t i = 0; i < DoorSel.size(); ++i)
        kDoorSel[i].set(DoorSel[i]);
    kCardOnly.set(CardOnly);
    kCardSort.set(CardSort);
    kTimeSort.set(TimeSort);
    kNullCard.set(NullCard);
    kInvalidCard.set(InvalidCard);
    kSimilarCheck.set(SimilarCheck);
    kSimilarString.set(SimilarString.left(199));
    kExpiryUser.set(ExpiryUser);
    kTimeLimit.set(TimeLimit);
    kDepartment.set(Department);
    kDepartment2.set(Department2);
    kDoorName.set(DoorName);
    kChkDoorGroup.set(ChkDoorGroup);
    kMonRepNull.set(MonRepNull);
    kSearchAntiErr.set(SearchAntiErr);
    kSearchZoneErr.set(SearchZoneErr);
    kSearchGroupErr.set(SearchGroupErr);
    kSearchDir.set(SearchDir);
    kSearchErrMsg.set(SearchErrMsg);
    kMsg199Only.set(Msg199Only);
    kInvalidMsgOnly.set(InvalidMsgOnly);
    kDelayOnly.set(DelayOnly);
    kEarlyOnly.set(EarlyOnly);
    kNeglOnly.set(NeglOnly);
    kSumRep.set(int(dwSumRep));
    for (size_t i = 0; i < 3; ++i) {
        kDIRangeStr[i].set(DIRangeStr[i]);
        kDIRangeEnd[i].set(DIRangeEnd[i]);
    }
}
