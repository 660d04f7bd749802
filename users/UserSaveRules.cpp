/*
 * Turns an editor form into a user record and stores it, refusing at the first check that fails.
 * The save works on a copy of the caller's record: pack runs its checks before it writes any
 * field, so a refusal leaves the record as it was. Only a packed copy replaces the caller's record
 * and goes to the store. The outcome carries the failed step, its message and the control to
 * focus; pack only returns the message, while save also shows it.
 */
#include "users/UserSaveRules.h"

#include "users/UserStore.h"

#include "core/ui/FieldRefusal.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "res/Resources.h"

namespace {

QString dataRangeText()
{
    const QString s = res::str(10014);
    return s.isEmpty() ? QStringLiteral("Data can't be NULL or out of range") : s;
}

// An unsigned decimal text: false when it is not one (or too large for 64 bits).
bool parseUnsigned(const QString& text, uint64_t& out)
{
    bool ok = false;
    out = text.trimmed().toULongLong(&ok);
    if (!ok)
        out = 0;
    // Blank text passes as 0, so an empty PIN box means PIN 0. Text such as "12a" fails and leaves
    // out at 0, which callers that ignore the result rely on.
    return ok || text.trimmed().isEmpty();
}

}  // namespace

namespace UserSaveRules {

QString cutName(const QString& name)
{
    // 31 characters fill the 32-character field less its end mark. Cutting before trimming also
    // removes blanks that the cut leaves at the end.
    QString n = name.left(31);
    while (!n.isEmpty() && (n.back() == u' ' || n.back() == u'\t'))
        n.chop(1);
    return n;
}

SaveOutcome pack(const SaveContext& ctx, int address, const CardForm& f, UserStore& store, UserRecord& r, int year,
                 int month, int day, int hour, int minute, int second)
{
    SaveOutcome out;
    if (ctx.operatorLevel < ctx.requiredEditLevel)
        return {SaveOutcome::NoRight, QStringLiteral("The Operator without edit priority !"), 0};
    // Tested before the capacity, so a restricted operator gets this message even for an address
    // beyond both limits. A negative address falls through to the next check.
    if (ctx.restrictedUnder200 && address >= 200)
        return {SaveOutcome::Range200, QStringLiteral("The User Range must under 200, please !"), 0};
    // Valid addresses run from 0 to capacity - 1; a capacity of 0 refuses them all.
    if (address < 0 || address >= ctx.capacity)
        return {SaveOutcome::Range, QStringLiteral("The User Range must under %1, please !").arg(ctx.capacity), 0};
    uint64_t pin = 0;
    if (!parseUnsigned(f.pinText, pin) || pin > 99'999'999)
        return {SaveOutcome::Pin,
                dlg::refusalText(QStringLiteral("PIN"), dlg::integerTakes(0, 99'999'999), dataRangeText()), 1331};

    // The byte is built from zero, with the mode in bits 6-7 and the flags below. Mode 2 with
    // guard and changeable gives 0x80 + 0x20 + 0x01 = 0xA1.
    uint8_t access = uint8_t((f.modeIndex & 3) << 6);
    access |= f.guard ? 0x20 : 0;
    access |= f.justFingerprint ? 0x10 : 0;
    access |= f.justCardControl ? 0x08 : 0;
    access |= f.dateLimits ? 0x04 : 0;
    access |= f.changeable ? 0x01 : 0;

    uint64_t cardNumber = 0;
    parseUnsigned(f.cardText, cardNumber);
    uint16_t card = 0, site = 0;
    // With abaNum one number holds both halves: 131077 gives card 5 and site 2. Otherwise each box
    // gives its own 16 bits.
    if (ctx.abaNum) {
        card = uint16_t(cardNumber);
        site = uint16_t(cardNumber >> 16);
    } else {
        card = uint16_t(cardNumber);
        uint64_t s = 0;
        parseUnsigned(f.siteText, s);
        site = uint16_t(s);
        // Only the two-box form demands a card, and only for a mode other than 0. Unreadable card
        // text has become 0 by now and is refused here too.
        if ((access >> 6) != 0 && card == 0)
            return {SaveOutcome::NoCard,
                    dlg::refusalText(QStringLiteral("Card Code"),
                                     QStringLiteral("Please enter a card code from 1 to 65535: a user whose access "
                                                    "mode is not 0 needs a card."),
                                     QStringLiteral("(*)") + dataRangeText()),
                    1095};
    }
    // The probe carries the very number stored below, bits 32-63 zero, so the search compares like
    // with like. The user's own address is skipped, which lets a user be saved again with the same
    // card.
    UserRecord probe;
    probe.setCard64((uint32_t(site) << 16) | card);
    const int other = store.FindUserByTag(address, probe);
    if (other != -1 && other != address)
        return {SaveOutcome::SameCard, QStringLiteral("Same Card UID with %1").arg(other), 0};

    // Every check has passed by here; writing any field earlier would change the record on a
    // refusal.
    r.setU8(UserRecord::Access, access);
    r.setU8(UserRecord::AntiPassback, f.antiPassback ? 1 : 0);
    r.setPin(uint32_t(pin));
    r.setCard64((uint32_t(site) << 16) | card);
    r.setStamp(year, month, day, hour, minute, second);
    // A choice of -1 leaves the stored value alone, here and for the other boxes below.
    if (f.zone >= 0)
        r.setU8(UserRecord::TimeZone, uint8_t(f.zone));
    if (f.doorGroup >= 0)
        r.setU8(UserRecord::DoorGroup, uint8_t(f.doorGroup));
    if (f.level >= 0)
        r.setU8(UserRecord::Level, uint8_t(f.level));
    if (f.department1 >= 0)
        r.setDepartment1(f.department1);
    if (f.department2 >= 0)
        r.setDepartment2(f.department2);
    // Duty groups end at 49: a choice of 60 is stored as 49, and with nothing chosen a stored
    // value of 50 or more is lowered as well.
    if (f.duty >= 0)
        r.setU8(UserRecord::DutyGroup, uint8_t(std::min(f.duty, 49)));
    else if (r.u8(UserRecord::DutyGroup) >= 50)
        r.setU8(UserRecord::DutyGroup, 49);
    r.setEndDate(f.endYear, f.endMonth, f.endDay);
    r.setBeginDate(f.beginYear, f.beginMonth, f.beginDay);
    r.setBirthday(f.birthYear, f.birthMonth, f.birthDay);
    r.setText(UserRecord::Name, UserRecord::NameChars, cutName(f.name));
    // These limits are tighter than the fields, which could keep one character less than their
    // width: 18 of 19 for the alias, 13 of 15 for the car plate.
    r.setText(UserRecord::Alias, UserRecord::AliasChars, f.alias.left(18));
    r.setText(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars, f.employeeNo.left(18));
    r.setText(UserRecord::Citizen, UserRecord::CitizenChars, f.citizen.left(18));
    r.setText(UserRecord::CarPlate, UserRecord::CarPlateChars, f.carPlate.left(13));
    r.setText(UserRecord::Tel1, UserRecord::TelChars, f.tel1.left(17));
    r.setText(UserRecord::Tel2, UserRecord::TelChars, f.tel2.left(17));
    r.setText(UserRecord::Email, UserRecord::EmailChars, f.email.left(37));
    r.setText(UserRecord::PostalAddress, UserRecord::PostalAddressChars, f.postalAddress.left(57));
    if (f.gender >= 0)
        r.setGender(f.gender);
    return out;
}

SaveOutcome save(const SaveContext& ctx, int address, const CardForm& form, UserStore& store, UserRecord& record)
{
    const platform::LocalTime now = platform::Clock::current().now();
    // The copy starts from the caller's record, so boxes left at -1 and bytes the form does not
    // cover keep their values.
    UserRecord packed = record;
    SaveOutcome out =
        pack(ctx, address, form, store, packed, now.year, now.month, now.day, now.hour, now.minute, now.second);
    if (out.step == SaveOutcome::Saved) {
        // Assigned before storing because the store may correct the record it is given, such as
        // the birthday in database mode, and the caller should see that. If storing fails, the
        // caller's record already holds the packed form.
        record = packed;
        if (!store.SaveUserRecord(address, record))
            out.step = SaveOutcome::StoreFailed;
    }
    if (!out.message.isEmpty())
        platform::AfxMessageBox(out.message, platform::MB_ICONERROR);
    return out;
}

}  // namespace UserSaveRules
