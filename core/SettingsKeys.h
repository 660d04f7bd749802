#pragma once
// Every value the client keeps in the per-user settings store, declared once with its section,
// its name and its default, and read or written only through these typed keys (over the
// profile functions of the platform layer). The names are those existing stores hold; names
// compare without regard to case.
//
// Header only, so that the widget library can use it without linking the core.
#include "platform/Registry.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace settings {

namespace detail {
inline QString q(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
// prefix, then the number zero-padded to `digits` (no number when number < 0).
inline QString numbered(std::string_view prefix, int number, int digits)
{
    QString n = q(prefix);
    if (number >= 0)
        n += QString::number(number).rightJustified(digits, QLatin1Char('0'));
    return n;
}
}  // namespace detail

// A 32-bit integer value. A missing value reads as the default; a value stored as text is
// parsed (as the profile functions do).
struct IntKey {
    std::string_view section;  // empty: the caller names the section (getIn/setIn)
    std::string_view name;
    int def = 0;
    int number = -1;  // of a numbered key: appended to the name
    int digits = 1;

    QString sectionName() const { return detail::q(section); }
    QString fullName() const { return detail::numbered(name, number, digits); }
    int get() const { return platform::GetProfileInt(sectionName(), fullName(), def); }
    // With a default known only at run time.
    int getOr(int fallback) const { return platform::GetProfileInt(sectionName(), fullName(), fallback); }
    bool set(int value) const { return platform::WriteProfileInt(sectionName(), fullName(), value); }
    int getIn(const QString& sec, int fallback) const { return platform::GetProfileInt(sec, fullName(), fallback); }
    bool setIn(const QString& sec, int value) const { return platform::WriteProfileInt(sec, fullName(), value); }
};

// A text value. get(): the stored text, the default when missing; nonEmpty(): the default
// also when the stored text is empty.
struct TextKey {
    std::string_view section;
    std::string_view name;
    std::string_view def = {};
    int numberDefault = -1;  // a numeric default, written as text (when def is empty)
    int number = -1;
    int digits = 1;

    QString sectionName() const { return detail::q(section); }
    QString fullName() const { return detail::numbered(name, number, digits); }
    QString defaultText() const
    {
        if (def.empty() && numberDefault >= 0)
            return QString::number(numberDefault);
        return QString::fromUtf8(def.data(), qsizetype(def.size()));
    }
    QString get() const { return platform::GetProfileString(sectionName(), fullName(), defaultText()); }
    QString getOr(const QString& fallback) const
    {
        return platform::GetProfileString(sectionName(), fullName(), fallback);
    }
    QString nonEmpty() const
    {
        const QString v = platform::GetProfileString(sectionName(), fullName(), QString());
        return v.isEmpty() ? defaultText() : v;
    }
    bool set(const QString& value) const { return platform::WriteProfileString(sectionName(), fullName(), value); }
    // Writes value only when the stored text is missing or empty.
    void setIfEmpty(const QString& value) const
    {
        if (getOr(QString()).isEmpty())
            set(value);
    }
};

// A binary value; missing reads as empty.
struct BinaryKey {
    std::string_view section;
    std::string_view name;

    std::optional<QByteArray> get() const { return platform::GetProfileBinary(detail::q(section), detail::q(name)); }
    bool set(const QByteArray& value) const
    {
        return platform::WriteProfileBinary(detail::q(section), detail::q(name), value);
    }
};

// Keys numbered first .. first + count - 1, each with its own default (or one for all).
template <size_t N>
struct IntSeries {
    std::string_view section;
    std::string_view prefix;
    int first;
    int digits;
    std::array<int, N> defaults;

    static constexpr size_t size() { return N; }
    constexpr IntKey operator[](size_t i) const { return {section, prefix, defaults[i], first + int(i), digits}; }
};
template <size_t N>
struct TextSeries {
    std::string_view section;
    std::string_view prefix;
    int first;
    int digits;

