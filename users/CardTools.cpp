#include "users/CardTools.h"

#include "platform/Log.h"
#include "platform/StoreFile.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace cardtools {

int copyCardFields(UserStore& store, const UserRecord& cur, int start, int end, const Fields& f, AntiPassbackMap* anti,
                   const Progress& progress)
{
    const int capacity = store.capacity();
    end = std::min(end, capacity - 1);
    if (start < 0 || start >= capacity || end < start)
        return 0;
    const int count = end - start + 1;
    uint64_t running = cur.card64();
    int a = start, written = 0;
    for (int i = 0; i < count; ++i) {
        UserRecord r = UserRecord::defaultRecord();
        store.LoadUserRecord(a, r);
        if (f.accessMode) {
            const uint8_t access = cur.u8(UserRecord::Access);
            r.setU8(UserRecord::Access, access);
            if (access & 0x04)
                r.setEndDate(cur.u16(UserRecord::EndYear), cur.u8(UserRecord::EndMonth), cur.u8(UserRecord::EndDay));
            r.setU8(UserRecord::AntiPassback, cur.u8(UserRecord::AntiPassback));
            if (anti)
                anti->setBit(a, cur.u8(UserRecord::AntiPassback) != 0);
        }
        if (f.department) {
            // The first level's number: its low byte and its two extension bits (6, 7); the
            // second level's bits (4, 5) and the gender stay the target's.
            r.setU8(UserRecord::Department1Low, cur.u8(UserRecord::Department1Low));
            r.setU8(UserRecord::GenderBits,
                    uint8_t((r.u8(UserRecord::GenderBits) & 0x3F) | (cur.u8(UserRecord::GenderBits) & 0xC0)));
        }
        if (f.siteCode) {
            r.setU16(UserRecord::SiteCode, cur.siteCode());
            r.setU32(UserRecord::CardHigh, (r.cardHigh() & 0x0000FFFFu) | (cur.cardHigh() & 0xFFFF0000u));
        }
        if (f.cardCode) {
            r.setCard64(running);
            if (running != 0)
                ++running;
        }
        if (f.pin) {
            r.setU16(UserRecord::Pin16, cur.u16(UserRecord::Pin16));
            r.setU32(UserRecord::Pin32, cur.u32(UserRecord::Pin32));
        }
        if (f.name)
            r.setText(UserRecord::Name, UserRecord::NameChars, cur.text(UserRecord::Name, UserRecord::NameChars));
        if (f.duty)
            r.setU8(UserRecord::DutyGroup, cur.u8(UserRecord::DutyGroup));
        if (f.timeZone)
            r.setU8(UserRecord::TimeZone, cur.u8(UserRecord::TimeZone));
        if (f.doorGroup)
            r.setU8(UserRecord::DoorGroup, cur.u8(UserRecord::DoorGroup));
        if (f.relay)
            r.setU8(UserRecord::Relay, cur.u8(UserRecord::Relay));
        written += store.SaveUserRecord(a, r);
        if (progress)
            progress(i + 1, count);
        a = a + 1 >= capacity ? 0 : a + 1;
    }
    return written;
}

// Users read together by the searches: one query a block in SQL mode, one read in files.
constexpr int kSearchBlock = 500;

std::vector<int> searchCards(UserStore& store, const UserRecord& cur, int start, int end, const Fields& f,
                             const Progress& progress)
{
    std::vector<int> out;
    end = std::min(end, store.capacity() - 1);
    const int total = std::max(end - start + 1, 0);
    const QString name = cur.text(UserRecord::Name, UserRecord::NameChars);
    auto matches = [&](const UserRecord& r) {
        bool match = true;
        if (f.accessMode)
            match = match && r.u8(UserRecord::Access) == cur.u8(UserRecord::Access) &&
                    r.u8(UserRecord::AntiPassback) == cur.u8(UserRecord::AntiPassback);
        if (f.department)
            match = match && r.department1() == cur.department1();
        if (f.siteCode)
            match = match && r.siteCode() == cur.siteCode();
        if (f.cardCode)
            match = match && r.cardCode() == cur.cardCode();
        if (f.pin)
            match = match && r.u16(UserRecord::Pin16) == cur.u16(UserRecord::Pin16) && r.pin() == cur.pin();
        if (f.name)
            match = match && r.text(UserRecord::Name, UserRecord::NameChars).startsWith(name);
        if (f.duty)
            match = match && r.u8(UserRecord::DutyGroup) == cur.u8(UserRecord::DutyGroup);
        if (f.timeZone)
            match = match && r.u8(UserRecord::TimeZone) == cur.u8(UserRecord::TimeZone);
        if (f.doorGroup)
            match = match && r.u8(UserRecord::DoorGroup) == cur.u8(UserRecord::DoorGroup);
        if (f.relay)
            match = match && r.u8(UserRecord::Relay) == cur.u8(UserRecord::Relay);
        return match;
    };
    // In blocks, as the data search reads: one query (or file read) a block instead of one a user.
    const int first = std::max(start, 0);
    for (int a = first; a <= end; a += kSearchBlock) {
        const int n = std::min(kSearchBlock, end - a + 1);
        store.LoadUserRange(a, n, [&](int at, int loaded, const UserRecord& r) {
            if (loaded && matches(r))
                out.push_back(at);
        });
        if (progress)
            progress(a + n - start, total);
    }
    return out;
}

