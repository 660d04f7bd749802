/*
 * Builds the door report as a list of lines and writes it to a text file. The request's condition
 * selects the heading and one of three loops over the stored users; each loads a user, drops those
 * not listed and prints the common user columns. The department, address range and single door
 * reports work out a user's doors through doorSetOf, while the area report prints what the compare
 * callback returns. The user choice list at the end walks the store on its own.
 */
#include "users/UserDoorReport.h"

#include "core/CStdioFileEx.h"
#include "core/contracts/AccessServices.h"

#include <set>

namespace {

QString pad(const QString& s, int width)
{
    // Text is never cut: "Sales" at width 10 gets five spaces, but a longer name pushes the
    // columns after it to the right.
    return s.size() >= width ? s : s + QString(width - s.size(), QLatin1Char(' '));
}

}  // namespace

QString UserDoorReport::userLine(int address, const UserRecord& r) const
{
    const int dep = r.department1();
    // Without a name source, or with a number past the slots, the name stays empty and pad still
    // fills its column.
    const QString depName =
        (m_src.departments && dep < DepartmentNames::kSlots) ? m_src.departments->name(dep) : QString();
    return pad(depName, 10) + QLatin1Char(' ') + QString::asprintf("%05d ", address) +
           pad(r.text(UserRecord::Name, UserRecord::NameChars), 25) + QLatin1Char(' ') +
           pad(r.text(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars), 15) + QLatin1Char(' ');
}

UserDoorGroupSet UserDoorReport::doorSetOf(int address, const UserRecord& r)
{
    const int group = r.u8(UserRecord::DoorGroup);
    UserDoorGroupSet set;
    if (group == 255)
        return m_src.userSets ? m_src.userSets->loadDoorSet(address) : set;
    if (group == 0) {
        // Only the bytes before kZoneAt are filled: every door is open to the user, and the zones
        // stay as the set was created.
        std::fill(set.bytes.begin(), set.bytes.begin() + UserDoorGroupSet::kZoneAt, uint8_t(0xFF));
        return set;
    }
    if (!m_src.doors)
        return set;
    for (int area = 0; area < 16; ++area) {
        // Links are followed separately in each area, as a group's record is looked up by area. If
        // group 5 links to 9 and 9 back to 5, the second insert of 5 fails and the walk ends with
        // the doors of both.
        std::set<int> seen;  // a cycle of links ends
        for (int g = group; g != 0 && g != 255 && seen.insert(g).second;) {
            const auto rec = m_src.doors->doorGroup(area, g);
            if (!rec)
                break;
            // Each area has 32 bytes, one bit for each of 256 doors, so area 2 starts at byte 64.
            // ORing keeps the doors that earlier groups in the chain gave.
            for (size_t i = 0; i < 32 && i < rec->doorBits.size(); ++i)
                set.bytes[size_t(area) * 32 + i] |= rec->doorBits[i];
            g = rec->link;
        }
    }
    return set;
}

