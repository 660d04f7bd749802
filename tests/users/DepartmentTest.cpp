// Department names in both storage modes: the files beside the users file (older 8-bit form
// built by Python) and the department tables, read back with the server's own client.
#include "users/DepartmentStore.h"

#include "core/DatabaseSchema.h"
#include "core/OdbcSession.h"

#include "platform/MessageService.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// The raw bytes of the characters in the machine's own order, without a terminator; the checks add
// the two NUL bytes themselves.
std::string utf16(const std::u16string& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

}  // namespace

TEST(DepartmentFiles, OlderFilesAreConvertedMissingOnesCreatedOddOnesKeptAside)
{
    TempDir dir;
    // Slot 0 "Sales", slot 1 "Café" (cp1252), slot 499 a full 32-byte field without a NUL.
    RunResult py = shell(python() + " -c \"import sys; b=bytearray(16000); b[0:5]=b'Sales'; b[32:36]='Café'.encode('cp1252');"
                                    " b[499*32:500*32]=b'Z'*32; open(sys.argv[1],'wb').write(b)\" " + (dir / "Default.usrdep").string());
    ASSERT_EQ(py.exitCode, 0) << py.err;
    DepartmentStore store(false, nullptr, q(dir / "Default.usr"), 1252);
    store.InitDepartments();
    const std::string first = readFile(dir / "Default.usrdep");
    // 500 slots of 32 bytes have become 500 of 64, since each character now takes a 16-bit unit.
    ASSERT_EQ(first.size(), 32000u);
    // Five characters make 10 bytes, and the NUL brings it to 12. Slot 1 starts at byte 64, where
    // the single cp1252 byte of the accented letter has become one 16-bit unit.
    EXPECT_EQ(first.substr(0, 12), utf16(u"Sales") + std::string(2, '\0'));
    EXPECT_EQ(first.substr(64, 10), utf16(u"Café") + std::string(2, '\0'));
    // The 32 Z can't all stay: the new slot holds 32 units and the last is the terminator, so 31
    // are kept.
    EXPECT_EQ(first.substr(499 * 64, 64), utf16(std::u16string(31, u'Z')) + std::string(2, '\0'));
    const std::string second = readFile(dir / "Default.usrdep2");
    ASSERT_EQ(second.size(), 32000u);
    DepartmentNames names;
    ASSERT_EQ(store.LoadDepartments(2, names), 1);
    // Default numbers have at least two digits: 00, 07, 499.
    EXPECT_EQ(names.name(0), "Dep2nd_00");
    EXPECT_EQ(names.name(7), "Dep2nd_07");
    EXPECT_EQ(names.name(499), "Dep2nd_499");
    ASSERT_EQ(store.LoadDepartments(1, names), 1);
    EXPECT_EQ(names.name(1), QStringLiteral("Café"));

    // A typed name of 40 characters keeps 31; the save replaces the file whole.
    names.setName(3, QString(40, u'k'));
    ASSERT_EQ(store.SaveDepartments(1, names), 1);
    DepartmentNames back;
    ASSERT_EQ(store.LoadDepartments(1, back), 1);
    EXPECT_EQ(back.name(3), QString(31, u'k'));

    // Any other size: the old bytes kept aside, the defaults written.
    writeFile(dir / "Default.usrdep", "short");
    store.InitDepartments();
    ASSERT_EQ(store.LoadDepartments(1, back), 1);
    // 5 bytes match neither 16000 nor 32000, so no name is taken from the file.
    EXPECT_EQ(back, DepartmentNames::defaults(1));
    int aside = 0;
    // The end of the kept file's name isn't fixed, so the folder is searched by prefix; a copy
    // counts only when it holds the old bytes.
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("Default.usrdep.unknown-", 0) == 0)
            aside += readFile(e.path()) == "short";
    EXPECT_EQ(aside, 1);
}

TEST(DepartmentFiles, AStrayTailKeepsEveryWholeNameAndTheOriginalAside)
{
    // An older file with 5 bytes after its 500 slots; a current one with 10.
    const struct {
        // Python source that builds b, 16005 bytes in the first case and 32010 in the second.
        // Names stand in the first and last slots, so a slot lost at either end would be seen. The
        // doubled backslash leaves the escape for Python to read.
        const char* fixture;
        const char* tag;
    } cases[] = {
        {"b=bytearray(16000); b[0:5]=b'Sales'; b[499*32:499*32+4]=b'Last'; b+=b'\\x07'*5", "old"},
        {"b=bytearray(32000); b[0:10]='Sales'.encode('utf-16-le'); b[499*64:499*64+8]='Last'.encode('utf-16-le');"
         " b+=b'\\x07'*10",
         "current"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // A new folder for each case, so that the one copy found below is from this case.
        TempDir dir;
        RunResult py = shell(python() + " -c \"import sys; " + c.fixture + "; open(sys.argv[1],'wb').write(b)\" " +
                             (dir / "Default.usrdep").string());
        ASSERT_EQ(py.exitCode, 0) << py.err;
        // Read before InitDepartments, which replaces the file.
        const std::string before = readFile(dir / "Default.usrdep");
        platform::ScriptedMessageService boxes;
        DepartmentStore store(false, nullptr, q(dir / "Default.usr"), 1252);
        store.InitDepartments();
        // The tail is gone: exactly 500 slots of 64 bytes, whichever form came in.
        EXPECT_EQ(fs::file_size(dir / "Default.usrdep"), 32000u);
        DepartmentNames names;
        ASSERT_EQ(store.LoadDepartments(1, names), 1);
        EXPECT_EQ(names.name(0), "Sales");
        EXPECT_EQ(names.name(499), "Last");
        int aside = 0;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("Default.usrdep.unknown-", 0) == 0)
                aside += readFile(e.path()) == before;
        EXPECT_EQ(aside, 1) << "the original is kept whole";
        // Stops here if no box came, since front() needs a list that isn't empty.
        ASSERT_FALSE(boxes.boxes().empty());
        EXPECT_NE(boxes.boxes().front().text.indexOf("500 whole names were kept"), -1)
            << boxes.boxes().front().text.toStdString();
    }
}
