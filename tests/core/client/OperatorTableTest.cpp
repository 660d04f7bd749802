/*
 * Checks the operator table against real files in a temporary folder: creating Login.dat, reading
 * it in its several forms, saving it, and matching a name with a password. A load reports through
 * lastLoad() what it found, and the tests then read the bytes on disk. Enciphered files go through
 * the openssl program, so the format is checked by something other than the class that wrote it.
 * The last test follows the same table into the day's event file, where the current operator's
 * index and name go into a 100-byte record.
 */
#include "core/OperatorTable.h"
#include "core/OdbcAccountFile.h"

#include "tests/common/TestSupport.h"

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::string decipherWithOpenssl(const std::filesystem::path& file)
{
    // Body after the 4-byte magic, deciphered by openssl with the operator-file key.
    const std::string body = readFile(file).substr(4);
    // The body is 8,800 bytes, or 1,100 whole blocks of 8, so it carries no padding; without
    // -nopad openssl would take the last block's bytes for padding. Single DES sits in OpenSSL's
    // legacy provider, and naming one provider stops the default one from loading by itself, hence
    // both.
    auto r = testsupport::run({"openssl", "enc", "-d", "-des-cbc", "-nopad", "-provider", "legacy", "-provider",
                               "default", "-K", "5E21C80B973AF462", "-iv", "0000000000000000"},
                              body);
    // The exit code is a soft check, so a failed run still returns its output and the caller's
    // size check fails next.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Reads up to 20 little-endian UTF-16 units from off and stops at the first NUL. The table must
// reach off + 40 unless a NUL comes sooner, as nothing here checks its length.
std::string utf16Field(const std::string& table, size_t off)
{
    std::u16string s;
    for (size_t i = 0; i < 20; ++i) {
        // The casts to uint8_t keep a byte such as 0xE9 from being sign-extended and filling the
        // high half with ones.
        char16_t c = char16_t(uint8_t(table[off + 2 * i]) | (uint8_t(table[off + 2 * i + 1]) << 8));
        if (!c)
            break;
        s.push_back(c);
    }
    return platform::utf16ToUtf8(s);
}

struct LoginFile : ::testing::Test {
    testsupport::TempDir dir;
    OperatorTable ops;
    platform::ScriptedMessageService boxes;
    // Both folders are the same directory, so the event file of the last test lands beside
    // Login.dat.
    void SetUp() override
    {
        ops.SetDataFolder(QString::fromStdString(dir.path().string()));
        ops.SetEventFolder(QString::fromStdString(dir.path().string()));
    }
    std::filesystem::path loginDat() const { return dir / "Login.dat"; }
};

}  // namespace

TEST_F(LoginFile, MissingFileGetsEncipheredDefaultsThatOpensslReads)
{
    ASSERT_EQ(ops.LoadLoginFile(), 1);
    EXPECT_EQ(ops.lastLoad(), OperatorTable::LoadResult::Created);
    const std::string file = readFile(loginDat());
    // 4 bytes of magic and 8,800 of table.
    ASSERT_EQ(file.size(), 8804u);
    EXPECT_EQ(rec::le32(reinterpret_cast<const uint8_t*>(file.data()), 0), 0xA55Cu);

    const std::string plain = decipherWithOpenssl(loginDat());
    ASSERT_EQ(plain.size(), 8800u);
    // The table holds 100 operators as columns, not as records: names of 40 bytes from 0,
    // passwords of 40 from 4000, levels of 4 from 8000 and flags of 4 from 8400. Operator 99's
    // name is therefore at 99 * 40 = 3960 and its flags at 8400 + 396 = 8796, which ends the table
    // at 8800.
    EXPECT_EQ(utf16Field(plain, 0), "plome");
    EXPECT_EQ(utf16Field(plain, 4000), "plome");
    EXPECT_EQ(utf16Field(plain, 40), "tandreviel");
    EXPECT_EQ(utf16Field(plain, 99 * 40), "brenu");
    auto u = reinterpret_cast<const uint8_t*>(plain.data());
    EXPECT_EQ(rec::le32(u, 8000), 0u);
    EXPECT_EQ(rec::le32(u, 8004), 63u);
    EXPECT_EQ(rec::le32(u, 8400), 0x01u);
    EXPECT_EQ(rec::le32(u, 8404), 0xFFFFFF7Fu);
    EXPECT_EQ(rec::le32(u, 8400 + 4 * 99), 0xFFFFFF7Fu);

    // And it loads back as written.
    OperatorTable again;
    again.SetDataFolder(ops.dataFolder());
    ASSERT_EQ(again.LoadLoginFile(), 1);
    EXPECT_EQ(again.lastLoad(), OperatorTable::LoadResult::Loaded);
    EXPECT_TRUE(again.LoginByName("plome", "plome"));
    EXPECT_EQ(again.current(), 0);
    // Loading a file already in the current form must leave its bytes as they were.
    EXPECT_EQ(readFile(loginDat()), file);
}

