/*
 * Reads and writes the fields of a user record held as one block of 576 bytes, so a record can be
 * stored, sent or compared as raw bytes. Some values are spread over several places: the card
 * number over three fields, each department over its own byte and two bits of a shared one, and
 * the PIN kept whole and as its low half. The setters of such values write all their parts
 * together. ConvertUserRecord fills the same layout from the older, shorter record by moving its
 * binary spans and widening its texts.
 */
#include "users/UserRecord.h"

#include "users/LegacyText.h"

#include <cstring>
#include <string>

// The caller must hand over at least 576 readable bytes, as no length is checked. They are copied,
// so the source may go away afterwards.
UserRecord::UserRecord(const uint8_t* bytes) { std::memcpy(m_b.data(), bytes, kSize); }

const std::vector<UserRecord::Field>& UserRecord::layout()
{
    // Each entry starts where the one before ends: employee_no at 16 is 40 bytes wide, so name
    // starts at 56. A field carved out of a reserved span must shorten that span by as much.
    static const std::vector<Field> fields = {
        {"pin16", Pin16, 2},
        {"card_code", CardCode, 2},
        {"reserved4", 4, 1},
        {"access", Access, 1},
        {"door_group", DoorGroup, 1},
        {"end_year2", EndYear2, 1},
        {"end_month", EndMonth, 1},
        {"end_day", EndDay, 1},
        {"time_zone", TimeZone, 1},
        {"level", Level, 1},
        {"site_code", SiteCode, 2},
        {"end_year", EndYear, 2},
        {"employee_no", EmployeeNo, 40},
        {"name", Name, 64},
        {"relay", Relay, 1},
        {"dep2_low", Department2Low, 1},
        {"reserved122", 122, 2},
        {"card_high", CardHigh, 4},
        {"anti_passback", AntiPassback, 1},
        {"dep1_low", Department1Low, 1},
        {"duty_group", DutyGroup, 1},
        {"gender_bits", GenderBits, 1},
        {"stamp_day", StampDay, 4},
        {"stamp_time", StampTime, 4},
        {"begin_year", BeginYear, 2},
        {"begin_month", BeginMonth, 1},
        {"begin_day", BeginDay, 1},
        {"birth_year", BirthYear, 2},
        {"birth_month", BirthMonth, 1},
        {"birth_day", BirthDay, 1},
        {"reserved148", 148, 16},
        {"citizen", Citizen, 40},
        {"alias", Alias, 40},
        {"tel1", Tel1, 40},
        {"tel2", Tel2, 40},
        {"email", Email, 80},
        {"postal_address", PostalAddress, 120},
        {"pin32", Pin32, 4},
        {"reserved528", 528, 16},
        {"car_plate", CarPlate, 32},
    };
    return fields;
}

UserRecord UserRecord::defaultRecord()
{
    UserRecord r;
    r.setEndDate(2079, 12, 31);
    r.setBeginDate(2020, 2, 5);
    r.setBirthday(2000, 1, 1);
    return r;
}

UserRecord UserRecord::blankRecord()
{
    UserRecord r;
    r.setEndDate(2099, 1, 1);
    r.setBeginDate(2000, 1, 1);
    r.setBirthday(2000, 1, 1);
    return r;
}

QString UserRecord::text(size_t off, size_t chars) const
{
    const std::u16string s = rec::utf16Field(m_b.data(), off, chars);
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

void UserRecord::setText(size_t off, size_t chars, const QString& s)
{
    rec::putUtf16Field(m_b.data(), off, chars,
                       std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())));
}

// Each part is widened before its shift; a 16-bit site code would otherwise become a signed int
// and could spill its sign into bits 32-63. Site 2 and card 5 give 131077.
uint64_t UserRecord::card64() const { return (uint64_t(cardHigh()) << 32) | (uint32_t(siteCode()) << 16) | cardCode(); }

void UserRecord::setCard64(uint64_t v)
{
    setU16(CardCode, uint16_t(v));
    setU16(SiteCode, uint16_t(v >> 16));
    setU32(CardHigh, uint32_t(v >> 32));
}

// A department number has ten bits: 300 (0x12C) stores 0x2C in its own byte and 1 in bits 6-7 of
// the shared byte. The 0x3F mask keeps department 2 and the gender there. Numbers above 1023 lose
// their higher bits.
void UserRecord::setDepartment1(int d)
{
    m_b[Department1Low] = uint8_t(d);
    m_b[GenderBits] = uint8_t((m_b[GenderBits] & 0x3F) | (((d >> 8) & 3) << 6));
}