    static constexpr size_t size() { return N; }
    constexpr TextKey operator[](size_t i) const { return {section, prefix, {}, -1, first + int(i), digits}; }
};

template <size_t N>
constexpr std::array<int, N> same(int v)
{
    std::array<int, N> a{};
    for (int& x : a)
        x = v;
    return a;
}

inline constexpr std::string_view kSettings = "Settings";
inline constexpr std::string_view kFiles = "Files";
inline constexpr std::string_view kServer = "DorielServer";
inline constexpr std::string_view kOdbc = "ODBC";
inline constexpr std::string_view kControlBars = "Control Bars";

// The communication server's address.
inline constexpr int kDefaultServerPort = 1631;
inline constexpr TextKey kServerIp{kServer, "IP", "127.0.0.1"};
inline constexpr TextKey kServerPort{kServer, "Port", {}, kDefaultServerPort};

// Section Files: the folders and files of the site.
inline constexpr TextKey kDataPath{kFiles, "Path"};
inline constexpr TextKey kUserCardsFile{kFiles, "UserCards"};
inline constexpr TextKey kPopGraFolder{kFiles, "PopGra"};
inline constexpr TextKey kLanguage{kFiles, "Language"};
inline constexpr TextKey kAccessFile{kFiles, "Access"};
inline constexpr TextKey kProject{kFiles, "Project", "Default"};
inline constexpr TextKey kServerFolder{kFiles, "Server"};
inline constexpr TextKey kDoorNameFile{kFiles, "DoorName"};
inline constexpr TextKey kDoorGroupFile{kFiles, "DoorGroup"};
inline constexpr TextKey kHolidayFile{kFiles, "Holiday"};
inline constexpr TextKey kWrkNameFile{kFiles, "WrkName"};
inline constexpr TextKey kTimeZoneFile{kFiles, "TimeZone"};
inline constexpr TextKey kSalaryFile{kFiles, "Salary"};

// Section ODBC: the data source and database of SQL mode.
inline constexpr IntKey kOdbcCancel{kOdbc, "CANCEL", 0};
inline constexpr TextKey kOdbcDsn{kOdbc, "DSN", "DorielServer"};
inline constexpr TextKey kOdbcDatabase{kOdbc, "Database", "DorielServer"};

// The main window.
inline constexpr TextKey kWindowPos{kSettings, "WindowPos"};
inline constexpr BinaryKey kControlBarState{kControlBars, "State"};
inline constexpr IntKey kShowFloorPlan{kSettings, "ShowCmd", 3};
inline constexpr IntKey kShowEvents{kSettings, "ShowMsg", 0};

// Display flags and the system parameters.
inline constexpr IntKey kAlarmConfirm{kSettings, "AlarmConfirm", 0};
inline constexpr IntKey kErrorConfirm{kSettings, "ErrorConfirm", 0};
inline constexpr IntKey kNodeDetail{kSettings, "NodeDetail", 0};
inline constexpr IntKey kAutoHiding{kSettings, "AutoHiding", 0};
inline constexpr IntKey kWaitHiding{kSettings, "WaitHiding", 30};  // seconds
inline constexpr IntKey kAutoPopup{kSettings, "AUTOPOPUP", 1};
inline constexpr IntKey kAbaNum{kSettings, "ABA_NUM", 0};
inline constexpr IntKey kHugeDoorGroupMode{kSettings, "HugeDoorGroupMode", 0};
// The download dialog's "Verify User Data !" choice, stored when it closes.
inline constexpr IntKey kDataVerify{kSettings, "DataVerify", 0};
inline constexpr IntKey kMonRepShowDaily{kSettings, "MonRepShowDaily", 1};
inline constexpr IntKey kMonRepShowSalary{kSettings, "MonRepShowSalary", 1};
inline constexpr IntKey kMonRepShowInsurance{kSettings, "MonRepShowInsurance", 1};
inline constexpr IntKey kMdbRecord{kSettings, "MDBRECORD", 0};
inline constexpr IntKey kOvertimeBase{kSettings, "OvertimeBase", 30};
inline constexpr IntKey kOverTimeSec1{kSettings, "OverTimeSec1", 0};
inline constexpr IntKey kOverTimeSec1Sub{kSettings, "OverTimeSec1Sub", 0};
inline constexpr IntKey kOverTimeSec2{kSettings, "OverTimeSec2", 0};
inline constexpr IntKey kOverTimeSec2Sub{kSettings, "OverTimeSec2Sub", 0};
inline constexpr IntKey kDutyType{kSettings, "DutyType", 0};
inline constexpr IntKey kDutyTime{kSettings, "DutyTime", 0};

// Floor plans: 1 = do not ask again about a plan whose picture does not load.
inline constexpr IntKey kSkipJpgFile{kSettings, "SKIP_JPG_FILE", 0};

// The user-card text import and export of the worker.
inline constexpr IntKey kCardAutoImport{kSettings, "CARD_CHK_AUTOIMPORT", 0};
inline constexpr IntKey kCardAutoImportTime{kSettings, "CARD_TIME_AUTOIMPORT", 450};
inline constexpr IntKey kCardAutoImportTime2{kSettings, "CARD_TIME_AUTOIMPORT2nd", 450};
inline constexpr IntKey kCardAutoExport{kSettings, "CARD_CHK_AUTOEXPORT", 0};
inline constexpr IntSeries<6> kCardAutoExportTimes{kSettings, "CARD_TIME_AUTOEXPORT", 1, 1, same<6>(0)};
inline constexpr TextKey kCardTextPath{kSettings, "CARD_TEXT_PathName"};
inline constexpr TextKey kCardTextFile{kSettings, "CARD_TEXT_FileName"};
// The card text file's layout: slot kinds (0..22), titles (kind + 1; 13 is unused), separator
// (0 space, 1 ",", 2 ";", 3 tab), address range, download on import. Export and import read
// the range with different defaults (getOr).
inline constexpr IntSeries<22> kCardTextOrder{
    kSettings, "CARD_TEXT_ORDER", 1, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}};