TEST_F(LoginFile, OlderPlainFormsAreConvertedToTheEncipheredForm)
{
    // 4,800 bytes: 8-bit names in the ANSI code page.
    std::string old(4800, '\0');
    std::string name;
    // The name's byte count depends on the machine's code page, so the replace below uses
    // name.size(). Overwriting as many bytes as it inserts keeps the file at 4,800 bytes, the
    // length that marks this form.
    platform::fromUtf16(platform::CP_ACP, u"Zo\u00e9", name);
    old.replace(0, name.size(), name);
    // The old columns are half as wide: 100 names of 20 bytes, then passwords from 2000, levels
    // from 4000 and flags from 4400.
    old.replace(2000, 3, "pw1");
    old[4000] = 12;
    old[4400] = 0x21;
    writeFile(loginDat(), old);
    ASSERT_EQ(ops.LoadLoginFile(), 1);
    EXPECT_EQ(ops.lastLoad(), OperatorTable::LoadResult::Converted);
    EXPECT_EQ(ops.name(0), QString::fromUtf16(u"Zo\u00e9"));
    EXPECT_EQ(ops.password(0), "pw1");
    EXPECT_EQ(ops.level(0), 12);
    EXPECT_EQ(ops.flags(0), 0x21u);
    EXPECT_EQ(readFile(loginDat()).size(), 8804u);
    EXPECT_EQ(utf16Field(decipherWithOpenssl(loginDat()), 0), "Zo\xc3\xa9");

    // 8,800 bytes: the table itself, not enciphered.
    OperatorTable src;
    src.setDefaults();
    src.setName(7, "seven");
    writeFile(loginDat(), std::string(reinterpret_cast<const char*>(src.bytes().data()), 8800));
    ASSERT_EQ(ops.LoadLoginFile(), 1);
    EXPECT_EQ(ops.name(7), "seven");
    // The deciphered body must equal the source table byte for byte, so this conversion enciphers
    // and changes nothing else.
    EXPECT_EQ(decipherWithOpenssl(loginDat()), std::string(reinterpret_cast<const char*>(src.bytes().data()), 8800));
}

TEST_F(LoginFile, WrongMagicGivesEmptyTableAndLeavesFileAlone)
{
    // The length is right and the first four bytes are not, so the magic decides here. The load
    // still returns 1; a caller has to ask lastLoad() to tell this from a good file.
    std::string bad(8804, '\x5a');
    writeFile(loginDat(), bad);
    ASSERT_EQ(ops.LoadLoginFile(), 1);
    EXPECT_EQ(ops.lastLoad(), OperatorTable::LoadResult::BadMagic);
    EXPECT_TRUE(ops.name(0).isEmpty());
    // The default operator is refused: an unrecognised file must not open the program to the
    // built-in names.
    EXPECT_FALSE(ops.LoginByName("plome", "plome"));
    EXPECT_EQ(readFile(loginDat()), bad);

    // The accounts dialog may still save a table over it: the unknown file is kept aside first.
    ops.setName(0, "admin");
    ops.setPassword(0, "pw");
    ASSERT_TRUE(ops.SaveLoginFile());
    ASSERT_FALSE(ops.setAsidePath().isEmpty());
    EXPECT_EQ(readFile(ops.setAsidePath().toStdString()), bad);
    EXPECT_EQ(utf16Field(decipherWithOpenssl(loginDat()), 0), "admin");
}

TEST_F(LoginFile, UnknownLengthIsKeptAsideBeforeDefaultsAreWritten)
{
    // These 20 bytes match none of the known lengths 4,800, 8,800 and 8,804. Unlike a wrong magic,
    // this makes the load itself move the content aside and write defaults at once.
    writeFile(loginDat(), "not an operator file");
    ASSERT_EQ(ops.LoadLoginFile(), 1);
    EXPECT_EQ(ops.lastLoad(), OperatorTable::LoadResult::SetAside);
    ASSERT_FALSE(ops.setAsidePath().isEmpty());
    EXPECT_EQ(readFile(ops.setAsidePath().toStdString()), "not an operator file");
    EXPECT_EQ(readFile(loginDat()).size(), 8804u);
    EXPECT_TRUE(ops.LoginByName("brenu", "brenu"));
}

