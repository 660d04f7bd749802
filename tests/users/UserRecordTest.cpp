// The 576-byte user record against an independent reading of its table (Python struct).
#include "users/UserRecord.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace testsupport;

namespace {

// Compares UserRecord with what a Python script says about the same record. Asked for the layout,
// the script prints name, offset and size of each field; asked for a sample, it writes a record
// file that the second test reads through the getters and then rebuilds through the setters. The
// last test needs no script: it checks packed bits, the PIN rule, text cutting and the defaults.
std::string records(const std::string& args)
{
    RunResult r = shell(python() + " " + (sourceDir() / "tests/users/records.py").string() + " " + args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

}  // namespace

TEST(UserRecord, LayoutMatchesTheIndependentTable)
{
    std::istringstream in(records("layout"));
    std::vector<UserRecord::Field> python;
    std::string name;
    size_t off, size;
    while (in >> name >> off >> size) {
        // Fatal, because the next line indexes the layout with this count; a longer Python table
        // would read past its end.
        ASSERT_LT(python.size(), UserRecord::layout().size()) << name;
        const UserRecord::Field& ours = UserRecord::layout()[python.size()];
        EXPECT_EQ(ours.name, name);
        EXPECT_EQ(ours.offset, off) << name;
        EXPECT_EQ(ours.size, size) << name;
        // The vector serves as the position in the table, so both sides must list the fields in
        // the same order.
        python.push_back(ours);
    }
    // Catches the opposite case, a Python table that ends early, which the loop alone would not
    // notice.
    EXPECT_EQ(python.size(), UserRecord::layout().size());
}

TEST(UserRecord, EveryFieldReadsAndWritesThePythonBytes)
{
    TempDir dir;
    records("sample " + (dir / "sample.rec").string());
    const std::string bytes = readFile(dir / "sample.rec");
    // The constructor below gets a bare pointer without a length, so a short or missing file has
    // to stop the test here.
    ASSERT_EQ(bytes.size(), UserRecord::kSize);
    const UserRecord py(reinterpret_cast<const uint8_t*>(bytes.data()));

    EXPECT_EQ(py.u16(UserRecord::Pin16), 0x1234);
    EXPECT_EQ(py.pin(), 0x11234u);
    EXPECT_EQ(py.cardCode(), 0xBEEF);
    EXPECT_EQ(py.siteCode(), 0x0102);
    // From the top: card bits 32-63 are 0A0B0C0D, then site 0102, then card BEEF.
    EXPECT_EQ(py.card64(), 0x0A0B0C0D0102BEEFull);
    EXPECT_TRUE(py.hasCard());
    // Access is 0x65, and its top two bits are 01.
    EXPECT_EQ(py.accessMode(), 1);
    EXPECT_EQ(py.department1(), 45 + 256);
    EXPECT_EQ(py.department2(), 44 + 256);
    EXPECT_EQ(py.gender(), 1);
    EXPECT_EQ(py.text(UserRecord::Name, UserRecord::NameChars), QStringLiteral("陳大文 Chan"));
    EXPECT_EQ(py.text(UserRecord::PostalAddress, UserRecord::PostalAddressChars), QStringLiteral("1 Main Road, Taipei"));
    EXPECT_EQ(py.text(UserRecord::CarPlate, UserRecord::CarPlateChars), QStringLiteral("ABC-123"));

    // The same values through the setters give the same bytes, reserved spans aside.
    UserRecord ours = UserRecord::defaultRecord();
    ours.setPin(0x11234);
    ours.setU16(UserRecord::Pin16, 0x1234);
    ours.setCard64(0x0A0B0C0D0102BEEFull);
    ours.setU8(UserRecord::Access, 0x65);
    ours.setU8(UserRecord::DoorGroup, 7);
    ours.setU8(UserRecord::EndYear2, 30);
    ours.setEndDate(2030, 6, 30);
    ours.setU8(UserRecord::TimeZone, 5);
    ours.setU8(UserRecord::Level, 9);
    ours.setText(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars, "E-1001");
    ours.setText(UserRecord::Name, UserRecord::NameChars, QStringLiteral("陳大文 Chan"));
    ours.setU8(UserRecord::Relay, 1);
    ours.setDepartment2(300);
    ours.setU8(UserRecord::AntiPassback, 1);
    ours.setDepartment1(301);
    ours.setU8(UserRecord::DutyGroup, 12);
    ours.setGender(1);
    ours.setStamp(2026, 3, 2, 10, 5, 7);
    ours.setBeginDate(2021, 3, 4);
    ours.setBirthday(1990, 7, 8);
    ours.setText(UserRecord::Citizen, UserRecord::CitizenChars, "A123456789");
    ours.setText(UserRecord::Alias, UserRecord::AliasChars, "Dave");
    ours.setText(UserRecord::Tel1, UserRecord::TelChars, "+886-2-1234");
    ours.setText(UserRecord::Tel2, UserRecord::TelChars, "0912-345-678");
    ours.setText(UserRecord::Email, UserRecord::EmailChars, "dave@example.org");
    ours.setText(UserRecord::PostalAddress, UserRecord::PostalAddressChars, "1 Main Road, Taipei");
    ours.setText(UserRecord::CarPlate, UserRecord::CarPlateChars, "ABC-123");
    for (const UserRecord::Field& f : UserRecord::layout()) {
        // rfind from position 0 is a starts-with test.
        if (std::string(f.name).rfind("reserved", 0) == 0)
            continue;
        // Comparing field by field puts the field's name in the failure. The whole width counts,
        // so the bytes behind the end of a text must agree as well.
        EXPECT_EQ(0, std::memcmp(ours.data() + f.offset, py.data() + f.offset, f.size)) << f.name;
    }
}

TEST(UserRecord, PackedFieldsAndRules)
{
    UserRecord r;
    r.setDepartment1(300);
    // 300 is 256 + 44: the low byte goes to 129 and the upper two bits, 1, to the top of byte 131.
    EXPECT_EQ(r.u8(129), 44);
    EXPECT_EQ(r.u8(131) >> 6, 1);
    EXPECT_EQ(r.department1(), 300);
    // 1023 sets all ten bits of the second department. Writing it and the gender must leave the
    // first department at 300.
    r.setDepartment2(1023);
    r.setGender(1);
    EXPECT_EQ(r.department1(), 300);
    EXPECT_EQ(r.department2(), 1023);
    EXPECT_EQ(r.gender(), 1);

    // Each month counts as 31 days: 2026-03-02 gives 24315 * 31 - 29 = 753736. Such stamps sort by
    // date, but a difference across months is not a true number of days.
    EXPECT_EQ(UserRecord::stampDay(2026, 3, 2), uint32_t((2026 * 12 + 3) * 31 + 2 - 31));

    // An older record carries only the 16-bit PIN.
    UserRecord old;
    old.setU16(UserRecord::Pin16, 1234);
    // The 32-bit PIN is still 0 here, so the rule takes over 1234; the full PIN in the next case
    // must survive the same call.
    old.applyPinRule();
    EXPECT_EQ(old.pin(), 1234u);
    UserRecord whole;
    whole.setPin(99999999);
    whole.applyPinRule();
    EXPECT_EQ(whole.pin(), 99999999u);

    // A text longer than its field keeps one less than the field's width.
    UserRecord t;
    t.setText(UserRecord::Name, UserRecord::NameChars, QString(40, u'x'));
    EXPECT_EQ(t.text(UserRecord::Name, UserRecord::NameChars), QString(31, u'x'));
    // Relay still 0 shows that the cut name did not spill into it.
    EXPECT_EQ(t.u8(UserRecord::Relay), 0);

    const UserRecord d = UserRecord::defaultRecord();
    EXPECT_EQ(d.u16(UserRecord::EndYear), 2079);
    EXPECT_EQ(d.u8(UserRecord::EndMonth), 12);
    EXPECT_EQ(d.u8(UserRecord::EndDay), 31);
    EXPECT_EQ(d.u8(UserRecord::EndYear2), 0);
    EXPECT_EQ(d.u16(UserRecord::BeginYear), 2020);
    EXPECT_EQ(d.u8(UserRecord::BeginMonth), 2);
    EXPECT_EQ(d.u8(UserRecord::BeginDay), 5);
    EXPECT_EQ(d.u16(UserRecord::BirthYear), 2000);
}