inline constexpr TextSeries<23> kCardTextTitle{kSettings, "CARD_TEXT_TITLE", 1, 1};
inline constexpr IntKey kCardTextSpace{kSettings, "CARD_TEXT_SPACE", 0};
inline constexpr IntKey kCardImportStart{kSettings, "CARD_IMPORT_START", 100};
inline constexpr IntKey kCardImportEnd{kSettings, "CARD_IMPORT_END", 200};
inline constexpr IntKey kCardImportDownload{kSettings, "CARD_IMPORT_DOWNLOAD", 0};
// The user editor's QR code mail: 1 = send the picture to the user's address.
inline constexpr IntKey kSendQrCodeEmail{kSettings, "SEND_QRCODE_EMAIL", 0};

// The attendance stores: the weekly duty file (a month file adds "%02d" of the month).
inline constexpr TextKey kWrkFile{kFiles, "Wrk"};

// The car park's over-stay settings (the allowed stay and the alert switch, 1 = off).
inline constexpr IntKey kCarParkAllowTime{kSettings, "CARPARK_AllowTime", 15};
inline constexpr IntKey kCarParkAlertOff{kSettings, "CARPARK_AllowTimeDIS", 1};

// The attendance text export.
inline constexpr IntKey kYearStr{kSettings, "YearStr", 2000};
inline constexpr IntKey kYearEnd{kSettings, "YearEnd", 2000};
inline constexpr IntKey kMonthStr{kSettings, "MonthStr", 1};
inline constexpr IntKey kMonthEnd{kSettings, "MonthEnd", 1};
inline constexpr IntKey kDayStr{kSettings, "DayStr", 1};
inline constexpr IntKey kDayEnd{kSettings, "DayEnd", 31};
inline constexpr IntKey kYymmdd{kSettings, "YYMMDD", 0};
inline constexpr IntKey kHhmm{kSettings, "HHMM", 0};
inline constexpr IntKey kGregorian{kSettings, "GREGORIAN", 0};
inline constexpr IntKey kAttNodeCode{kSettings, "ATT_NODE_CODE", 0};
inline constexpr IntKey kAttItemSpace{kSettings, "ATT_ITEM_SPACE", 0};
inline constexpr IntKey kAttWgFormat{kSettings, "ATT_WG_FORMAT", 0};
// Duty texts, in the order on duty, off duty, overtime on, overtime off, break out, break in,
// day out, day return; each defaults to its number 1 to 8.
inline constexpr std::array<TextKey, 8> kAttDutyTexts{{
    {kSettings, "ATT_DUTYON", "1"},
    {kSettings, "ATT_DUTYOFF", "2"},
    {kSettings, "ATT_OVT_ON", "3"},
    {kSettings, "ATT_OVT_OFF", "4"},
    {kSettings, "ATT_BREAK_OUT", "5"},
    {kSettings, "ATT_BREAK_IN", "6"},
    {kSettings, "ATT_DAY_OUT", "7"},
    {kSettings, "ATT_DAY_RTN", "8"},
}};
inline constexpr TextKey kAttWeekTable{kSettings, "ATT_WEEKTBL", "7123456"};
inline constexpr TextKey kAttLeadingStr{kSettings, "ATT_LEADINGSTR"};
inline constexpr TextKey kAttFallingStr{kSettings, "ATT_FALLINGSTR"};
inline constexpr TextSeries<5> kAttUserStr{kSettings, "ATT_USERSTR", 1, 1};
inline constexpr TextKey kAttFilePath{kSettings, "AttFilePath"};
inline constexpr TextKey kAttFileName{kSettings, "AttFileName", "ADEF.TXT"};
inline constexpr IntKey kAttFixFilePath{kSettings, "AttFixFilePath", 0};
inline constexpr IntKey kAttFixFileName{kSettings, "AttFixFileName", 0};
inline constexpr IntKey kAttChkSymbol{kSettings, "ATT_CHK_SYMBOL", 0};
inline constexpr TextKey kAttSymbol{kSettings, "ATT_SYMBOL", "\""};
inline constexpr TextKey kAttFileHead{kSettings, "ATT_FILEHEAD"};
inline constexpr IntKey kAttChkRowNum{kSettings, "ATT_CHK_ROWNUM", 0};
inline constexpr IntKey kAttChkZoneRange{kSettings, "ATT_CHK_ZONERANGE", 0};
inline constexpr IntKey kAttChkSortUser{kSettings, "ATT_CHK_SORTUSER", 0};
inline constexpr IntSeries<10> kAttRecOrder{kSettings, "ATT_REC_ORDER", 1, 1, {0, 1, 2, 3, 4, 5, 6, 6, 6, 6}};
inline constexpr IntKey kAttChkImmText{kSettings, "ATT_CHK_IMMTEXT", 0};
inline constexpr IntKey kAttChkNoYear{kSettings, "ATT_CHK_NOYEAR", 0};
inline constexpr IntKey kAttChkOnlyLatch{kSettings, "ATT_CHK_ONLYLATCH", 0};
inline constexpr IntKey kAttChkFileYYYYMM{kSettings, "ATT_CHK_FILEYYYYMM", 0};
inline constexpr IntKey kAttChkAutoText{kSettings, "ATT_CHK_AUTOTEXT", 0};
inline constexpr IntKey kAttAutoTextTime{kSettings, "ATT_AUTOTEXT_TIME", 1};
inline constexpr IntKey kAttChkAutoTextRep{kSettings, "ATT_CHK_AUTOTEXT_REP", 0};
inline constexpr IntKey kAttAutoTextTimeRep{kSettings, "ATT_AUTOTEXT_TIME_REP", 30};
inline constexpr IntKey kAttChkDepartment{kSettings, "ATT_CHK_DEPARTMENT", 0};
inline constexpr IntKey kAttSelDepartment{kSettings, "ATT_SEL_DEPARTMENT", 0};
inline constexpr IntKey kAttChkReader{kSettings, "ATT_CHK_READER", 0};
// The 30 reader pairs: entry 0 has no number, 1 to 8 one digit and 9 to 29 two, as existing
// stores hold them.
inline constexpr IntKey kAttSelReader0{kSettings, "ATT_SEL_READER", 0};
inline constexpr IntKey kAttSelController0{kSettings, "ATT_SEL_HDGCTL", 1};
inline constexpr IntSeries<8> kAttSelReaders1{kSettings, "ATT_SEL_READER", 1, 1, same<8>(0)};
inline constexpr IntSeries<8> kAttSelControllers1{kSettings, "ATT_SEL_HDGCTL", 1, 1, same<8>(1)};
inline constexpr IntSeries<21> kAttSelReaders9{kSettings, "ATT_SEL_READER", 9, 2, same<21>(0)};
inline constexpr IntSeries<21> kAttSelControllers9{kSettings, "ATT_SEL_HDGCTL", 9, 2, same<21>(0)};
// The parameters dialog's nine door-list positions (0 = none), entry 0 without a number.
inline constexpr IntKey kAttSelDoorIdx0{kSettings, "ATT_SEL_DOORIDX", 0};
inline constexpr IntSeries<8> kAttSelDoorIdx1{kSettings, "ATT_SEL_DOORIDX", 1, 1, same<8>(0)};
// Lunch zones 1 to 6, minutes after midnight.
inline constexpr IntSeries<6> kLunchStart{kSettings, "LUNCHSTART", 1, 1, {360, 660, 1020, 1260, 1250, 1250}};
inline constexpr IntSeries<6> kLunchStop{kSettings, "LUNCHSTOPT", 1, 1, {420, 780, 1080, 1320, 1410, 1410}};
// A decimal text; empty or not a number is 0.
inline constexpr TextKey kAttFixFileLength64{kSettings, "AttFixFileLength64"};

