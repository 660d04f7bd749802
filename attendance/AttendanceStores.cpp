/*
 * Serves duty, payroll and holiday data through stores made anew for each call, and holds one copy
 * of the duty names in memory. That copy is shared between threads: loads and saves work on local
 * names, and m_namesMutex is taken only to assign the result, so no one waits on storage. The
 * application must be bound before duty or payroll is used, since both dereference it.
 */
#include "attendance/AttendanceStores.h"

#include "attendance/RecordFields.h"

#include "access/AccessStore.h"

#include "core/CClientApp.h"

#include <cstring>

using namespace attendance::fields;

namespace {

// Copies N bytes without checking the length; the caller must know that b holds at least at + N
// bytes.
template <size_t N>
std::array<uint8_t, N> toArray(const QByteArray& b, qsizetype at)
{
    std::array<uint8_t, N> a{};
    std::memcpy(a.data(), b.constData() + at, N);
    return a;
}

}  // namespace

DutyStore AttendanceStores::duty() const { return DutyStore::forApp(*m_app); }

PayrollStore AttendanceStores::payroll() const { return PayrollStore::forApp(*m_app); }

void AttendanceStores::initStores()
{
    // The tables and files are initialised before anything is read from them.
    DutyStore d = duty();
    d.InitDutyTables();
    PayrollStore p = payroll();
    p.InitSalaryFile();
    p.InitInsuranceRates();
    p.LoadLeaveSettings();
    // Starts from the names held now, so a slot the load leaves alone keeps its name instead of
    // going blank.
    DutyStore::Names n = dutyNamesCopy();
    d.LoadDutyNames(n);
    std::lock_guard l(m_namesMutex);
    m_names = n;
}

QStringList AttendanceStores::loadDutyNames()
{
    DutyStore::Names n = dutyNamesCopy();
    duty().LoadDutyNames(n);
    {
        std::lock_guard l(m_namesMutex);
        m_names = n;
    }
    return QStringList(n.begin(), n.end());
}

bool AttendanceStores::saveDutyNames(const QStringList& names)
{
    // Slots beyond the end of the list stay empty and are saved so: a list of three names blanks
    // all the others.
    DutyStore::Names n;
    for (int i = 0; i < DutyStore::kDuties && i < names.size(); ++i)
        n[size_t(i)] = names[i].left(DutyStore::kNameChars);
    {
        std::lock_guard l(m_namesMutex);
        m_names = n;
    }
    return duty().SaveDutyNames(n);
}

bool AttendanceStores::saveDutyNameChanges(const std::map<int, QString>& renamed)
{
    DutyStore::Names stored;
    // On success the store hands back the complete set, not just the renamed slots, and that set
    // replaces the held one. A failure leaves the held names alone.
    if (!duty().SaveDutyNameChanges(renamed, stored))
        return false;
    std::lock_guard l(m_namesMutex);
    m_names = stored;
    return true;
}

bool AttendanceStores::loadDutyNames(DutyStore::Names& names, DutyStore::ReadMark& mark)
{
    if (!duty().LoadDutyNames(names, mark))
        return false;
    std::lock_guard l(m_namesMutex);
    m_names = names;
    return true;
}

DutyStore::SaveChoice AttendanceStores::saveDutyNames(const DutyStore::Names& names, DutyStore::ReadMark& mark)
{
    const DutyStore::SaveChoice choice = duty().SaveDutyNames(names, mark);
    // Any other outcome leaves the held names as they were, so the exports do not show names that
    // were not saved.
    if (choice == DutyStore::SaveChoice::Saved) {
        std::lock_guard l(m_namesMutex);
        m_names = names;
    }
    return choice;
}

// times is the outcome of the save of the duty times that went before. Saved and Failed both go on
// to the names; any other choice is passed back with nothing written. The final return is times
// again, so names that were saved do not hide times that failed.
DutyStore::SaveChoice AttendanceStores::saveChangedDutyNames(DutyStore::SaveChoice times, const DutyStore::Names& names,
                                                             DutyStore::Names& read, DutyStore::ReadMark& mark)
{
    using Choice = DutyStore::SaveChoice;
    if ((times != Choice::Saved && times != Choice::Failed) || names == read)
        return times;
    // Only the names this window changed, put over the names as stored now: a rename another
    // station saved since (asked about before the times were written, and overwritten there
    // only in the times) stays.
    std::map<int, QString> renamed;
    // If A, B, C was read and the window now holds A, X, C, only slot 1 is sent. Should another
    // station have stored Z in slot 0 meanwhile, the result is Z, X, C.
    for (int i = 0; i < DutyStore::kDuties; ++i)
        if (names[size_t(i)] != read[size_t(i)])
            renamed[i] = names[size_t(i)];
    DutyStore::Names stored;
    if (!duty().SaveDutyNameChanges(renamed, stored))
        return Choice::Failed;
    // read becomes what the window shows, so saving again without an edit returns at the top. The
    // mark comes from the stored set instead, which may contain another station's rename.
    read = names;
    mark = DutyStore::ReadMark::of(DutyStore::encodeNames(stored));
    {
        std::lock_guard l(m_namesMutex);
        m_names = stored;
    }
    return times;
}

