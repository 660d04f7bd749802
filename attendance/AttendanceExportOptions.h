#pragma once
// The attendance text export's options, read at start-up and refreshed by its dialog.
#include <QString>

#include <array>
#include <cstdint>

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

    // Reads every option from section Settings. Integer values take their default only when
    // missing; the texts that have a default take it also when the stored text is empty.
    // Nothing is written back.
    void load();
};