// The event list: its query and report settings, the abnormal-event checks, the live tail.
inline constexpr int kEventListYearDefault = 1990;  // YearStr/YearEnd as the event list reads them
inline constexpr IntKey kCardStart{kSettings, "CardStart", 0};
inline constexpr IntKey kCardEnd{kSettings, "CardEnd", 100};
inline constexpr IntKey kHourStr{kSettings, "HourStr", 0};
inline constexpr IntKey kHourEnd{kSettings, "HourEnd", 23};
inline constexpr IntKey kMinStr{kSettings, "MinStr", 0};
inline constexpr IntKey kMinEnd{kSettings, "MinEnd", 59};
inline constexpr IntKey kDepSel{kSettings, "DepSel", 0};
inline constexpr IntKey kDepSel2{kSettings, "DepSel2", 0};
inline constexpr IntKey kDoorGroupSel{kSettings, "DoorGroupSel", 1};
inline constexpr IntKey kDoorGroupSel2{kSettings, "DoorGroupSel2", 1};
inline constexpr IntSeries<8> kDoorSel{kSettings, "DoorSel", 0, 1, same<8>(0)};
inline constexpr IntKey kCardOnly{kSettings, "CardOnly", 0};
inline constexpr IntKey kCardSort{kSettings, "CardSort", 0};
inline constexpr IntKey kTimeSort{kSettings, "TimeSort", 0};
inline constexpr IntKey kNullCard{kSettings, "NullCard", 0};
inline constexpr IntKey kInvalidCard{kSettings, "InvalidCard", 0};
inline constexpr IntKey kSimilarCheck{kSettings, "SimilarCheck", 0};
inline constexpr TextKey kSimilarString{kSettings, "SimilarString"};
inline constexpr IntKey kExpiryUser{kSettings, "ExpiryUser", 0};
inline constexpr IntKey kTimeLimit{kSettings, "TimeLimit", 0};
inline constexpr IntKey kDepartment{kSettings, "Department", 0};
inline constexpr IntKey kDepartment2{kSettings, "Department2", 0};
inline constexpr IntKey kDoorName{kSettings, "DoorName", 0};
inline constexpr IntKey kChkDoorGroup{kSettings, "ChkDoorGroup", 0};
inline constexpr IntKey kMonRepNull{kSettings, "MonRepNull", 0};
inline constexpr IntKey kSearchAntiErr{kSettings, "SearchAntiErr", 0};
inline constexpr IntKey kSearchZoneErr{kSettings, "SearchZoneErr", 0};
inline constexpr IntKey kSearchGroupErr{kSettings, "SearchGroupErr", 0};
inline constexpr IntKey kSearchDir{kSettings, "SearchDir", 0};
inline constexpr IntKey kSearchErrMsg{kSettings, "SearchErrMsg", 0};
inline constexpr IntKey kMsg199Only{kSettings, "Msg199Only", 0};
inline constexpr IntKey kInvalidMsgOnly{kSettings, "InvalidMsgOnly", 0};
inline constexpr IntKey kDelayOnly{kSettings, "DelayOnly", 0};
inline constexpr IntKey kEarlyOnly{kSettings, "EarlyOnly", 0};
inline constexpr IntKey kNeglOnly{kSettings, "NeglOnly", 0};
// The leave kinds the summary adds up: the lists read the kinds the Options dialog shows ticked
// (the first 16) until the operator saves others, so a site that never saved them is summed.
inline constexpr IntKey kSumRep{kSettings, "dwSumRep", 0xFFFF};
inline constexpr IntSeries<3> kChkDIRange{kSettings, "ChkDIRange", 1, 1, same<3>(0)};
inline constexpr IntSeries<3> kDIRangeStr{kSettings, "DIRangeStr", 1, 1, same<3>(0)};
inline constexpr IntSeries<3> kDIRangeEnd{kSettings, "DIRangeEnd", 1, 1, same<3>(0)};
inline constexpr IntKey kEventChkInvalidCard{kSettings, "EventChkInvalidCard", 0};
inline constexpr IntKey kEventChkExpiry{kSettings, "EventChkExpiry", 0};
inline constexpr IntKey kEventChkOpenTooLong{kSettings, "EventChkOpenTooLong", 0};
inline constexpr IntKey kEventChkForceOpen{kSettings, "EventChkForceOpen", 0};
inline constexpr IntKey kEventChkOffLine{kSettings, "EventChkOffLine", 0};
inline constexpr IntKey kEventChkFpError{kSettings, "EventChkFpError", 0};
inline constexpr IntKey kEventChkInterval{kSettings, "EventChkInterval", 0};
inline constexpr IntKey kEventInterval{kSettings, "EventInterval", 0};
inline constexpr TextKey kEventIntervalPrompt{kSettings, "EventIntervalPrompt"};
inline constexpr IntSeries<4> kEventChkZone{kSettings, "EventChkZone", 1, 1, same<4>(0)};
inline constexpr IntSeries<4> kEventZoneStr{kSettings, "EventZoneStr", 1, 1, same<4>(0)};
inline constexpr IntSeries<4> kEventZoneEnd{kSettings, "EventZoneEnd", 1, 1, same<4>(0)};
inline constexpr TextSeries<4> kEventPrompt{kSettings, "EventPrompt", 1, 1};
inline constexpr IntKey kEventInterStr{kSettings, "EventInterStr", 480};
inline constexpr IntKey kEventInterEnd{kSettings, "EventInterEnd", 1200};
inline constexpr TextKey kTitleString{kSettings, "TitleString", "Title"};
inline constexpr TextKey kLeftDoorString{kSettings, "LeftDoorString", "In Door"};
inline constexpr TextKey kRightDoorString{kSettings, "RightDoorString", "Out Door"};
inline constexpr IntKey kMsgViewIcon{kSettings, "MsgViewIcon", 0};
inline constexpr IntKey kMsgViewMax{kSettings, "MsgViewMax", 0};
inline constexpr IntKey kMsgViewLeft{kSettings, "MsgViewLeft", 50};
inline constexpr IntKey kMsgViewTop{kSettings, "MsgViewTop", 100};
inline constexpr IntKey kMsgViewRight{kSettings, "MsgViewRight", 400};
inline constexpr IntKey kMsgViewBottom{kSettings, "MsgViewBottom", 200};
inline constexpr TextKey kSoundFolder{kFiles, "Sound"};
// The floor-plan frame's normal rectangle and how it was left (minimised, maximised).
inline constexpr IntKey kClientViewIcon{kSettings, "ClientViewIcon", 0};
inline constexpr IntKey kClientViewMax{kSettings, "ClientViewMax", 0};
inline constexpr IntKey kClientViewLeft{kSettings, "ClientViewLeft", 50};
inline constexpr IntKey kClientViewTop{kSettings, "ClientViewTop", 100};
inline constexpr IntKey kClientViewRight{kSettings, "ClientViewRight", 400};
inline constexpr IntKey kClientViewBottom{kSettings, "ClientViewBottom", 200};

