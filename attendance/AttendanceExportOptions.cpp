#include "AttendanceExportOptions.h"

#include "platform/Registry.h"

namespace {

const QString kSettings = QStringLiteral("Settings");

int readInt(const QString& name, int def) { return platform::GetProfileInt(kSettings, name, def); }

QString readText(const QString& name) { return platform::GetProfileString(kSettings, name, QString()); }

// An empty stored text counts as missing for the texts that have a default.
QString readTextOr(const QString& name, const QString& def)
{
    QString v = platform::GetProfileString(kSettings, name, QString());
    return v.isEmpty() ? def : v;
}

QString twoDigits(const char* prefix, int n)
{
    return QString::fromLatin1(prefix) + QString::number(n).rightJustified(2, QLatin1Char('0'));
}

}  // namespace

void AttendanceExportOptions::load()
{
    AttendanceExportOptions& o = *this;
    o.yearStr = readInt("YearStr", 2000);
    o.yearEnd = readInt("YearEnd", 2000);
    o.monthStr = readInt("MonthStr", 1);
    o.monthEnd = readInt("MonthEnd", 1);
    o.dayStr = readInt("DayStr", 1);
    o.dayEnd = readInt("DayEnd", 31);
    o.yymmdd = readInt("YYMMDD", 0);
    o.hhmm = readInt("HHMM", 0);
    o.gregorian = readInt("GREGORIAN", 0);
    o.nodeCode = readInt("ATT_NODE_CODE", 0);
    o.itemSpace = readInt("ATT_ITEM_SPACE", 0);
    o.wgFormat = readInt("ATT_WG_FORMAT", 0);

    static const char* const kDutyNames[8] = {"ATT_DUTYON",    "ATT_DUTYOFF",  "ATT_OVT_ON",  "ATT_OVT_OFF",
                                              "ATT_BREAK_OUT", "ATT_BREAK_IN", "ATT_DAY_OUT", "ATT_DAY_RTN"};
    for (int i = 0; i < 8; ++i)
        o.dutyTexts[size_t(i)] = readTextOr(QString::fromLatin1(kDutyNames[i]), QString::number(i + 1));
    o.weekTable = readTextOr("ATT_WEEKTBL", QStringLiteral("7123456"));
    o.leadingStr = readText("ATT_LEADINGSTR");
    o.fallingStr = readText("ATT_FALLINGSTR");
    for (int i = 0; i < 5; ++i)
        o.userStr[size_t(i)] = readText(QStringLiteral("ATT_USERSTR%1").arg(i + 1));
    o.attFilePath = readText("AttFilePath");
    o.attFileName = readTextOr("AttFileName", QStringLiteral("ADEF.TXT"));
    o.fixFilePath = readInt("AttFixFilePath", 0);
    o.fixFileName = readInt("AttFixFileName", 0);
    o.chkSymbol = readInt("ATT_CHK_SYMBOL", 0);
    o.symbol = readTextOr("ATT_SYMBOL", QStringLiteral("\""));
    o.fileHead = readText("ATT_FILEHEAD");
    o.chkRowNum = readInt("ATT_CHK_ROWNUM", 0);
    o.chkZoneRange = readInt("ATT_CHK_ZONERANGE", 0);
    o.chkSortUser = readInt("ATT_CHK_SORTUSER", 0);
    static const int kOrder[10] = {0, 1, 2, 3, 4, 5, 6, 6, 6, 6};
    for (int i = 0; i < 10; ++i)
        o.recOrder[size_t(i)] = readInt(QStringLiteral("ATT_REC_ORDER%1").arg(i + 1), kOrder[i]);
    o.chkImmText = readInt("ATT_CHK_IMMTEXT", 0);
    o.chkNoYear = readInt("ATT_CHK_NOYEAR", 0);
    o.chkOnlyLatch = readInt("ATT_CHK_ONLYLATCH", 0);
    o.chkFileYYYYMM = readInt("ATT_CHK_FILEYYYYMM", 0);
    o.chkAutoText = readInt("ATT_CHK_AUTOTEXT", 0);
    o.autoTextTime = readInt("ATT_AUTOTEXT_TIME", 1);
    o.chkAutoTextRep = readInt("ATT_CHK_AUTOTEXT_REP", 0);
    o.autoTextTimeRep = readInt("ATT_AUTOTEXT_TIME_REP", 30);
    o.chkDepartment = readInt("ATT_CHK_DEPARTMENT", 0);
    o.selDepartment = readInt("ATT_SEL_DEPARTMENT", 0);
    o.chkReader = readInt("ATT_CHK_READER", 0);

    // Entry 0 has no number, 1 to 8 one digit and 9 to 29 two: stored names that existing
    // stores already hold.
    o.readers[0] = {readInt("ATT_SEL_READER", 0), readInt("ATT_SEL_HDGCTL", 1)};
    for (int i = 1; i <= 8; ++i)
        o.readers[size_t(i)] = {readInt(QStringLiteral("ATT_SEL_READER%1").arg(i), 0),
                                readInt(QStringLiteral("ATT_SEL_HDGCTL%1").arg(i), 1)};
    for (int i = 9; i < 30; ++i)
        o.readers[size_t(i)] = {readInt(twoDigits("ATT_SEL_READER", i), 0), readInt(twoDigits("ATT_SEL_HDGCTL", i), 0)};

    static const LunchZone kLunch[6] = {{360, 420},   {660, 780},   {1020, 1080},
                                                                 {1260, 1320}, {1250, 1410}, {1250, 1410}};
    for (int i = 0; i < 6; ++i)
        o.lunch[size_t(i)] = {readInt(QStringLiteral("LUNCHSTART%1").arg(i + 1), kLunch[i].start),
                              readInt(QStringLiteral("LUNCHSTOPT%1").arg(i + 1), kLunch[i].stop)};

    // A decimal text; empty (or not a number) is 0.
    bool ok = false;
    const qlonglong big = readText("AttFixFileLength64").trimmed().toLongLong(&ok);
    o.fixFileLength64 = ok ? big : 0;
}
