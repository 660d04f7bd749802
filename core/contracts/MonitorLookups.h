#pragma once
// What the event monitor reads of stores other subsystems keep: users and their departments
// (users), door names, I/O point names and door groups (access rules), duty tables, holidays,
// salary records and insurance values (attendance), and the attendance exporter of the live
// list. Each owner provides its implementation through app.services(); until one does, the
// monitor finds the empty ones below (no user, no name, no group), so it always finds one.
#include "core/TransWorker.h"

#include <QString>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

// The user records (576 bytes each) by address.
class UserDirectory {
public:
    static constexpr size_t kRecordSize = 576;
    using Record = std::array<uint8_t, kRecordSize>;
    virtual ~UserDirectory() = default;
    // The stored record of an address; empty for an address without a user or out of range.
    virtual std::optional<Record> LoadUserRecord(int address) = 0;
    // The records of several addresses at once, each as LoadUserRecord gives it, in the order
    // asked; a store that reads them in one go (one query) overrides it.
    virtual std::vector<std::optional<Record>> LoadUserRecords(const std::vector<int>& addresses)
    {
        std::vector<std::optional<Record>> out;
        out.reserve(addresses.size());
        for (const int a : addresses)
            out.push_back(LoadUserRecord(a));
        return out;
    }
    // One pass over the stored users below count, in address order.
    virtual void forEachUser(int count, const std::function<void(int address, const Record&)>& visit) = 0;
    // The user's duty group (49 and above: none).
    virtual int dutyGroup(int address) = 0;
};

// Department names: level 1 (first-level) or 2 (second-level), numbers 0..499.
class DepartmentDirectory {
public:
    static constexpr int kCount = 500;
    virtual ~DepartmentDirectory() = default;
    virtual QString departmentName(int level, int number) = 0;
};

// Door names, I/O point names and door groups of an area.
class DoorDirectory {
public:
    struct DoorGroup {
        uint8_t link = 0;               // the linked group (1..253), 0 none
        std::vector<uint8_t> doorBits;  // bit (door % 8) of byte (door / 8)
    };
    virtual ~DoorDirectory() = default;
    virtual QString doorName(int area, int door) = 0;
    // The stored name of an I/O point ("name:more" as kept), empty when none.
    virtual QString ioName(int area, int node, int point) = 0;
    virtual std::optional<DoorGroup> doorGroup(int area, int group) = 0;
};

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

// The attendance text exporter the live list hands each new punch to.
class AttendanceExportFactory {
public:
    virtual ~AttendanceExportFactory() = default;
    virtual std::unique_ptr<WorkerExportSink> makeSink() = 0;
};

// ---- The empty ones, and in-memory ones that keep what they are given ----

class MemoryUserDirectory : public UserDirectory {
public:
    std::map<int, Record> users;
    std::map<int, int> groups;
    std::optional<Record> LoadUserRecord(int address) override
    {
        const auto it = users.find(address);
        return it == users.end() ? std::nullopt : std::optional<Record>(it->second);
    }
    void forEachUser(int count, const std::function<void(int, const Record&)>& visit) override
    {
        for (const auto& [a, r] : users)
            if (a >= 0 && a < count)
                visit(a, r);
    }
    int dutyGroup(int address) override
    {
        const auto it = groups.find(address);
        return it == groups.end() ? 0 : it->second;
    }
};

class MemoryDepartmentDirectory : public DepartmentDirectory {
public:
    std::map<std::pair<int, int>, QString> names;
    QString departmentName(int level, int number) override
    {
        const auto it = names.find({level, number});
        return it == names.end() ? QString() : it->second;
    }
};

class MemoryDoorDirectory : public DoorDirectory {
public:
    std::map<std::pair<int, int>, QString> doors;         // (area, door)
    std::map<std::tuple<int, int, int>, QString> points;  // (area, node, point)
    std::map<std::pair<int, int>, DoorGroup> groups;      // (area, group)
    QString doorName(int area, int door) override
    {
        const auto it = doors.find({area, door});
        return it == doors.end() ? QString() : it->second;
    }
    QString ioName(int area, int node, int point) override
    {
        const auto it = points.find({area, node, point});
        return it == points.end() ? QString() : it->second;
    }
    std::optional<DoorGroup> doorGroup(int area, int group) override
    {
        const auto it = groups.find({area, group});
        return it == groups.end() ? std::nullopt : std::optional<DoorGroup>(it->second);
    }
};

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