// The event list's filter dialog, door monitor and printed pages.
inline constexpr TextKey kViewPara{kSettings, "ViewPara"};
inline constexpr IntSeries<20> kLeftDoorMonitor{kSettings, "LeftDoorMonitor", 1, 1, same<20>(0)};
inline constexpr IntSeries<20> kRightDoorMonitor{kSettings, "RightDoorMonitor", 1, 1, same<20>(0)};
inline constexpr TextKey kTitleLine1{kSettings, "TitleLine1"};
inline constexpr TextKey kTitleLine2{kSettings, "TitleLine2"};
inline constexpr IntKey kCheckLine1{kSettings, "CheckLine1", 0};
inline constexpr IntKey kCheckLine2{kSettings, "CheckLine2", 0};
inline constexpr IntKey kCheckTime{kSettings, "CheckTime", 0};

// Lift floors: the route (0 direct, 1 via the via controller), the transfer range of the floor
// dialog and the controller node of each of the 36 lift slots (0: none).
inline constexpr IntKey kLiftDirectBypass{kSettings, "LIFT_DIRECT_BYPASS", 0};
inline constexpr IntKey kCardLoopStart{kSettings, "CARD_LOOP_START", 100};
inline constexpr IntKey kCardLoopEnd{kSettings, "CARD_LOOP_END", 200};
inline constexpr IntSeries<36> kLiftSel{kSettings, "LIFT_SEL_", 1, 1, same<36>(0)};

