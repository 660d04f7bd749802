// The attendance parameter file against one Python's struct writes from the field table.
#include "attendance/TimeAttParamFile.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Runs the script that writes the reference file, cut to size bytes when a test wants a short one.
// ASSERT_EQ leaves only this helper, not the calling test, and works only in a function returning
// void.
void pythonFile(const std::filesystem::path& out, int size = 2152)
{
    const RunResult r = run({python(), (sourceDir() / "tests/attendance/att_paramfile.py").string(), out.string(), std::to_string(size)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The values att_paramfile.py writes.
TimeAttParams pythonValues()
{
    TimeAttParams p;
    p.yearStr = p.yearEnd = 2024;
    p.monthStr = 5;
    p.monthEnd = 6;
    p.dayStr = 10;
    p.dayEnd = 20;
    p.yymmdd = 13;
    p.hhmm = 3;
    p.gregorian = 1;
    p.nodeCode = 2;
    p.itemSpace = 4;
    p.wgFormat = 3;
    using D = AttendanceExportOptions;
    p.duty[D::DutyOn] = "ON";
    p.duty[D::DutyOff] = "OFF";
    p.duty[D::BreakOut] = "BRKOUT";
    p.duty[D::BreakIn] = "BRKIN";
    p.duty[D::DayOut] = "DAYOUT";
    p.duty[D::DayReturn] = "DAYRTN";
    p.duty[D::OvertimeOn] = "OVTON123";
    p.duty[D::OvertimeOff] = "OVTOFF";
    p.weekTable = "1234567";
    p.leadingStr = "<<";
    p.fallingStr = ">>";
    // The texts end in a non-ASCII character, so a field written in a narrow encoding would not
    // match.
    for (int k = 0; k < 5; ++k)
        p.userStr[size_t(k)] = QString("user%1 餐").arg(k + 1);
    p.fileName = "ATTYYYYMMDD.DAT";
    // 210 characters in all, so the path is checked well past the length of the short text fields.
    p.filePath = "/srv/att/" + QString(200, 'd') + "/";
    p.fixFileName = p.fixFilePath = p.chkSymbol = 1;
    p.symbol = "'";
    p.fileHead = "HEAD_";
    // The loop gives these ten fields 0 and 1 in turn, so two neighbours that were swapped would
    // show. autoTextTime is a number among the flags and gets its real value, 125, only after the
    // loop, which would otherwise overwrite it.
    int* flags[10] = {&p.chkRowNum, &p.chkSortUser, &p.chkAutoText, &p.autoTextTime, &p.chkImmText,
                      &p.chkNoYear, &p.chkOnlyLatch, &p.chkFileYYYYMM, &p.chkDepartment, &p.chkReader};
    for (int k = 0; k < 10; ++k)
        *flags[k] = k % 2;
    p.autoTextTime = 125;
    for (int k = 0; k < 9; ++k) {
        // Each slot gets a value of its own (10 to 18 and 20 to 28), so a shifted or swapped array
        // cannot pass.
        p.doorNumber[size_t(k)] = 10 + k;
        p.doorIndex[size_t(k)] = 20 + k;
    }
    for (int k = 0; k < 6; ++k) {
        p.lunchStart[size_t(k)] = 300 + 20 * k;
        p.lunchStop[size_t(k)] = 310 + 20 * k;
    }
    p.selDepartment = 321;
    p.recOrder = {21, 1, 6, 28, 4, 5, 6, 6, 17, 0};
    p.chkAutoTextRep = 1;
    p.autoTextTimeRep = 45;
    return p;
}

// Comparing the encoded bytes covers every field the file holds. The direct comparisons then name
// the field that differs, and they also see text that encoding would have cut.
void expectSame(const TimeAttParams& a, const TimeAttParams& b)
{
    EXPECT_EQ(TimeAttParamFile::encode(a), TimeAttParamFile::encode(b));
    EXPECT_EQ(a.duty, b.duty);
    EXPECT_EQ(a.filePath, b.filePath);
    EXPECT_EQ(a.doorIndex, b.doorIndex);
    EXPECT_EQ(a.recOrder, b.recOrder);
}

}  // namespace

TEST(AttendanceParamFile, PythonsFileReadsAndIsWrittenAlike)
{
    TempDir d;
    pythonFile(d / "py.att");
    const std::string bytes = readFile(d / "py.att");
    ASSERT_EQ(bytes.size(), 2152u);

    TimeAttParams loaded;
    ASSERT_TRUE(TimeAttParamFile::load(q(d / "py.att"), loaded, nullptr));
    expectSame(loaded, pythonValues());
    EXPECT_EQ(loaded.duty[AttendanceExportOptions::BreakOut], "BRKOUT");    // offset 96
    EXPECT_EQ(loaded.duty[AttendanceExportOptions::OvertimeOn], "OVTON123"); // offset 192
    EXPECT_EQ(loaded.fileName, "ATTYYYYMMDD.DAT");                          // 768
    EXPECT_EQ(loaded.recOrder[0], 21);                                       // 2028
    EXPECT_EQ(loaded.doorIndex[0], 20);                                      // 2116

    // Ours equals Python's byte for byte (reserved bytes zero).
    ASSERT_TRUE(TimeAttParamFile::save(q(d / "ours.att"), pythonValues(), nullptr, nullptr));
    EXPECT_EQ(readFile(d / "ours.att"), bytes);
    // An 8-character code: 16 bytes and its terminator, the slot's rest zero.
    EXPECT_EQ(bytes.substr(192, 24), std::string("O\0V\0T\0O\0N\0" "1\0" "2\0" "3\0\0\0", 18) + std::string(6, '\0'));
}

TEST(AttendanceParamFile, ShortAndLongFiles)
{
    TempDir d;
    // A field is read only if the file holds all of it. At 1,000 bytes the file name has 232 of
    // its 500 bytes and is left alone, while the texts before it are complete.
    pythonFile(d / "short.att", 1000);
    TimeAttParams p;  // defaults
    ASSERT_TRUE(TimeAttParamFile::load(q(d / "short.att"), p, nullptr));
    EXPECT_EQ(p.weekTable, "1234567");     // whole in the first 1,000 bytes
    EXPECT_EQ(p.userStr[4], "user5 餐");   // 708..768
    EXPECT_EQ(p.fileName, "ADEF.TXT");     // 768..1268 not held in full: unchanged
    // This field starts at 2028, beyond the end of the file, so the default stays.
    EXPECT_EQ(p.recOrder[0], 0);

    pythonFile(d / "long.att");
    // The 100 extra bytes are not zero, so reading any of them into a field would break the
    // comparison below.
    std::string longer = readFile(d / "long.att") + std::string(100, '\x7f');
    writeFile(d / "long.att", longer);
    TimeAttParams l;
    ASSERT_TRUE(TimeAttParamFile::load(q(d / "long.att"), l, nullptr));
    expectSame(l, pythonValues());

    int error = 0;
    EXPECT_FALSE(TimeAttParamFile::load(q(d / "missing.att"), p, &error));
    EXPECT_NE(error, 0);
}

TEST(AttendanceParamFile, LongTextsAreCutWithTheirTerminatorAndNamed)
{
    TimeAttParams p;
    p.leadingStr = QString(40, 'L');
    p.fileName = QString(300, 'n');
    QStringList cut;
    const QByteArray b = TimeAttParamFile::encode(p, &cut);
    // The list gives the names of the settings, not of the C++ members, and the dialog shows them
    // to the operator.
    EXPECT_EQ(cut, QStringList({"ATT_LEADINGSTR", "AttFileName"}));
    TimeAttParams back;
    TimeAttParamFile::decode(b, back);
    // The limit is the field's size less the terminator: 60 bytes are 30 characters, leaving 29,
    // and the file name's 500 bytes leave 249.
    EXPECT_EQ(back.leadingStr, QString(29, 'L'));
    EXPECT_EQ(back.fileName, QString(249, 'n'));
    // A field without its terminator (foreign bytes) ends at the field's end.
    QByteArray raw = b;
    // WeekTable is a byte offset. Each character takes two bytes, low byte first, so 60 bytes make
    // 30 characters and leave no room for a terminator.
    for (int i = 0; i < 60; i += 2) {
        raw[TimeAttParamFile::WeekTable + i] = 'w';
        raw[TimeAttParamFile::WeekTable + i + 1] = 0;
    }
    TimeAttParamFile::decode(raw, back);
    EXPECT_EQ(back.weekTable, QString(30, 'w'));
}

TEST(AttendanceParamFile, SaveLeavesNoHalfFileBehind)
{
    TempDir d;
    pythonFile(d / "kept.att");
    const std::string before = readFile(d / "kept.att");
    // A folder that does not exist: told, nothing written.
    int error = 0;
    EXPECT_FALSE(TimeAttParamFile::save(q(d / "no/such.att"), TimeAttParams(), nullptr, &error));
    EXPECT_NE(error, 0);
    // Saving over an existing file must replace its contents, and the new file is again of full
    // length.
    ASSERT_TRUE(TimeAttParamFile::save(q(d / "kept.att"), TimeAttParams(), nullptr, &error));
    EXPECT_NE(readFile(d / "kept.att"), before);
    EXPECT_EQ(readFile(d / "kept.att").size(), 2152u);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(d.path()))
        ++files;
    // The one entry is kept.att. The failed save must not have created the folder "no" either, as
    // that would count as a second entry.
    EXPECT_EQ(files, 1);  // no temporary left
}
