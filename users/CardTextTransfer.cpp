#include "users/CardTextTransfer.h"

#include "users/DepartmentStore.h"
#include "users/UserBatch.h"

#include "core/CStdioFileEx.h"
#include "core/SettingsKeys.h"
#include "core/contracts/AccessServices.h"
#include "core/contracts/AttendanceTables.h"

#include "platform/CodePage.h"
#include "platform/StoreFile.h"

#include <QDate>
#include <QFile>

namespace {

uint32_t cardKey(uint16_t site, uint16_t card) { return (uint32_t(site) << 16) | card; }

// The date, or the default when a part is 0 or the date cannot exist.
cardtext::Date orDefault(const cardtext::Date& d, cardtext::Date def)
{
    if (d.year <= 0 || d.month <= 0 || d.day <= 0 || !QDate(d.year, d.month, d.day).isValid())
        return def;
    return d;
}

}  // namespace

CardTextTransfer::ImportRange CardTextTransfer::ImportRange::fromProfile()
{
    ImportRange r;
    r.start = settings::kCardImportStart.getOr(1);
    r.end = settings::kCardImportEnd.getOr(888);
    r.download = settings::kCardImportDownload.get() != 0;
    return r;
}

CardTextTransfer::ExportRange CardTextTransfer::ExportRange::fromProfile()
{
    ExportRange r;
    r.start = settings::kCardImportStart.get();
    r.end = settings::kCardImportEnd.get();
    r.nullCard = settings::kNullCard.get() == 1;
    r.invalidCard = settings::kInvalidCard.get() == 1;
    return r;
}

CardTextTransfer::CardTextTransfer(UserStore store, DepartmentNames& first, DepartmentNames& second, QStringList& duty,
                                   Hooks hooks)
    : m_store(std::move(store)), m_first(first), m_second(second), m_duty(duty), m_hooks(std::move(hooks))
{
    while (m_duty.size() < 50)
        m_duty << QString();
}

bool CardTextTransfer::exportFile(const QString& path, const cardtext::Format& format, const ExportRange& range)
{
    const cardtext::Names names{&m_first, &m_second, &m_duty};
    QString text = format.headerLine();
    const bool doorLines = format.hasKind(cardtext::DoorGroup);
    // The users that exist: the range ends below the capacity.
    const int first = std::max(range.start, 0), last = std::min(range.end, m_store.capacity() - 1);
    // One pass over the store (one read or one query); an address that cannot be read gives the
    // default record, never the one before.
    if (last >= first)
        m_store.LoadUserRange(first, last - first + 1, [&](int a, int, const UserRecord& r) {
            if (range.nullCard && r.text(UserRecord::Name, UserRecord::NameChars).isEmpty())
                return;
            if (range.invalidCard && r.accessMode() == 0)
                return;
            text += format.recordLine(a, r, names);
            if (doorLines && r.u8(UserRecord::DoorGroup) == 255) {
                const UserDoorGroupSet set = m_hooks.doorSets ? m_hooks.doorSets->loadDoorSet(a) : UserDoorGroupSet{};
                for (const QString& line : cardtext::Format::doorSetLines(set))
                    text += line;
            }
        });
    // The locale's ANSI code page, written beside the file and renamed into place.
    std::string bytes;
    platform::fromUtf16(platform::CP_ACP, {reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())},
                        bytes);
    int error = 0;
    if (!platform::storefile::replace(path, QByteArray(bytes.data(), qsizetype(bytes.size())), &error)) {
        if (m_hooks.report)
            m_hooks.report(QStringLiteral("Cannot create file %1 !").arg(path));
        return false;
    }
    return true;
}