// Backup and restore of the stores, and the application commands' defaults.
inline constexpr TextKey kBackupFolder{kFiles, "Backup"};
inline constexpr int kCommandYearDefault = 2020;  // YearStr as the day-file commands read it
// Live reactions: the alert account's file, the extra copy receivers, the mailbox receivers
// and the camera window's sources.
inline constexpr TextKey kEmailPara{kFiles, "EmailPara"};
inline constexpr TextSeries<20> kEmailCcExt{"Email", "CcExt", 0, 2};
inline QString mailboxAddress(int node, int reader)
{
    return platform::GetProfileString(QStringLiteral("Mailbox email Address"),
                                      QString::asprintf("%03d%02d", node, reader), QString());
}
inline constexpr IntKey kIpcamCount{"IPCAM", "IPCAM_NUMs", 1};
inline constexpr std::array<std::string_view, 4> kIpcamSections{"IPCAM0", "IPCAM1", "IPCAM2", "IPCAM3"};
constexpr TextKey ipcamAccess(size_t k) { return {kIpcamSections[k], "Access"}; }
constexpr IntKey ipcamNode(size_t k) { return {kIpcamSections[k], "Node", 1}; }
constexpr IntKey ipcamDoor(size_t k) { return {kIpcamSections[k], "Door", 1}; }
constexpr TextKey ipcamTitle(size_t k) { return {kIpcamSections[k], "Title"}; }

