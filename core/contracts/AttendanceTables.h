#pragma once
// What the attendance subsystem's stores offer the others, through app.services(): the duty
// tables, holidays, salary records, insurance values and leave names the reports read, the
// 50 duty names the user editor shows, and the text exporter the live list hands each new
// punch to. Until it does, a caller finds null; the event monitor then reads the empty
// in-memory tables below, so it always has one.
#include "core/NameSlots.h"
#include "core/TransWorker.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Duty tables, holidays, salary records and insurance values of the attendance reports.
class AttendanceTables {
public:
    using WeeklyDuty = std::array<uint8_t, 128>;
    using MonthlyDuty = std::array<uint8_t, 312>;
    using SalaryRecord = std::array<uint8_t, 492>;
    struct Holidays {
        std::vector<std::pair<int, int>> duty;     // (month, day)
        std::vector<std::pair<int, int>> special;  // (month, day)
    };
    virtual ~AttendanceTables() = default;
    virtual std::optional<WeeklyDuty> weeklyDuty(int group) = 0;
    virtual std::optional<MonthlyDuty> monthlyDuty(int group, int year, int month) = 0;
    virtual Holidays holidays(int year) = 0;
    virtual std::optional<SalaryRecord> salaryRecord(int user) = 0;
    // The insurance parameters P0..P10 and the insured value of a grade (0..49).
    virtual std::array<float, 11> insuranceParameters() = 0;
    virtual float insuredValue(int grade) = 0;
    // The names of the 30 leave kinds and the 26 deduction flags of the leave settings.
    virtual QString leaveName(int kind) = 0;
    virtual bool leaveDeducted(int kind) = 0;
};

// The 50 duty names (attendance).
class DutyNameStore {
public:
    virtual ~DutyNameStore() = default;
    virtual QStringList loadDutyNames() = 0;
    // False when they could not be stored (told to the operator).
    virtual bool saveDutyNames(const QStringList& names) = 0;
    // Only the duties renamed (index -> name), put over the names as they are stored now, so a
    // window that read the names earlier takes back nothing another station saved since.
    virtual bool saveDutyNameChanges(const std::map<int, QString>& renamed) = 0;
    // The duty a card import's new name gets, as DepartmentStore::ClaimDepartment gives a
    // department's: chosen from the names as stored now and written alone while still free.
    // stored: the 50 names as stored then.
    virtual std::optional<int> claimDutyName(const QString& name, const nameslots::IsFree& free,
                                             QStringList& stored) = 0;
};

// The attendance text exporter the live list hands each new punch to.
class AttendanceExportFactory {
public:
    virtual ~AttendanceExportFactory() = default;
    virtual std::unique_ptr<WorkerExportSink> makeSink() = 0;
};

// ---- In-memory ones that keep what they are given ----

class MemoryAttendanceTables : public AttendanceTables {
public:
    std::map<int, WeeklyDuty> weekly;
    std::map<int, MonthlyDuty> monthly;  // by group; one month
    Holidays days;
    std::map<int, SalaryRecord> salaries;
    std::array<float, 11> parameters{};
    std::map<int, float> grades;
    std::map<int, QString> leaveNames;
    std::map<int, bool> deducted;
    std::optional<WeeklyDuty> weeklyDuty(int group) override
    {
        const auto it = weekly.find(group);
        return it == weekly.end() ? std::nullopt : std::optional<WeeklyDuty>(it->second);
    }
    std::optional<MonthlyDuty> monthlyDuty(int group, int, int) override
    {
        const auto it = monthly.find(group);
        return it == monthly.end() ? std::nullopt : std::optional<MonthlyDuty>(it->second);
    }
    Holidays holidays(int) override { return days; }
    std::optional<SalaryRecord> salaryRecord(int user) override
    {
        const auto it = salaries.find(user);
        return it == salaries.end() ? std::nullopt : std::optional<SalaryRecord>(it->second);
    }
    std::array<float, 11> insuranceParameters() override { return parameters; }
    float insuredValue(int grade) override
    {
        const auto it = grades.find(grade);
        return it == grades.end() ? 0.0f : it->second;
    }
    QString leaveName(int kind) override
    {
        const auto it = leaveNames.find(kind);
        return it == leaveNames.end() ? QString() : it->second;
    }
    bool leaveDeducted(int kind) override
    {
        const auto it = deducted.find(kind);
        return it != deducted.end() && it->second;
    }
};