QStringList UserDoorReport::lines(const UserDoorReportRequest& q)
{
    QStringList out;
    using C = UserDoorReportRequest;
    // The heading shows the range as requested, even where the loops below cut it to the store's
    // capacity.
    if (q.condition == C::Department || q.condition == C::AddressRange)
        out << QString::asprintf("Access Door List From: %05d to %05d", q.from, q.to);
    else if (q.condition == C::OnDoor)
        out << QString::asprintf("User On Door: %03d.%03d:", q.area, q.door) + q.doorName;
    else
        out << QString::asprintf("User On Area: %03d (%05d - %05d)", q.area, q.from, q.to);

    const int capacity = m_store.capacity();
    // A user with access mode 0 or without a name is left out under every condition.
    auto listed = [](const UserRecord& r) {
        return r.accessMode() != 0 && !r.text(UserRecord::Name, UserRecord::NameChars).isEmpty();
    };
    // The addresses that exist: loops stop at the capacity.
    const int from = std::max(q.from, 0);
    const int to = std::min(q.to, capacity - 1);
    if (q.condition == C::Department || q.condition == C::AddressRange) {
        const int doorTo = std::min(q.doorTo, 254);
        for (int a = from; a <= to; ++a) {
            UserRecord r;
            if (!m_store.LoadUserRecord(a, r) || !listed(r))
                continue;
            if (q.condition == C::Department && r.department1() != q.department)
                continue;
            out << userLine(a, r) + QString::asprintf("%03d", r.u8(UserRecord::DoorGroup));
            const UserDoorGroupSet set = doorSetOf(a, r);
            for (int area = 0; area < 16; ++area) {
                out << QString::asprintf("Area:%03d", area);
                // Doors go out in blocks of up to 16, a line of numbers above a line of marks:
                // doors 0 to 20 give one block for 0-15 and one for 16-20. Both lines begin with
                // five spaces and use four characters per door, which keeps each mark under its
                // number.
                for (int d0 = std::max(q.doorFrom, 0); d0 <= doorTo; d0 += 16) {
                    QString numbers = QStringLiteral("     "), marks = QStringLiteral("     ");
                    for (int d = d0; d < d0 + 16 && d <= doorTo; ++d) {
                        numbers += QString::asprintf("%03d ", d);
                        // xxx is a door the user may not pass, ... a door with zone 0, and a
                        // number the door's zone.
                        if (!set.door(area, d))
                            marks += QStringLiteral("xxx ");
                        else if (set.zone(area, d) == 0)
                            marks += QStringLiteral("... ");
                        else
                            marks += QString::asprintf("%03d ", set.zone(area, d));
                    }
                    out << numbers << marks;
                }
            }
        }
    } else if (q.condition == C::OnDoor) {
        // The request's from and to are not used here: the whole store is searched.
        for (int a = 0; a < capacity; ++a) {
            UserRecord r;
            if (!m_store.LoadUserRecord(a, r) || !listed(r))
                continue;
            // The range tests come first so that door() is not asked about an area or door outside
            // the set.
            if (q.area >= 0 && q.area < 16 && q.door >= 0 && q.door < 256 && doorSetOf(a, r).door(q.area, q.door))
                out << userLine(a, r) + QString::asprintf("%03d", r.u8(UserRecord::DoorGroup));
        }
    } else {
        const int total = to - from + 1;
        for (int a = from; a <= to; ++a) {
            UserRecord r;
            if (m_store.LoadUserRecord(a, r) && listed(r))
                out << userLine(a, r) + (m_src.compare ? m_src.compare(q.area, q.door, a) : QString());
            // Passed-over users count too, so the progress reaches its total: for 100 to 149 the
            // last call is 50 of 50.
            if (m_src.progress)
                m_src.progress(a - from + 1, total);
        }
    }
    return out;
}

bool UserDoorReport::write(const QString& path, const UserDoorReportRequest& request)
{
    CStdioFileEx file;
    if (!file.Open(path, CStdioFileEx::modeCreate | CStdioFileEx::modeWrite | CStdioFileEx::typeText))
        return false;
    bool ok = true;
    // WriteString stands before ok so that later lines are still tried after a failure, while one
    // failure is enough to make the result false.
    for (const QString& line : lines(request))
        ok = file.WriteString(line + QStringLiteral("\r\n")) && ok;
    return file.Close() && ok;
}

QStringList nextUserEntries(UserStore& store, int start, int step, bool onlyActive, bool onlyNamed)
{
    QStringList out;
    // A step of 0 would stay on one address: a user who is passed over there would keep the loop
    // running forever.
    if (step == 0)
        step = 1;
    // start itself is the first candidate: from 2 with step -1 the addresses are 2, 1 and 0, and
    // -1 ends the walk. Only entries that are kept count towards the 30.
    for (int a = start; a >= 0 && a < store.capacity() && out.size() < 30; a += step) {
        UserRecord r;
        if (!store.LoadUserRecord(a, r))
            continue;
        const QString name = r.text(UserRecord::Name, UserRecord::NameChars);
        if ((onlyActive && r.accessMode() == 0) || (onlyNamed && name.isEmpty()))
            continue;
        out << QString::asprintf("%04d:", a) + name;
    }
    return out;
}