int CardTextTransfer::departmentNumber(DepartmentNames& list, const QString& name, const char* prefix, NameList which)
{
    const QString cut = name.left(DepartmentNames::kMaxChars);
    for (int i = 0; i < DepartmentNames::kSlots; ++i)
        if (list.name(i) == cut)
            return i;
    // An empty slot, or one that still holds its default name.
    const nameslots::IsFree free = [prefix](int i, const QString& have) {
        return have.isEmpty() || have.startsWith(QString::asprintf("%s%02d", prefix, i));
    };
    if (m_hooks.departments) {
        // Chosen from the names as stored now and stored at once, before any user points at it.
        const std::optional<int> slot =
            m_hooks.departments->ClaimDepartment(which == FirstList ? 1 : 2, cut, free, list);
        if (!slot) {
            m_namesFailed = true;
            return 0;
        }
        if (*slot == nameslots::kNoFreeSlot)
            return 0;
        (which == FirstList ? m_firstChanged : m_secondChanged) = true;
        return *slot;
    }
    for (int i = 0; i < DepartmentNames::kSlots; ++i) {
        if (free(i, list.name(i))) {
            list.setName(i, cut);
            (which == FirstList ? m_firstChanged : m_secondChanged) = true;
            return i;
        }
    }
    return 0;
}

int CardTextTransfer::dutyNumber(const QString& name)
{
    const QString cut = name.left(DepartmentNames::kMaxChars);
    for (int i = 0; i < 50; ++i)
        if (m_duty.at(i) == cut)
            return i;
    const nameslots::IsFree free = [](int i, const QString& have) { return have == QString::asprintf("Duty_%02d", i); };
    if (m_hooks.dutyNames) {
        QStringList stored;
        const std::optional<int> slot = m_hooks.dutyNames->claimDutyName(cut, free, stored);
        if (!slot) {
            m_namesFailed = true;
            return 0;
        }
        for (int i = 0; i < 50 && i < stored.size(); ++i)
            m_duty[i] = stored.at(i);
        if (*slot == nameslots::kNoFreeSlot)
            return 0;
        m_dutyChanged = true;
        return *slot;
    }
    for (int i = 0; i < 50; ++i) {
        if (free(i, m_duty.at(i))) {
            m_duty[i] = cut;
            m_dutyChanged = true;
            return i;
        }
    }
    return 0;
}

void CardTextTransfer::buildIndex(UserBatch& users, int start)
{
    m_indexed = true;
    m_byCard.clear();
    m_empty.clear();
    for (int a = std::max(start, 0); a < m_store.capacity(); ++a) {
        UserRecord r;
        if (users.LoadUserRecord(a, r))
            indexAdd(a, r);
    }
}

bool CardTextTransfer::flush(UserBatch& users, int pending)
{
    // The names went first, each as it was met: a kill between the two then leaves at worst a new
    // name that no user points at yet, never users pointing at slots whose names were not stored.
    if (m_namesFailed) {
        const int waiting = users.waiting();
        if (m_hooks.report)
            m_hooks.report(QStringLiteral("Cannot save %1 imported users !").arg(waiting + pending));
        m_imported -= waiting;
        return false;
    }
    if (users.flush())
        return true;
    if (m_hooks.report)
        m_hooks.report(QStringLiteral("Cannot save %1 imported users !").arg(users.lost()));
    m_imported -= users.lost();
    return false;
}

void CardTextTransfer::indexRemove(int address, const UserRecord& r)
{
    auto it = m_byCard.find(cardKey(r.siteCode(), r.cardCode()));
    if (it != m_byCard.end()) {
        it->second.erase(address);
        if (it->second.empty())
            m_byCard.erase(it);
    }
    m_empty.erase(address);
}

void CardTextTransfer::indexAdd(int address, const UserRecord& r)
{
    m_byCard[cardKey(r.siteCode(), r.cardCode())].insert(address);
    if (r.siteCode() == 0 && r.cardCode() == 0)
        m_empty.insert(address);
}

bool CardTextTransfer::importFile(const QString& path, const cardtext::Format& format, const ImportRange& range)
{
    CStdioFileEx file;
    if (!file.Open(path, CStdioFileEx::modeRead | CStdioFileEx::typeText)) {
        if (m_hooks.report)
            m_hooks.report(QStringLiteral("Cannot open file !"));
        return false;
    }
    return import(file, format, range);
}