// The access report (its own section).
inline constexpr std::string_view kUserEvent = "UserEvent";
inline constexpr IntKey kUeEventSel{kUserEvent, "EventSel", 0};
inline constexpr IntKey kUeChkRange{kUserEvent, "ChkRange", 0};
inline constexpr IntKey kUeCardStart{kUserEvent, "CardStart", 0};
inline constexpr IntKey kUeCardEnd{kUserEvent, "CardEnd", 100};
inline constexpr IntKey kUeYearStr{kUserEvent, "YearStr", 2000};
inline constexpr IntKey kUeMonthStr{kUserEvent, "MonthStr", 1};
inline constexpr IntKey kUeDayStr{kUserEvent, "DayStr", 1};
inline constexpr IntKey kUeChkTimeLimit{kUserEvent, "ChkTimeLimit", 0};
inline constexpr IntKey kUeHourStr{kUserEvent, "HourStr", 0};
inline constexpr IntKey kUeMinStr{kUserEvent, "MinStr", 0};
inline constexpr IntKey kUeCheckDep{kUserEvent, "CheckDep", 0};
inline constexpr IntSeries<4> kUeDep{kUserEvent, "Dep", 1, 1, same<4>(0)};
inline constexpr IntKey kUeCheckSubDep{kUserEvent, "CheckSubDep", 0};
inline constexpr IntSeries<4> kUeSubDep{kUserEvent, "SubDep", 1, 1, same<4>(0)};

}  // namespace settings
