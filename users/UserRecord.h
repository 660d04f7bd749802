#pragma once
// One card holder: the 576-byte record of the users file, the same bytes every caller keeps.
// Fields are read and written at their offsets through little-endian accessors; reserved
// bytes travel untouched.
#include "platform/Bytes.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class UserRecord {
public:
    static constexpr size_t kSize = 576;
    static constexpr size_t kOldSize = 328;     // records of the older 8-bit users file
    static constexpr int kFileRecords = 50000;  // the users file always holds this many
    static constexpr uint16_t kNoCard = 65535;  // card code or site code of a user without a card

    // Offsets of the fields.
    enum Offset : size_t {
        Pin16 = 0,
        CardCode = 2,
        Access = 5,
        DoorGroup = 6,
        EndYear2 = 7,
        EndMonth = 8,
        EndDay = 9,
        TimeZone = 10,
        Level = 11,
        SiteCode = 12,
        EndYear = 14,
        EmployeeNo = 16,
        Name = 56,
        Relay = 120,
        Department2Low = 121,
        CardHigh = 124,
        AntiPassback = 128,
        Department1Low = 129,
        DutyGroup = 130,
        GenderBits = 131,
        StampDay = 132,
        StampTime = 136,
        BeginYear = 140,
        BeginMonth = 142,
        BeginDay = 143,
        BirthYear = 144,
        BirthMonth = 146,
        BirthDay = 147,
        Citizen = 164,
        Alias = 204,
        Tel1 = 244,
        Tel2 = 284,
        Email = 324,
        PostalAddress = 404,
        Pin32 = 524,
        CarPlate = 544,
    };
    // Widths of the text fields in characters (a stored text keeps one less).
    enum TextWidth : size_t {
        EmployeeNoChars = 20,
        NameChars = 32,
        CitizenChars = 20,
        AliasChars = 20,
        TelChars = 20,
        EmailChars = 40,
        PostalAddressChars = 60,
        CarPlateChars = 16,
    };
    // One field of the layout: where it is and how wide (bytes).
    struct Field {
        const char* name;
        size_t offset;
        size_t size;
    };
    // Every byte of the record in order, reserved spans included.
    static const std::vector<Field>& layout();

    UserRecord() = default;
    explicit UserRecord(const uint8_t* bytes);
    explicit UserRecord(const std::array<uint8_t, kSize>& bytes) : m_b(bytes) {}

    // All zero but end date 2079-12-31, begin 2020-02-05 and birthday 2000-01-01.
    static UserRecord defaultRecord();
    // All zero but end date 2099-01-01, begin and birthday 2000-01-01 (the editor's blank user).
    static UserRecord blankRecord();

    uint8_t* data() { return m_b.data(); }
    const uint8_t* data() const { return m_b.data(); }
    bool operator==(const UserRecord& o) const { return m_b == o.m_b; }

    uint8_t u8(size_t off) const { return m_b[off]; }
    void setU8(size_t off, uint8_t v) { m_b[off] = v; }
    uint16_t u16(size_t off) const { return rec::le16(m_b.data(), off); }
    void setU16(size_t off, uint16_t v) { rec::putLe16(m_b.data(), off, v); }
    uint32_t u32(size_t off) const { return rec::le32(m_b.data(), off); }
    void setU32(size_t off, uint32_t v) { rec::putLe32(m_b.data(), off, v); }

    QString text(size_t off, size_t chars) const;
    // Cut to chars - 1 characters, the rest of the field zero.
    void setText(size_t off, size_t chars, const QString& s);

    QString employeeNo() const { return text(EmployeeNo, EmployeeNoChars); }
    QString name() const { return text(Name, NameChars); }
    QString citizen() const { return text(Citizen, CitizenChars); }
    QString alias() const { return text(Alias, AliasChars); }
    QString postalAddress() const { return text(PostalAddress, PostalAddressChars); }
    QString carPlate() const { return text(CarPlate, CarPlateChars); }

    int endYear() const { return u16(EndYear); }
    int endMonth() const { return m_b[EndMonth]; }
    int endDay() const { return m_b[EndDay]; }
    int beginYear() const { return u16(BeginYear); }
    int beginMonth() const { return m_b[BeginMonth]; }
    int beginDay() const { return m_b[BeginDay]; }
    int birthYear() const { return u16(BirthYear); }
    int birthMonth() const { return m_b[BirthMonth]; }
    int birthDay() const { return m_b[BirthDay]; }
    int dutyGroup() const { return m_b[DutyGroup]; }

    uint16_t cardCode() const { return u16(CardCode); }
    uint16_t siteCode() const { return u16(SiteCode); }
    uint32_t cardHigh() const { return u32(CardHigh); }
    // (bits 32-63) << 32 | site << 16 | card.
    uint64_t card64() const;
    void setCard64(uint64_t v);
    bool hasCard() const { return cardCode() != kNoCard && siteCode() != kNoCard; }

    int accessMode() const { return m_b[Access] >> 6; }
    void setAccessMode(int mode) { m_b[Access] = uint8_t((m_b[Access] & 0x3F) | ((mode & 3) << 6)); }
    int department1() const { return m_b[Department1Low] | (((m_b[GenderBits] >> 6) & 3) << 8); }
    int department2() const { return m_b[Department2Low] | (((m_b[GenderBits] >> 4) & 3) << 8); }
    void setDepartment1(int d);
    void setDepartment2(int d);
    int gender() const { return m_b[GenderBits] & 3; }
    void setGender(int g) { m_b[GenderBits] = uint8_t((m_b[GenderBits] & ~3) | (g & 3)); }

    uint32_t pin() const { return u32(Pin32); }
    void setPin(uint32_t pin);
    // Older records carry only the 16-bit PIN: when the halves disagree the 16-bit one holds.
    void applyPinRule();

    void setEndDate(int y, int m, int d);
    void setBeginDate(int y, int m, int d);
    void setBirthday(int y, int m, int d);
    // The edit stamp of a moment: day part (y * 12 + m) * 31 + d - 31, time part in seconds.
    static uint32_t stampDay(int y, int m, int d) { return uint32_t((y * 12 + m) * 31 + d - 31); }
    void setStamp(int y, int m, int d, int h, int min, int s);

private:
    std::array<uint8_t, kSize> m_b{};
};
// Fills a 576-byte record from an older 328-byte one; old texts are in codePage.
void ConvertUserRecord(const uint8_t* old, UserRecord& out, int codePage);

static_assert(UserRecord::kSize == 576);
static_assert(UserRecord::CarPlate + UserRecord::CarPlateChars * 2 == UserRecord::kSize);
static_assert(UserRecord::Pin32 == UserRecord::PostalAddress + UserRecord::PostalAddressChars * 2);
static_assert(UserRecord::Name == UserRecord::EmployeeNo + UserRecord::EmployeeNoChars * 2);
static_assert(UserRecord::Relay == UserRecord::Name + UserRecord::NameChars * 2);
static_assert(UserRecord::Citizen + 4 * 40 + 80 + 120 == UserRecord::Pin32);
