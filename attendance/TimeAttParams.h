#pragma once
// The values of the attendance export parameters dialog: read from section Settings with the
// dialog's own defaults, written back in the dialog's order, copied into the export options,
// and kept whole in a parameter file (TimeAttParamFile).
#include "attendance/AttendanceExportOptions.h"

#include <QString>

#include <array>

struct TimeAttParams {
    int yearStr = 2000, yearEnd = 2000, monthStr = 1, monthEnd = 1, dayStr = 1, dayEnd = 31;
    int yymmdd = 0, hhmm = 0, gregorian = 0, nodeCode = 0, itemSpace = 0, wgFormat = 0;
    // By AttendanceExportOptions::DutyText. The dialog's defaults swap overtime and break.
    std::array<QString, 8> duty{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("6"),
                                QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("7"), QStringLiteral("8")};
    QString weekTable = QStringLiteral("7123456");
    QString leadingStr, fallingStr;
    std::array<QString, 5> userStr;
    QString filePath;
    QString fileName = QStringLiteral("ADEF.TXT");
    int fixFilePath = 0, fixFileName = 0, chkSymbol = 0;
    QString symbol = QStringLiteral("\"");
    QString fileHead;
    int chkRowNum = 0, chkSortUser = 0, chkImmText = 0, chkAutoText = 0, autoTextTime = 1;
    int chkAutoTextRep = 0, autoTextTimeRep = 30;
    int chkNoYear = 0, chkOnlyLatch = 0, chkFileYYYYMM = 0;
    int chkDepartment = 0, selDepartment = 0, chkReader = 0;
    // The nine door choices: list position, and the door and area numbers derived from it.
    std::array<int, 9> doorIndex{};
    std::array<int, 9> doorNumber{};
    std::array<int, 9> doorArea{1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::array<int, 10> recOrder{0, 1, 2, 3, 4, 5, 6, 6, 6, 6};
    std::array<int, 6> lunchStart{360, 660, 1020, 1260, 1250, 1250};
    std::array<int, 6> lunchStop{420, 780, 1080, 1320, 1410, 1410};
    int zoneRange = 0;  // derived from the item order when saving

    // Every value of section Settings (the derived zone flag excepted), with these defaults.
    static TimeAttParams fromProfile();
    // Written in the dialog's order; the zone flag is taken from the item order first.
    void toProfile();
    // Copies into the export options; reader pairs 9 to 29 keep theirs.
    void applyTo(AttendanceExportOptions& o) const;
    // The end date brought to or after the begin date, field by field; the day is then kept
    // within its month (2021-01-10 .. 2020-02-29 becomes 2021-02-28).
    void repairEndDate();
};