bool CardTextTransfer::importBytes(const QString& path, const QByteArray& bytes, const cardtext::Format& format,
                                   const ImportRange& range)
{
    CStdioFileEx file;
    if (!file.OpenInMemory(path, bytes, CStdioFileEx::modeRead | CStdioFileEx::typeText)) {
        if (m_hooks.report)
            m_hooks.report(QStringLiteral("Cannot open file !"));
        return false;
    }
    return import(file, format, range);
}

bool CardTextTransfer::import(CStdioFileEx& file, const cardtext::Format& format, const ImportRange& range)
{
    m_indexed = false;
    m_namesFailed = false;
    // Names are looked up in the lists as stored now, not as the caller read them earlier: a
    // name another station stored since is found, a slot it renamed is not taken for the old name.
    if (m_hooks.departments) {
        DepartmentNames now;
        if (m_hooks.departments->LoadDepartments(1, now) == 1)
            m_first = now;
        if (m_hooks.departments->LoadDepartments(2, now) == 1)
            m_second = now;
    }
    if (m_hooks.dutyNames) {
        const QStringList now = m_hooks.dutyNames->loadDutyNames();
        for (int i = 0; i < 50 && i < now.size(); ++i)
            m_duty[i] = now.at(i);
    }
    // The users from the range's start on, read once (the card index needs them all) and
    // written together at the end.
    UserBatch users(m_store, range.start, m_store.capacity() - std::max(range.start, 0));
    QString line;
    file.ReadString(line);  // the header, whatever it holds
    bool pending = false;   // a line read past the door-set lines waits to be handled
    const int capacity = m_store.capacity();
    while (true) {
        if (!pending) {
            if (!file.ReadString(line) || line.size() < 5)
                break;
        }
        pending = false;
        const cardtext::Line L = format.parseLine(line);

        // The address: read, or the user holding the card, or the first empty one.
        int address = -1;
        bool byCard = false;
        if (L.address) {
            address = *L.address;
        } else {
            if (!m_indexed)
                buildIndex(users, range.start);
            if (L.siteCode) {
                auto it = m_byCard.find(cardKey(*L.siteCode, *L.cardCode));
                if (it != m_byCard.end() && !it->second.empty()) {
                    address = *it->second.begin();
                    byCard = true;
                }
            }
            if (address < 0 && !m_empty.empty())
                address = *m_empty.begin();
        }
        const bool usable = address >= 0 && address >= range.start && address <= range.end && address < capacity;
        UserRecord r = UserRecord::defaultRecord();
        if (usable && !users.LoadUserRecord(address, r))
            r = UserRecord::defaultRecord();
        const UserRecord before = r;

        // The door-set lines belong to this line whether it is kept or not.
        UserDoorGroupSet set;
        bool setRead = false;
        if (L.doorGroup && *L.doorGroup == 255) {
            if (usable && m_hooks.doorSets)
                set = m_hooks.doorSets->loadDoorSet(address);
            QString next;
            while (file.ReadString(next)) {
                if (!next.startsWith(QLatin1Char('#'))) {
                    line = next;
                    pending = true;
                    break;
                }
                if (cardtext::Format::parseDoorSetLine(next.left(499), set) > 0)
                    setRead = true;
            }
        }
        if (!usable)
            continue;

        bool changed = false;
        if (L.siteCode) {
            r.setU16(UserRecord::SiteCode, *L.siteCode);
            r.setU16(UserRecord::CardCode, *L.cardCode);
            r.setU32(UserRecord::CardHigh, 0);
        }
        auto text = [&r](const std::optional<QString>& v, size_t off, size_t chars) {
            if (v)
                r.setText(off, chars, *v);
        };
        text(L.name, UserRecord::Name, UserRecord::NameChars);
        text(L.employeeNo, UserRecord::EmployeeNo, UserRecord::EmployeeNoChars);
        text(L.carPlate, UserRecord::CarPlate, UserRecord::CarPlateChars);
        text(L.alias, UserRecord::Alias, UserRecord::AliasChars);
        text(L.citizen, UserRecord::Citizen, UserRecord::CitizenChars);
        text(L.postal, UserRecord::PostalAddress, UserRecord::PostalAddressChars);
        text(L.tel1, UserRecord::Tel1, UserRecord::TelChars);
        text(L.tel2, UserRecord::Tel2, UserRecord::TelChars);
        if (L.pin) {
            r.setU16(UserRecord::Pin16, uint16_t(*L.pin));
            r.setU32(UserRecord::Pin32, *L.pin);
        }
        if (L.department1) {
            r.setDepartment1(0);
            r.setDepartment1(departmentNumber(m_first, *L.department1, "Dep_", FirstList));
        }
        if (L.department2) {
            r.setDepartment2(0);
            r.setDepartment2(departmentNumber(m_second, *L.department2, "Dep2nd_", SecondList));
        }
        if (L.duty) {
            r.setU8(UserRecord::DutyGroup, 0);
            r.setU8(UserRecord::DutyGroup, uint8_t(dutyNumber(*L.duty)));
        }
        if (m_namesFailed) {  // no user is stored pointing at a name that was not (this one told too)
            file.Close();
            return flush(users, 1);
        }
        if (L.doorGroup) {
            changed |= before.u8(UserRecord::DoorGroup) != *L.doorGroup;
            r.setU8(UserRecord::DoorGroup, uint8_t(*L.doorGroup));
        }
        if (L.zone) {
            changed |= before.u8(UserRecord::TimeZone) != *L.zone;
            r.setU8(UserRecord::TimeZone, uint8_t(*L.zone));
        }
        if (L.level)
            r.setU8(UserRecord::Level, uint8_t(*L.level));
        if (L.begin) {
            const cardtext::Date d = orDefault(*L.begin, {2002, 1, 1});
            r.setBeginDate(d.year, d.month, d.day);
        }
        if (L.birthday) {
            const cardtext::Date d = orDefault(*L.birthday, {1980, 1, 1});
            r.setBirthday(d.year, d.month, d.day);
        }
        if (L.accessBits)
            r.setU8(UserRecord::Access, uint8_t((r.u8(UserRecord::Access) & 0x03) | *L.accessBits));
        // After the access mode, so the expiry's letter decides the Date Limits bit.
        if (L.expiry) {
            const cardtext::Date d = orDefault(*L.expiry, {2099, 12, 1});
            changed |= before.u16(UserRecord::EndYear) != d.year || before.u8(UserRecord::EndMonth) != d.month ||
                       before.u8(UserRecord::EndDay) != d.day;
            r.setEndDate(d.year, d.month, d.day);
            const uint8_t a = r.u8(UserRecord::Access);
            r.setU8(UserRecord::Access, *L.dateLimits ? uint8_t(a | 0x04) : uint8_t(a & ~0x04));
        }
        if (L.antiPassback)
            r.setU8(UserRecord::AntiPassback, L.antiPassback->startsWith(QLatin1Char('A')) ? 1 : 0);

        if (setRead && m_hooks.doorSets)
            m_hooks.doorSets->saveDoorSet(address, set);
        users.SaveUserRecord(address, r);
        ++m_imported;
        if (m_indexed) {
            indexRemove(address, before);
            indexAdd(address, r);
        }
        if (range.download && m_hooks.download && (!byCard || changed)) {
            // A controller gets no user the store does not hold.
            if (!flush(users)) {
                file.Close();
                return false;
            }
            m_hooks.download(address, r);
            ++m_downloaded;
        }
    }
    file.Close();
    // Kept for another run when the users could not be saved.
    return flush(users);
}
