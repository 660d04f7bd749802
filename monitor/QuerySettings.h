#pragma once
// The event list's query and report settings, as the document keeps them between loads:
// read from the settings store with their defaults and, for those the options dialog edits,
// written back.
#include <QString>

#include <array>

struct QuerySettings {
    int MonRepShowDaily = 1, MonRepShowSalary = 1, MonRepShowInsurance = 1;
    int CardStart = 0, CardEnd = 100;
    int YearStr = 1990, YearEnd = 1990, MonthStr = 1, MonthEnd = 1, DayStr = 1, DayEnd = 1;
    int HourStr = 0, HourEnd = 23, MinStr = 0, MinEnd = 59;
    int DepSel = 0, DepSel2 = 0, DoorGroupSel = 1, DoorGroupSel2 = 1;
    std::array<int, 8> DoorSel{};
    int CardOnly = 0, CardSort = 0, TimeSort = 0, NullCard = 0, InvalidCard = 0;
    int SimilarCheck = 0;
    QString SimilarString;
    int ExpiryUser = 0, TimeLimit = 0;
    int Department = 0, Department2 = 0, DoorName = 0, ChkDoorGroup = 0;
    int MonRepNull = 0;
    int SearchAntiErr = 0, SearchZoneErr = 0, SearchGroupErr = 0, SearchDir = 0, SearchErrMsg = 0;
    int Msg199Only = 0, InvalidMsgOnly = 0, DelayOnly = 0, EarlyOnly = 0, NeglOnly = 0;
    unsigned dwSumRep = 0;
    std::array<int, 3> ChkDIRange{}, DIRangeStr{}, DIRangeEnd{};
    int EventChkInvalidCard = 0, EventChkExpiry = 0, EventChkOpenTooLong = 0, EventChkForceOpen = 0;
    int EventChkOffLine = 0, EventChkFpError = 0, EventChkInterval = 0, EventInterval = 0;
    QString EventIntervalPrompt;
    std::array<int, 4> EventChkZone{}, EventZoneStr{}, EventZoneEnd{};
    std::array<QString, 4> EventPrompt;
    int EventInterStr = 480, EventInterEnd = 1200;

    void load();
    // The values the options dialog edits.
    void save() const;
};