bool dataSearchMatch(const UserRecord& r, const QString& textIn, const DepartmentNames* departments)
{
    const QString text = textIn.left(79);
    if (text.isEmpty())
        return false;
    // A leading decimal number.
    qsizetype digits = 0;
    while (digits < text.size() && text[digits].isDigit() && text[digits].unicode() < 128)
        ++digits;
    if (digits > 0) {
        bool ok = false;
        const qulonglong n = text.left(std::min<qsizetype>(digits, 18)).toULongLong(&ok);
        if (ok && (n == r.cardCode() || n == r.siteCode() || n == qulonglong(r.siteCode()) * 65536ull + r.cardCode()))
            return true;
    }
    const std::pair<size_t, size_t> texts[] = {
        {UserRecord::Name, UserRecord::NameChars},
        {UserRecord::Alias, UserRecord::AliasChars},
        {UserRecord::EmployeeNo, UserRecord::EmployeeNoChars},
        {UserRecord::Citizen, UserRecord::CitizenChars},
        {UserRecord::CarPlate, UserRecord::CarPlateChars},
        {UserRecord::Tel1, UserRecord::TelChars},
        {UserRecord::Tel2, UserRecord::TelChars},
        {UserRecord::Email, UserRecord::EmailChars},
        {UserRecord::PostalAddress, UserRecord::PostalAddressChars},
    };
    const QString upper = text.toUpper();
    auto contains = [&upper](const QString& s) { return !s.isEmpty() && s.toUpper().contains(upper); };
    for (const auto& [off, chars] : texts)
        if (contains(r.text(off, chars)))
            return true;
    const int dep = r.department1();
    if (departments && dep < DepartmentNames::kSlots && contains(departments->name(dep)))
        return true;
    auto date = [&r](size_t y, size_t m, size_t d) {
        return QString::asprintf("%04d/%02d/%02d", r.u16(y), r.u8(m), r.u8(d));
    };
    return date(UserRecord::EndYear, UserRecord::EndMonth, UserRecord::EndDay).contains(text) ||
           date(UserRecord::BeginYear, UserRecord::BeginMonth, UserRecord::BeginDay).contains(text) ||
           date(UserRecord::BirthYear, UserRecord::BirthMonth, UserRecord::BirthDay).contains(text);
}

namespace {

// In SQL mode, whether the database can narrow the data search to the users whose texts may
// hold the text: a text of ASCII characters only that no number, date or department name the
// search also reads could match. Otherwise every user is read.
bool narrowedInDatabase(const QString& textIn, const DepartmentNames* departments)
{
    const QString text = textIn.left(79);
    if (text.isEmpty())
        return false;
    bool dateLike = true;
    for (const QChar c : text) {
        if (c.unicode() >= 128)
            return false;  // the client's own case rules for it
        dateLike = dateLike && (c.isDigit() || c == u'/');
    }
    if (dateLike || text[0].isDigit())
        return false;  // a card number or a date
    const QString upper = text.toUpper();
    if (departments)
        for (int d = 0; d < DepartmentNames::kSlots; ++d) {
            const QString name = departments->name(d);
            if (!name.isEmpty() && name.toUpper().contains(upper))
                return false;
        }
    return true;
}

}  // namespace

std::vector<std::pair<int, UserRecord>> dataSearch(UserStore& store, int count, const QString& text,
                                                   const DepartmentNames* departments, const Progress& progress)
{
    std::vector<std::pair<int, UserRecord>> found;
    std::vector<int> candidates;
    if (store.sqlMode() && narrowedInDatabase(text, departments) &&
        store.searchTextCandidates(count, text.left(79), candidates)) {
        // The candidates read a block at a time and judged by the same rule as every user is.
        for (size_t i = 0; i < candidates.size();) {
            const int block = candidates[i] / kSearchBlock;
            size_t j = i;
            while (j + 1 < candidates.size() && candidates[j + 1] / kSearchBlock == block)
                ++j;
            const int lo = candidates[i], hi = candidates[j];
            store.LoadUserRange(lo, hi - lo + 1, [&](int a, int loaded, const UserRecord& r) {
                if (loaded && dataSearchMatch(r, text, departments))
                    found.emplace_back(a, r);
            });
            if (progress)
                progress(std::min(count, (block + 1) * kSearchBlock), count);
            i = j + 1;
        }
        return found;
    }
    for (int first = 0; first < count; first += kSearchBlock) {
        store.LoadUserRange(first, std::min(kSearchBlock, count - first), [&](int a, int loaded, const UserRecord& r) {
            if (loaded && dataSearchMatch(r, text, departments))
                found.emplace_back(a, r);
        });
        if (progress)
            progress(first, count);
    }
    return found;
}

