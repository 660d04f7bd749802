#pragma once
// The attendance stores as the other subsystems reach them: the duty names of the user editor,
// the leave settings of the System Parameters dialog and the tables of the attendance reports.
// Each call works on the app's current storage mode and files.
#include "attendance/DutyStore.h"
#include "attendance/PayrollStore.h"

#include "core/contracts/AttendanceTables.h"
#include "core/contracts/SharedStores.h"

#include <mutex>

class CClientApp;

class AttendanceStores : public DutyNameStore, public LeaveStore, public AttendanceTables {
public:
    // The app whose settings and session the stores use (bound once, before the first call).
    void bind(CClientApp& app) { m_app = &app; }

    DutyStore duty() const;
    PayrollStore payroll() const;

    // Start-up, data files step.
    void initStores();

    // The app's copy of the duty names, refreshed by every load and save of them.
    const DutyStore::Names& dutyNames() const { return m_names; }
    // The same names as a copy, safe from any thread (the worker's exports print them).
    DutyStore::Names dutyNamesCopy() const
    {
        std::lock_guard l(m_namesMutex);
        return m_names;
    }

    // DutyNameStore
    QStringList loadDutyNames() override;
    bool saveDutyNames(const QStringList& names) override;
    bool saveDutyNameChanges(const std::map<int, QString>& renamed) override;
    std::optional<int> claimDutyName(const QString& name, const nameslots::IsFree& free, QStringList& stored) override;
    // The duty editors' load and save of the names, guarded (DutyStore's marked calls); the
    // app's copy follows what was loaded or saved.
    bool loadDutyNames(DutyStore::Names& names, DutyStore::ReadMark& mark);
    DutyStore::SaveChoice saveDutyNames(const DutyStore::Names& names, DutyStore::ReadMark& mark);
    // A duty editor's save after its times were saved (times, the choice of that save): the
    // names that differ from read (what the editor loaded, then what it saved), each put over
    // the names as stored now, when the operator did not choose to reload or to save nothing.
    // Names left as read are not written, so a rename saved by another station stays (also
    // after the operator chose to overwrite the times). mark then is of the names as stored.
    // The choice of the whole.
    DutyStore::SaveChoice saveChangedDutyNames(DutyStore::SaveChoice times, const DutyStore::Names& names,
                                               DutyStore::Names& read, DutyStore::ReadMark& mark);
    // LeaveStore
    LeaveSettings load() override;
    void save(const LeaveSettings& settings) override;
    void saveChanges(const LeaveSettings& read, const LeaveSettings& edited) override;
    // AttendanceTables
    std::optional<WeeklyDuty> weeklyDuty(int group) override;
    std::optional<MonthlyDuty> monthlyDuty(int group, int year, int month) override;
    Holidays holidays(int year) override;
    std::optional<SalaryRecord> salaryRecord(int user) override;
    std::array<float, 11> insuranceParameters() override;
    float insuredValue(int grade) override;
    QString leaveName(int kind) override;
    bool leaveDeducted(int kind) override;

private:
    CClientApp* m_app = nullptr;
    DutyStore::Names m_names;  // changed on the user-interface thread under the mutex
    mutable std::mutex m_namesMutex;
};
