// The save rules of the user editor: each refusal with its text, then the packing.
#include "users/UserSaveRules.h"
#include "users/UserStore.h"

#include "res/Resources.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Checks UserSaveRules::pack, which either refuses a form with a step, a message and a focus or
// writes it into the record. Fixture gives each test a store in its own temporary directory; dir
// must stay declared before store, because config() reads it while store is being built, and
// ConvertUserFile() runs before the first save. Each refusal case starts from validForm() and
// spoils one thing. The local pack() fixes the time, so the stamp in the record can be checked
// exactly.
struct Fixture {
    TempDir dir;
    UserStore store;
    Fixture() : store(config()) { store.ConvertUserFile(); }
    UserStoreConfig config() const
    {
        UserStoreConfig c;
        c.capacity = 50000;
        c.usersFile = QString::fromStdString((dir / "Default.usr").string());
        return c;
    }
};

// Mode 1 makes a card necessary, so site and card are filled in; without them the form would be
// refused at the card check.
CardForm validForm()
{
    CardForm f;
    f.modeIndex = 1;
    f.pinText = "1234";
    f.siteText = "1";
    f.cardText = "57920";
    f.name = "Ann";
    return f;
}

SaveOutcome pack(const SaveContext& ctx, int address, const CardForm& f, UserStore& s, UserRecord& r)
{
    return UserSaveRules::pack(ctx, address, f, s, r, 2026, 3, 2, 10, 5, 7);
}

}  // namespace

TEST(UserSaveRules, RefusalsInTheirOrder)
{
    Fixture fx;
    // User 12 holds site 7, card 100, stored as 7 * 65536 + 100 = 458852. It must be saved before
    // the cases run, or nothing would clash.
    UserRecord holder = UserRecord::defaultRecord();
    holder.setCard64((7u << 16) | 100);
    ASSERT_EQ(fx.store.SaveUserRecord(12, holder), 1);
    // The refusal names the field and what it takes after the system's own text.
    const QString pinRange = res::str(10014) + "\nPIN: Please enter an integer between 0 and 99999999.";
    const QString cardRange = "(*)" + res::str(10014) +
                              "\nCard Code: Please enter a card code from 1 to 65535: a user whose access mode is not "
                              "0 needs a card.";
    struct Case {
        const char* what;
        SaveContext ctx;
        int address;
        CardForm form;
        SaveOutcome::Step step;
        QString message;
        int focus;
    };
    SaveContext ok;
    ok.capacity = 50000;
    SaveContext noRight = ok;
    // Level 5 is below the required 10. The other contexts leave both levels at their defaults,
    // which pass.
    noRight.operatorLevel = 5;
    noRight.requiredEditLevel = 10;
    SaveContext restricted = ok;
    restricted.restrictedUnder200 = true;
    SaveContext small = ok;
    // The limit itself is out of range: with capacity 300, address 300 is refused. The limit of
    // 200 is tried at 199, which passes, and at 250.
    small.capacity = 300;
    // Nine digits, one more than the largest PIN of 99999999.
    CardForm bigPin = validForm();
    bigPin.pinText = "123456789";
    CardForm badPin = validForm();
    badPin.pinText = "12ab";
    CardForm noCard = validForm();
    noCard.cardText = "0";
    // This form is used twice: from address 30 it clashes with user 12, from address 12 it is that
    // user's own card and passes.
    CardForm held = validForm();
    held.siteText = "7";
    held.cardText = "100";
    // Card 0 is allowed once the mode is 0, so this differs from the refused form in the mode
    // alone.
    CardForm invalidNoCard = noCard;
    invalidNoCard.modeIndex = 0;
    const Case cases[] = {
        {"no right", noRight, 30, validForm(), SaveOutcome::NoRight, "The Operator without edit priority !", 0},
        {"restricted", restricted, 250, validForm(), SaveOutcome::Range200, "The User Range must under 200, please !", 0},
        {"capacity", small, 300, validForm(), SaveOutcome::Range, "The User Range must under 300, please !", 0},
        {"big pin", ok, 30, bigPin, SaveOutcome::Pin, pinRange, 1331},
        {"bad pin", ok, 30, badPin, SaveOutcome::Pin, pinRange, 1331},
        {"no card", ok, 30, noCard, SaveOutcome::NoCard, cardRange, 1095},
        {"held", ok, 30, held, SaveOutcome::SameCard, "Same Card UID with 12", 0},
        {"held, own", ok, 12, held, SaveOutcome::Saved, "", 0},
        {"invalid mode needs no card", ok, 30, invalidNoCard, SaveOutcome::Saved, "", 0},
        {"restricted under 200", restricted, 199, validForm(), SaveOutcome::Saved, "", 0},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so that a form saved earlier cannot hide a change made by
        // a refused one.
        UserRecord r = UserRecord::defaultRecord();
        const UserRecord before = r;
        const SaveOutcome out = pack(c.ctx, c.address, c.form, fx.store, r);
        EXPECT_EQ(out.step, c.step) << c.what;
        EXPECT_EQ(out.message, c.message) << c.what;
        EXPECT_EQ(out.focus, c.focus) << c.what;
        if (out.step != SaveOutcome::Saved) {
            EXPECT_EQ(r, before) << c.what << ": a refused save changes nothing";
        }
    }
}