// The operators' and the database accounts' passwords are for the file's owner alone: made 0600
// under any umask, kept so through a chmod 600, and a file left readable by others (by an
// earlier version, or planted by another account) is 0600 again on its next save.
TEST_F(LoginFile, SecretFilesAreForTheirOwnerAlone)
{
    using testsupport::fileMode;
    // Under this umask a file created in the ordinary way would be 0644, so 0600 below has to come
    // from the saving code.
    testsupport::ScopedUmask umask(022);
    const QString odbcPath = QString::fromStdString((dir / "ODBC_Connection.dat").string());
    ASSERT_EQ(ops.LoadLoginFile(), 1);
    EXPECT_EQ(fileMode(loginDat()), 0600u);
    OdbcAccountFile accounts;
    ASSERT_TRUE(accounts.Load(odbcPath));
    accounts.SetPassword(OdbcAccountFile::UserAccount, QStringLiteral("db-secret"));
    ASSERT_TRUE(accounts.Save());
    EXPECT_EQ(fileMode(dir / "ODBC_Connection.dat"), 0600u);
    for (unsigned set : {0600u, 0644u, 0660u}) {
        SCOPED_TRACE(set);
        std::filesystem::permissions(loginDat(), std::filesystem::perms(set));
        ASSERT_TRUE(ops.SaveLoginFile());
        EXPECT_EQ(fileMode(loginDat()), 0600u);
        std::filesystem::permissions(dir / "ODBC_Connection.dat", std::filesystem::perms(set));
        ASSERT_TRUE(accounts.Save());
        EXPECT_EQ(fileMode(dir / "ODBC_Connection.dat"), 0600u);
    }
    OdbcAccountFile back;
    ASSERT_TRUE(back.Load(odbcPath));
    EXPECT_EQ(back.Password(OdbcAccountFile::UserAccount), QStringLiteral("db-secret"));
}

TEST(OperatorCheck, NamesAndPasswordsMatchExactly)
{
    OperatorTable t;
    t.setDefaults();
    t.setName(3, "ann");
    t.setPassword(3, "one");
    t.setName(4, "ann");
    t.setPassword(4, "two");
    t.setName(5, "annie");
    t.setPassword(5, "one");
    t.setName(6, "x");
    // An empty password is stored on purpose: the case "x" with "" below must still give -1.
    t.setPassword(6, "");
    struct Case {
        const char* name;
        const char* password;
        int expected;
    } cases[] = {
        {"plome", "plome", 0},
        {"ann", "one", 3},
        {"ann", "two", 4},        // same name, the matching password wins
        {"anni", "one", -1},      // one character longer than "ann"
        {"annie", "one", 5},
        {"Plome", "plome", -1},   // case-sensitive
        {"plome", "Plome", -1},
        {"", "", -1},             // empty never matches an empty entry
        {"x", "", -1},
        {"plome", "plom", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.find(c.name, c.password), c.expected) << c.name << "/" << c.password;
    // A name or password one character longer than the stored one (the command line has no
    // 17-character limit) is not cut to fit.
    t.setName(8, QString(17, 'n'));
    t.setPassword(8, QString(17, 'p'));
    // The 17-character pair matches in full; if find() cut its input to 17, the two longer ones
    // below would return 8 as well.
    EXPECT_EQ(t.find(QString(17, 'n'), QString(17, 'p')), 8);
    EXPECT_EQ(t.find(QString(18, 'n'), QString(17, 'p')), -1);
    EXPECT_EQ(t.find(QString(17, 'n'), QString(18, 'p')), -1);
}

TEST_F(LoginFile, OperatorRecordBytesAndOneAppendPerRecord)
{
    platform::ManualClock clock;
    clock.set({2026, 3, 14, 9, 26, 53, 0, 0});  // a Saturday
    ops.setDefaults();
    // 16 letters against a field of 20 bytes, which holds 10 units: the record keeps "abcdefghij".
    ops.setName(12, "abcdefghijklmnop");  // longer than the record's field
    ops.setCurrent(12);
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_TRUE(ops.WriteOperatorRecord(OperatorTable::ActionLogout, data));
    ops.setCurrent(0);
    ASSERT_TRUE(ops.WriteOperatorRecord(OperatorTable::ActionLogin));
    const std::string file = readFile(dir / "20260314.msg");
    ASSERT_EQ(file.size(), 200u);
    auto r = reinterpret_cast<const uint8_t*>(file.data());
    // From index 3 on: second, minute, hour, weekday (Saturday is 7, so Sunday is 1), day, month,
    // year within the century, then the action, 21 for a logout.
    const uint8_t head[] = {0, 0, 0, 53, 26, 9, 7, 14, 3, 26, 21, 0xAA};
    EXPECT_EQ(std::memcmp(r, head, sizeof head), 0);
    // The name fills its field with no NUL after it, so two zero bytes are added for utf16Field to
    // stop at.
    EXPECT_EQ(utf16Field(file.substr(12, 20) + std::string(2, '\0'), 0), "abcdefghij");
    EXPECT_EQ(std::memcmp(r + 32, data, 4), 0);
    EXPECT_EQ(r[80], 0xAA);
    EXPECT_EQ(r[81], 0x55);
    EXPECT_EQ(r[96], 12);
    // Spot checks that unused bytes are zero, among them 36, the first after the four data bytes
    // at 32.
    for (int i : {1, 2, 36, 79, 82, 95, 97, 98, 99})
        EXPECT_EQ(r[i], 0) << i;
    const uint8_t* second = r + 100;
    EXPECT_EQ(second[10], 20);
    EXPECT_EQ(utf16Field(file.substr(112, 20) + std::string(2, '\0'), 0), "plome");
    EXPECT_EQ(second[96], 0);
}
