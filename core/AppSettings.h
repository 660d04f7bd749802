#pragma once
// The client's settings in the per-user store (sections Settings, Files, DorielServer): the
// values the application object keeps in memory, with their defaults. Integer values take
// their default only when missing; the text values that have a default take it also when the
// stored text is empty. The loaders only read: nothing is written back.
#include <QString>

#include <array>
#include <cstdint>

// The attendance text export's options, read at start-up and refreshed by its dialog.
struct AttendanceExportOptions {
    struct ReaderPair {
        int reader = 0;      // door number in its area
        int controller = 0;  // area value
    };
    struct LunchZone {
        int start = 0;  // minutes after midnight
        int stop = 0;
    };
    enum DutyText { DutyOn, DutyOff, OvertimeOn, OvertimeOff, BreakOut, BreakIn, DayOut, DayReturn };

    int yearStr = 0, yearEnd = 0, monthStr = 0, monthEnd = 0, dayStr = 0, dayEnd = 0;
    int yymmdd = 0;
    int hhmm = 0;
    int gregorian = 0;
    int nodeCode = 0;
    int itemSpace = 0;
    int wgFormat = 0;
    std::array<QString, 8> dutyTexts;  // indexed by DutyText
    QString weekTable;
    QString leadingStr, fallingStr;
    std::array<QString, 5> userStr;
    QString attFilePath, attFileName;
    int fixFilePath = 0, fixFileName = 0;
    int chkSymbol = 0;
    QString symbol;
    QString fileHead;
    int chkRowNum = 0, chkZoneRange = 0, chkSortUser = 0;
    std::array<int, 10> recOrder{};
    int chkImmText = 0;
    int chkNoYear = 0, chkOnlyLatch = 0, chkFileYYYYMM = 0;
    int chkAutoText = 0, autoTextTime = 0;
    int chkAutoTextRep = 0, autoTextTimeRep = 0;
    int chkDepartment = 0, selDepartment = 0;
    int chkReader = 0;
    std::array<ReaderPair, 30> readers{};
    std::array<LunchZone, 6> lunch{};
    int64_t fixFileLength64 = 0;
};

// Confirm and hiding values of the live event window.
struct ConfirmSettings {
    int alarmConfirm = 0;
    int errorConfirm = 0;
    int nodeDetail = 0;
    int autoHiding = 0;
    int waitHiding = 30;       // seconds
    int hidingCountdown = 150; // ticks of 200 ms: five per second of waitHiding
};

// Paths of section Files. Paths stored by another system may use "\" and a drive letter;
// they are read with "/" and without the drive.
struct FileSettings {
    QString path;  // the data folder, always ending with "/" (empty when unset)
    QString userCards, popGra, language, access, project, server;
    QString doorName, doorGroup, holiday, wrkName, timeZone, salary;
};

struct ServerAddress {
    QString ip;
    QString port;
};

class AppSettings {
public:
    AttendanceExportOptions attendance;
    ConfirmSettings confirm;

    // Reads every attendance export option into `attendance`.
    void LoadAppSettings();
    // Reads the confirm and hiding values and sets the countdown; returns 1.
    int LoadConfirmSettings();

    // Section Files; empty UserCards, PopGra and Access values give their places in the data
    // folder, an empty Project "Default".
    static FileSettings LoadFileSettings();
    // Section DorielServer; empty or missing values give "127.0.0.1" and "1631".
    static ServerAddress LoadServerAddress();
};