void UserRecord::setDepartment2(int d)
{
    m_b[Department2Low] = uint8_t(d);
    // The 0xCF mask clears bits 4-5 alone, so department 1 and the gender stay.
    m_b[GenderBits] = uint8_t((m_b[GenderBits] & 0xCF) | (((d >> 8) & 3) << 4));
}

void UserRecord::setPin(uint32_t pin)
{
    setU32(Pin32, pin);
    // The cast keeps the low half: PIN 123456 is stored here as 57920.
    setU16(Pin16, uint16_t(pin));
}

void UserRecord::applyPinRule()
{
    // Whole 123456 with low half 57920 agrees and stays; whole 0 with low half 1234 becomes 1234.
    if (u16(Pin16) != uint16_t(pin()))
        setU32(Pin32, u16(Pin16));
}

void UserRecord::setEndDate(int y, int m, int d)
{
    // EndYear2 is a separate byte that this setter leaves alone.
    setU16(EndYear, uint16_t(y));
    m_b[EndMonth] = uint8_t(m);
    m_b[EndDay] = uint8_t(d);
}

void UserRecord::setBeginDate(int y, int m, int d)
{
    setU16(BeginYear, uint16_t(y));
    m_b[BeginMonth] = uint8_t(m);
    m_b[BeginDay] = uint8_t(d);
}

void UserRecord::setBirthday(int y, int m, int d)
{
    setU16(BirthYear, uint16_t(y));
    m_b[BirthMonth] = uint8_t(m);
    m_b[BirthDay] = uint8_t(d);
}

void UserRecord::setStamp(int y, int m, int d, int h, int min, int s)
{
    setU32(StampDay, stampDay(y, m, d));
    // Seconds since midnight: 13:05:10 gives 47110.
    setU32(StampTime, uint32_t(h * 3600 + min * 60 + s));
}

namespace {

QString oldText(const uint8_t* old, size_t off, size_t width, int codePage)
{
    return legacyText(old + off, width, codePage);
}

}  // namespace

void ConvertUserRecord(const uint8_t* old, UserRecord& r, int codePage)
{
    // The record is zeroed first, so bytes that no copy below reaches hold 0. For the same reason
    // old must not point into r.
    r = UserRecord();
    uint8_t* n = r.data();
    auto copy = [&](size_t from, size_t to, size_t len) { std::memcpy(n + to, old + from, len); };
    copy(0, 0, 4);    // PIN low half, card code
    copy(4, 4, 8);    // bytes 4 to 11
    copy(12, 12, 4);  // site code, end year
    // From here offsets differ by 52: the employee number grew by 20 bytes and the name by 32, so
    // byte 68 lands at 120.
    copy(68, 120, 1);
    copy(69, 121, 1);
    copy(70, 122, 2);
    copy(72, 124, 4);  // card number bits 32-63
    copy(76, 128, 4);
    copy(80, 132, 8);  // edit stamp
    copy(88, 140, 8);  // begin date, birthday
    copy(96, 148, 16);
    // Six more widened texts add 180 bytes, which makes the shift 232. The whole PIN is copied as
    // it stands; applyPinRule settles any disagreement when the file is loaded.
    copy(292, 524, 4);
    copy(296, 528, 16);
    // Old text widths in bytes equal the new widths in characters, because a new character takes
    // two bytes.
    r.setText(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars, oldText(old, 16, 20, codePage));
    r.setText(UserRecord::Name, UserRecord::NameChars, oldText(old, 36, 32, codePage));
    r.setText(UserRecord::Citizen, UserRecord::CitizenChars, oldText(old, 112, 20, codePage));
    r.setText(UserRecord::Alias, UserRecord::AliasChars, oldText(old, 132, 20, codePage));
    r.setText(UserRecord::Tel1, UserRecord::TelChars, oldText(old, 152, 20, codePage));
    r.setText(UserRecord::Tel2, UserRecord::TelChars, oldText(old, 172, 20, codePage));
    r.setText(UserRecord::Email, UserRecord::EmailChars, oldText(old, 192, 40, codePage));
    r.setText(UserRecord::PostalAddress, UserRecord::PostalAddressChars, oldText(old, 232, 60, codePage));
    r.setText(UserRecord::CarPlate, UserRecord::CarPlateChars, oldText(old, 312, 16, codePage));
}
