/*
 * Copies chosen fields of one user over an address range, finds users by field values, free text
 * or duplicate cards and employee numbers, and writes a full users file with its side files. The
 * user store is the shared source: the searches read it in blocks, while the copy loads and saves
 * one address at a time. The free-text search prepares its text once, then judges the users read
 * with it, after letting the database narrow them where that loses no kind of match. Progress
 * callbacks may be empty and are tested before each call.
 */
#include "users/CardTools.h"

#include "platform/Log.h"
#include "platform/StoreFile.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace cardtools {

// Each target is loaded, changed only in the fields switched on in f, and saved back, so its other
// fields survive. The range is inclusive and its end is cut to the last address of the store; a
// start outside the store or an end before the start copies nothing and returns 0. The result adds
// up what the saves returned.
int copyCardFields(UserStore& store, const UserRecord& cur, int start, int end, const Fields& f, AntiPassbackMap* anti,
                   const Progress& progress)
{
    const int capacity = store.capacity();
    end = std::min(end, capacity - 1);
    if (start < 0 || start >= capacity || end < start)
        return 0;
    const int count = end - start + 1;
    // Card numbers are dealt out in sequence from the source's own: with 1000 and the range 10 to
    // 12, the targets get 1000, 1001 and 1002. A source without a card (0) stays at 0, so the
    // targets are all cleared rather than numbered from 1.
    uint64_t running = cur.card64();
    int a = start, written = 0;
    for (int i = 0; i < count; ++i) {
        UserRecord r = UserRecord::defaultRecord();
        store.LoadUserRecord(a, r);
        // The end date goes along only when the copied access byte has bit 0x04 set; otherwise the
        // target keeps its own end date. The anti-passback state is written twice, in the record
        // and in the map when one is given, so that the two agree.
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
            // For example, a target byte 0x25 and a source byte 0xD2 give 0x25 | 0xC0 = 0xE5: only
            // the top two bits come from the source.
            r.setU8(UserRecord::GenderBits,
                    uint8_t((r.u8(UserRecord::GenderBits) & 0x3F) | (cur.u8(UserRecord::GenderBits) & 0xC0)));
        }
        if (f.siteCode) {
            r.setU16(UserRecord::SiteCode, cur.siteCode());
            // The upper half of this word follows the source's site and the lower half stays the
            // target's: 0x11112222 with a source of 0x33334444 becomes 0x33332222.
            r.setU32(UserRecord::CardHigh, (r.cardHigh() & 0x0000FFFFu) | (cur.cardHigh() & 0xFFFF0000u));
        }
        if (f.cardCode) {
            // Runs after the site code step, so when both are chosen the full card number is what
            // is written last.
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

// Returns the matching addresses in the order the blocks deliver them. The chosen fields must all
// agree, and with none chosen each loaded user matches. An end before the start gives an empty
// list.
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
        // Compares the card code alone, so the same code under another site also matches unless
        // the site code is chosen too.
        if (f.cardCode)
            match = match && r.cardCode() == cur.cardCode();
        if (f.pin)
            match = match && r.u16(UserRecord::Pin16) == cur.u16(UserRecord::Pin16) && r.pin() == cur.pin();
        // A prefix test that minds case: "An" finds "Anna" but not "anna" or "Joan".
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
    // With 100 to 1299 the blocks start at 100, 600 and 1100 and read 500, 500 and 200 users;
    // progress then says 500, 1000 and 1200 of 1200.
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

namespace {

// The data search's text, made ready once for all the users it is tried on: the search reads
// every user's nine text fields, and converting each of them to an upper-case copy cost more
// than reading the users file.
class SearchText {
public:
    // Only the first 79 characters count. Everything derived from the text is worked out here, so
    // that matches() repeats none of it for each user.
    SearchText(const QString& textIn, const DepartmentNames* departments)
        : m_text(textIn.left(79)), m_upper(m_text.toUpper()), m_departments(departments)
    {
        // Leading ASCII digits make a number even when other text follows: "123ab" also looks for
        // 123. At most 18 digits are converted, which fits 64 bits without overflow.
        qsizetype digits = 0;
        while (digits < m_text.size() && m_text[digits].isDigit() && m_text[digits].unicode() < 128)
            ++digits;
        if (digits > 0) {
            bool ok = false;
            const qulonglong n = m_text.left(std::min<qsizetype>(digits, 18)).toULongLong(&ok);
            if (ok)
                m_number = n;
        }
        m_dateLike =
            std::all_of(m_text.begin(), m_text.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || c == u'/'; });
        // Tested on the upper-case form, not on the text as typed, because some letters beyond
        // ASCII have an ASCII capital. When the test fails, the characters cut to bytes below are
        // meaningless, and fieldHolds() does not look at them.
        m_asciiUpper = std::all_of(m_upper.begin(), m_upper.end(), [](QChar c) { return c.unicode() < 128; });
        for (const QChar c : m_upper)
            m_ascii.push_back(char(c.unicode()));
        if (departments)
            m_departmentFound.assign(DepartmentNames::kSlots, -1);
    }

    // Tries the cheap number comparison first, then the text fields, the department name and last
    // the dates, and stops at the first hit. An empty text matches nobody.
    bool matches(const UserRecord& r) const
    {
        if (m_text.isEmpty())
            return false;
        // Site 12 with card 345 is found by 12, by 345 and by 12 * 65536 + 345 = 786777.
        if (m_number && (*m_number == r.cardCode() || *m_number == r.siteCode() ||
                         *m_number == qulonglong(r.siteCode()) * 65536ull + r.cardCode()))
            return true;
        static constexpr std::pair<size_t, size_t> texts[] = {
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
        // fieldHolds() copies a field into a buffer of this length, so a longer field added to the
        // table must fail to compile rather than overrun it.
        static_assert(std::ranges::all_of(texts, [](auto t) { return t.second <= UserRecord::PostalAddressChars; }));
        for (const auto& [off, chars] : texts)
            if (fieldHolds(r, off, chars))
                return true;
        const int dep = r.department1();
        if (m_departments && dep < DepartmentNames::kSlots) {
            // The answer for a department is worked out at its first user and reused for the
            // others. This writes to the object from a const method without a lock, so one object
            // must not be used by several threads at once, and the names should not change while
            // it lives.
            int8_t& found = m_departmentFound[size_t(dep)];
            if (found < 0)
                found = contains(m_departments->name(dep)) ? 1 : 0;
            if (found)
                return true;
        }
        // A date is digits and slashes: no other text is in one.
        if (!m_dateLike)
            return false;
        // Months and days are padded to two digits, so "2024/05" and "5/01" are found in
        // 2024/05/01, but "2024/5" is not.
        auto date = [&r](size_t y, size_t m, size_t d) {
            return QString::asprintf("%04d/%02d/%02d", r.u16(y), r.u8(m), r.u8(d));
        };
        return date(UserRecord::EndYear, UserRecord::EndMonth, UserRecord::EndDay).contains(m_text) ||
               date(UserRecord::BeginYear, UserRecord::BeginMonth, UserRecord::BeginDay).contains(m_text) ||
               date(UserRecord::BirthYear, UserRecord::BirthMonth, UserRecord::BirthDay).contains(m_text);
    }

private:
    bool contains(const QString& s) const { return !s.isEmpty() && s.toUpper().contains(m_upper); }

    // Whether the text field holds the text, ignoring case. A field of ASCII characters (upper
    // case being A-Z for a-z there) is compared where it lies; any other goes through QString.
    bool fieldHolds(const UserRecord& r, size_t off, size_t chars) const
    {
        char field[UserRecord::PostalAddressChars];  // the longest
        size_t n = 0;
        const uint8_t* p = r.data() + off;
        for (; n < chars; ++n) {
            // Characters are stored as 16-bit units, low byte first; a zero unit or the field's
            // full length ends the text.
            const uint16_t c = uint16_t(p[2 * n] | p[2 * n + 1] << 8);
            if (c == 0)
                break;
            // One character beyond ASCII sends the whole field through QString, whose case rules
            // cover it; what was copied so far is dropped.
            if (c >= 128)
                return contains(r.text(off, chars));
            field[n] = c >= 'a' && c <= 'z' ? char(c - 32) : char(c);
        }
        // An ASCII field cannot hold a text whose upper-case form goes beyond ASCII, so no
        // comparison is needed.
        if (n == 0 || !m_asciiUpper)
            return false;
        return std::string_view(field, n).find(m_ascii) != std::string_view::npos;
    }

    // m_upper is initialised from m_text and must stay declared after it.
    QString m_text, m_upper;
    const DepartmentNames* m_departments;
    std::optional<qulonglong> m_number;
    bool m_dateLike = false, m_asciiUpper = false;
    std::string m_ascii;                            // m_upper when it is ASCII
    mutable std::vector<int8_t> m_departmentFound;  // per department: -1 not asked yet
};

}  // namespace

// Prepares the text for a single user; a scan over many should keep one SearchText, as
// dataSearch() does.
bool dataSearchMatch(const UserRecord& r, const QString& text, const DepartmentNames* departments)
{
    return SearchText(text, departments).matches(r);
}

namespace {

// In SQL mode, whether the database can narrow the data search to the users whose texts may
// hold the text: a text of ASCII characters only that no number, date or department name the
// search also reads could match. Otherwise every user is read.
bool narrowedInDatabase(const QString& textIn, const DepartmentNames* departments)
{
    // The same cut as in SearchText, so that both judge the same text.
    const QString text = textIn.left(79);
    if (text.isEmpty())
        return false;
    bool dateLike = true;
    for (const QChar c : text) {
        if (c.unicode() >= 128)
            return false;  // the client's own case rules for it
        dateLike = dateLike && (c.isDigit() || c == u'/');
    }
    // A leading digit gives SearchText a number to compare, and a text such as "/05" can sit
    // inside a date. The database is asked about texts only, so such users would be lost.
    if (dateLike || text[0].isDigit())
        return false;  // a card number or a date
    const QString upper = text.toUpper();
    // One department name holding the text is enough to rule narrowing out, since its users may
    // have no matching text of their own.
    if (departments)
        for (int d = 0; d < DepartmentNames::kSlots; ++d) {
            const QString name = departments->name(d);
            if (!name.isEmpty() && name.toUpper().contains(upper))
                return false;
        }
    return true;
}

}  // namespace

// Returns address and record of each match. The full read serves file mode, texts that cannot be
// narrowed, and a candidate query that reports failure.
std::vector<std::pair<int, UserRecord>> dataSearch(UserStore& store, int count, const QString& text,
                                                   const DepartmentNames* departments, const Progress& progress)
{
    std::vector<std::pair<int, UserRecord>> found;
    std::vector<int> candidates;
    const SearchText search(text, departments);
    if (store.sqlMode() && narrowedInDatabase(text, departments) &&
        store.searchTextCandidates(count, text.left(79), candidates)) {
        // The candidates read a block at a time and judged by the same rule as every user is.
        for (size_t i = 0; i < candidates.size();) {
            // Neighbouring candidates share one read. For 12, 480 and 503 the first two fall in
            // block 0 and are read as 12 to 480, then 503 is read alone. This counts on the
            // candidates coming in ascending order.
            const int block = candidates[i] / kSearchBlock;
            size_t j = i;
            while (j + 1 < candidates.size() && candidates[j + 1] / kSearchBlock == block)
                ++j;
            const int lo = candidates[i], hi = candidates[j];
            store.LoadUserRange(lo, hi - lo + 1, [&](int a, int loaded, const UserRecord& r) {
                if (loaded && search.matches(r))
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
            if (loaded && search.matches(r))
                found.emplace_back(a, r);
        });
        if (progress)
            progress(first, count);
    }
    return found;
}

// One pass gathers a brief of each user and indexes the addresses by card and by employee number;
// the pairs are then found from the indexes instead of comparing every user with every other.
std::vector<Duplicate> findDuplicates(UserStore& store, int count, bool abaNum, const Progress& progress)
{
    count = std::min(count, store.capacity());
    struct Brief {
        uint64_t card = 0;
        QString employee, name;
        uint16_t site = 0, code = 0;
    };
    // Indexed by address. A user that could not be loaded keeps card 0 and enters neither index,
    // so it is never reported.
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
    // Adds a user's line once, however many pairs it is in.
    auto report = [&](int a) {
        if (reported[size_t(a)])
            return;
        reported[size_t(a)] = true;
        const Brief& b = users[size_t(a)];
        // Site 12 with code 345 prints as 786777 or as 12:345. The product is taken in 64 bits
        // because a site of 32768 or more would overflow an int.
        const QString card = abaNum ? QString::number(qulonglong(b.site) * 65536ull + b.code)
                                    : QString::number(b.site) + QLatin1Char(':') + QString::number(b.code);
        // Short employee numbers are padded to 10 characters; longer ones are kept whole.
        const QString emp =
            b.employee.size() >= 10 ? b.employee : b.employee + QString(10 - b.employee.size(), QLatin1Char(' '));
        out.push_back({a, QString::asprintf("%05d ", a) + b.name + QLatin1Char(' ') + emp + QLatin1Char(' ') + card});
    };
    // As a pairwise scan would meet them: the first of a pair has a card, its partners follow.
    for (int i = 0; i < count; ++i) {
        const Brief& a = users[size_t(i)];
        if (a.card == 0)
            continue;
        // The set merges users sharing both card and employee number and sorts them by address.
        // The lower address of a pair needs a card, the higher may match by employee number alone.
        // The list follows the pairs, not the addresses: if 1 pairs with 8 and 2 with 3, it reads
        // 1, 8, 2, 3.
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

// Writes the store's users under a new path, with the anti-passback map and both department lists
// beside them. Returns false, with the reason logged, when the files could not be replaced.
bool saveUsersFileAs(UserStore& store, const QString& path, const std::array<uint8_t, AntiPassbackMap::kSize>& anti,
                     const DepartmentNames& first, const DepartmentNames& second)
{
    // Everything is read before anything is written: the chosen file may be the current one.
    std::vector<uint8_t> users(size_t(UserStore::kFileSize));
    for (int a = 0; a < UserRecord::kFileRecords; ++a) {
        UserRecord r = UserRecord::defaultRecord();
        // A record's place in the file is its address times the record size, so an unreadable user
        // is filled with a fresh default instead of being left out, which would shift those after
        // it.
        if (!store.LoadUserRecord(a, r))
            r = UserRecord::defaultRecord();
        std::copy(r.data(), r.data() + UserRecord::kSize, users.begin() + ptrdiff_t(a) * ptrdiff_t(UserRecord::kSize));
    }
    // The users file and its side files change together: none is replaced unless all are written.
    auto bytes = [](const uint8_t* p, size_t n) { return QByteArray(reinterpret_cast<const char*>(p), qsizetype(n)); };
    QString error;  // the editor tells "Cannot create file"
    // The side files take the full path with a suffix and no added dot: "users.dat" gets
    // "users.datanti", "users.datdep" and "users.datdep2".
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