std::optional<int> AttendanceStores::claimDutyName(const QString& name, const nameslots::IsFree& free,
                                                   QStringList& stored)
{
    const std::optional<int> slot = duty().ClaimDutyName(name, free, stored);
    // Without a slot the held names stay unchanged; with one, the whole stored list replaces them.
    if (slot) {
        DutyStore::Names n;
        for (int i = 0; i < DutyStore::kDuties && i < stored.size(); ++i)
            n[size_t(i)] = stored[i];
        std::lock_guard l(m_namesMutex);
        m_names = n;
    }
    return slot;
}

LeaveSettings AttendanceStores::load() { return payroll().loadLeaveView(); }

void AttendanceStores::save(const LeaveSettings& settings) { payroll().saveLeaveView(settings); }

void AttendanceStores::saveChanges(const LeaveSettings& read, const LeaveSettings& edited)
{
    payroll().saveLeaveChanges(read, edited);
}

std::optional<AttendanceTables::WeeklyDuty> AttendanceStores::weeklyDuty(int group)
{
    // Checked before the table is read, because the group becomes the offset: group 3 starts three
    // records in.
    if (group < 0 || group >= DutyStore::kDuties)
        return std::nullopt;
    QByteArray all;
    if (!duty().LoadWeeklyDuty(all))
        return std::nullopt;
    return toArray<DutyStore::kWeeklyRecord>(all, qsizetype(group) * DutyStore::kWeeklyRecord);
}

// The year is ignored; the table is chosen by month alone.
std::optional<AttendanceTables::MonthlyDuty> AttendanceStores::monthlyDuty(int group, int, int month)
{
    if (group < 0 || group >= DutyStore::kDuties)
        return std::nullopt;
    QByteArray all;
    if (!duty().LoadMonthlyDuty(all, month))
        return std::nullopt;
    return toArray<DutyStore::kMonthlyRecord>(all, qsizetype(group) * DutyStore::kMonthlyRecord);
}

AttendanceTables::Holidays AttendanceStores::holidays(int year)
{
    // The access rules keep both lists; the reports take the days that are set.
    Holidays h;
    if (!m_app)
        return h;
    AccessStore store(*m_app);
    HolidayTable duty, special;
    store.LoadDutyHolidays(duty, year);
    store.LoadSpecialHolidays(special);
    // Both tables have the same number of entries and share one loop. Unset entries are skipped,
    // so a position in the result is not an entry number.
    for (int i = 0; i < HolidayTable::kEntries; ++i) {
        if (!duty.empty(i))
            h.duty.push_back({duty.month(i), duty.day(i)});
        if (!special.empty(i))
            h.special.push_back({special.month(i), special.day(i)});
    }
    return h;
}

std::optional<AttendanceTables::SalaryRecord> AttendanceStores::salaryRecord(int user)
{
    QByteArray r;
    if (!payroll().LoadSalaryRecord(user, r))
        return std::nullopt;
    return toArray<PayrollStore::kSalaryRecord>(r, 0);
}

std::array<float, 11> AttendanceStores::insuranceParameters()
{
    // The nine shares and rates, the report decimals and the family limit, in file order.
    const QByteArray b = payroll().LoadLeaveSettings();
    std::array<float, 11> p{};
    // Nine floats of four bytes run from 1592 to 1627, and the integer follows directly at 1628.
    // It is converted to float only to fit the common array.
    for (int i = 0; i < 9; ++i)
        p[size_t(i)] = f32(b, 1592 + 4 * i);
    p[9] = float(le32(b, 1628));
    p[10] = f32(b, 1632);
    return p;
}

float AttendanceStores::insuredValue(int grade)
{
    PayrollStore::Grades g{};
    // The range check comes first, so a bad grade costs no load. A result of 0 can also mean that
    // the load failed.
    if (grade < 0 || grade >= PayrollStore::kGrades || !payroll().LoadInsuranceRates(g))
        return 0;
    return g[size_t(grade)];
}

QString AttendanceStores::leaveName(int kind)
{
    if (kind < 0 || kind >= PayrollStore::kLeaveKinds)
        return {};
    // Each name takes ten UTF-16 units, or 20 bytes, so kind 3 starts at byte 60.
    return utf16Field(payroll().LoadLeaveSettings(), kind * 20, 10);
}

bool AttendanceStores::leaveDeducted(int kind)
{
    // The second flag column is the deduction column.
    if (kind < 0 || kind >= PayrollStore::kLeaveKinds)
        return false;
    // The flags are four bytes each from 720, so kind 2 is at 728; any value other than zero
    // counts as set.
    return le32(payroll().LoadLeaveSettings(), 720 + 4 * kind) != 0;
}