TEST(UserSaveRules, PackingTakesTheFormIntoTheRecord)
{
    Fixture fx;
    SaveContext ctx;
    ctx.capacity = 50000;
    UserRecord r = UserRecord::defaultRecord();
    // The form does not carry this value; 9 must come through the save unchanged.
    r.setU8(UserRecord::Relay, 9);
    r.setU8(UserRecord::TimeZone, 70);   // shown as nothing: kept
    // The second department and the gender must survive although the first department, which is
    // also packed into bits, is written by the save.
    r.setDepartment2(700);
    r.setGender(3);
    r.setU8(UserRecord::DutyGroup, 60);
    CardForm f = validForm();
    f.modeIndex = 3;
    f.guard = f.dateLimits = f.changeable = f.antiPassback = true;
    f.pinText = "99999999";
    f.department1 = 300;
    f.level = 12;
    f.doorGroup = 255;
    // The name is cut to 31 characters, so the blanks at the end are already gone with the cut.
    f.name = QString(35, u'n') + "     \t ";
    f.email = QString(45, u'e');
    f.postalAddress = QString(70, u'p');
    f.carPlate = "ABCDEFGHIJKLMNOP";
    f.endYear = 2031, f.endMonth = 5, f.endDay = 6;
    ASSERT_EQ(pack(ctx, 30, f, fx.store, r).step, SaveOutcome::Saved);
    // Mode 3 << 6 is 0xC0, dateLimits is 0x04, and guard and changeable account for 0x20 and 0x01:
    // 0xE5 together. Anti-passback has a byte of its own.
    EXPECT_EQ(r.u8(UserRecord::Access), 0xC0 | 0x20 | 0x04 | 0x01);
    EXPECT_EQ(r.u8(UserRecord::AntiPassback), 1);
    EXPECT_EQ(r.pin(), 99999999u);
    // 99999999 is 0x5F5E0FF, so the 16-bit field holds 0xE0FF, the low half of the PIN.
    EXPECT_EQ(r.u16(UserRecord::Pin16), uint16_t(99999999));
    EXPECT_EQ(r.card64(), (1u << 16) | 57920u);
    EXPECT_EQ(r.u8(129), 44);
    EXPECT_EQ(r.u8(131) >> 6, 1);
    EXPECT_EQ(r.department2(), 700);
    EXPECT_EQ(r.gender(), 3);
    EXPECT_EQ(r.u8(UserRecord::TimeZone), 70);
    EXPECT_EQ(r.u8(UserRecord::Level), 12);
    EXPECT_EQ(r.u8(UserRecord::DoorGroup), 255);
    // Unlike the time zone, the 60 set above does not survive: the save leaves 49.
    EXPECT_EQ(r.u8(UserRecord::DutyGroup), 49);
    EXPECT_EQ(r.text(UserRecord::Name, UserRecord::NameChars), QString(31, u'n'));
    EXPECT_EQ(r.u8(UserRecord::Relay), 9);
    // The limits differ by field: 45 characters of email become 37, 70 of address 57 and 16 of car
    // plate 13.
    EXPECT_EQ(r.text(UserRecord::Email, UserRecord::EmailChars), QString(37, u'e'));
    EXPECT_EQ(r.text(UserRecord::PostalAddress, UserRecord::PostalAddressChars), QString(57, u'p'));
    EXPECT_EQ(r.text(UserRecord::CarPlate, UserRecord::CarPlateChars), "ABCDEFGHIJKLM");
    EXPECT_EQ(r.u16(UserRecord::EndYear), 2031);
    EXPECT_EQ(r.u32(UserRecord::StampDay), UserRecord::stampDay(2026, 3, 2));
    // Seconds since midnight, 36307 for 10:05:07.
    EXPECT_EQ(r.u32(UserRecord::StampTime), uint32_t(10 * 3600 + 5 * 60 + 7));
    // A name of 40 characters ending in blanks within the first 31 loses them.
    EXPECT_EQ(UserSaveRules::cutName(QString(28, u'a') + "   bbbbbbbb"), QString(28, u'a'));

    // With one whole number for the card: 65537 is site 1, card 1.
    ctx.abaNum = true;
    f.cardText = "65537";
    // Must have no effect: the site comes from the upper half of the card number, 65537 = 1 *
    // 65536 + 1.
    f.siteText = "999";
    ASSERT_EQ(pack(ctx, 31, f, fx.store, r).step, SaveOutcome::Saved);
    EXPECT_EQ(r.siteCode(), 1);
    EXPECT_EQ(r.cardCode(), 1);
}