std::vector<Duplicate> findDuplicates(UserStore& store, int count, bool abaNum, const Progress& progress)
{
    count = std::min(count, store.capacity());
    struct Brief {
        uint64_t card = 0;
        QString employee, name;
        uint16_t site = 0, code = 0;
    };
    std::vector<Brief> users(size_t(std::max(count, 0)));
    std::unordered_map<uint64_t, std::vector<int>> byCard;
    std::map<QString, std::vector<int>> byEmployee;
    for (int first = 0; first < count; first += kSearchBlock) {
        const int n = std::min(kSearchBlock, count - first);
        store.LoadUserRange(first, n, [&](int a, int loaded, const UserRecord& r) {
            if (!loaded)
                return;
            Brief& b = users[size_t(a)];
            b.card = r.card64();
            b.site = r.siteCode();
            b.code = r.cardCode();
            b.employee = r.text(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars);
            b.name = r.text(UserRecord::Name, UserRecord::NameChars);
            if (b.card)
                byCard[b.card].push_back(a);
            if (!b.employee.isEmpty())
                byEmployee[b.employee].push_back(a);
        });
        if (progress)
            progress(first + n, count);
    }
    std::vector<Duplicate> out;
    std::vector<bool> reported(users.size());
    auto report = [&](int a) {
        if (reported[size_t(a)])
            return;
        reported[size_t(a)] = true;
        const Brief& b = users[size_t(a)];
        const QString card = abaNum ? QString::number(qulonglong(b.site) * 65536ull + b.code)
                                    : QString::number(b.site) + QLatin1Char(':') + QString::number(b.code);
        const QString emp =
            b.employee.size() >= 10 ? b.employee : b.employee + QString(10 - b.employee.size(), QLatin1Char(' '));
        out.push_back({a, QString::asprintf("%05d ", a) + b.name + QLatin1Char(' ') + emp + QLatin1Char(' ') + card});
    };
    // As a pairwise scan would meet them: the first of a pair has a card, its partners follow.
    for (int i = 0; i < count; ++i) {
        const Brief& a = users[size_t(i)];
        if (a.card == 0)
            continue;
        std::set<int> partners;
        for (int j : byCard[a.card])
            if (j > i)
                partners.insert(j);
        if (!a.employee.isEmpty())
            for (int j : byEmployee[a.employee])
                if (j > i)
                    partners.insert(j);
        for (int j : partners) {
            report(i);
            report(j);
        }
    }
    return out;
}

bool saveUsersFileAs(UserStore& store, const QString& path, const std::array<uint8_t, AntiPassbackMap::kSize>& anti,
                     const DepartmentNames& first, const DepartmentNames& second)
{
    // Everything is read before anything is written: the chosen file may be the current one.
    std::vector<uint8_t> users(size_t(UserStore::kFileSize));
    for (int a = 0; a < UserRecord::kFileRecords; ++a) {
        UserRecord r = UserRecord::defaultRecord();
        if (!store.LoadUserRecord(a, r))
            r = UserRecord::defaultRecord();
        std::copy(r.data(), r.data() + UserRecord::kSize, users.begin() + ptrdiff_t(a) * ptrdiff_t(UserRecord::kSize));
    }
    // The users file and its side files change together: none is replaced unless all are written.
    auto bytes = [](const uint8_t* p, size_t n) { return QByteArray(reinterpret_cast<const char*>(p), qsizetype(n)); };
    QString error;  // the editor tells "Cannot create file"
    const bool ok =
        platform::storefile::replaceAll({{path, bytes(users.data(), users.size())},
                                         {path + QStringLiteral("anti"), bytes(anti.data(), anti.size())},
                                         {path + QStringLiteral("dep"), bytes(first.data(), DepartmentNames::kSize)},
                                         {path + QStringLiteral("dep2"), bytes(second.data(), DepartmentNames::kSize)}},
                                        &error);
    if (!ok)
        platform::logLine("users", error);
    return ok;
}

}  // namespace cardtools
