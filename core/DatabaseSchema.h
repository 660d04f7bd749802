#pragma once
// Creating and migrating the client's tables in SQL mode. Each tested table that is missing
// is created with its companions and then filled by its subsystem's filler; existing tables
// of an older schema version (the table comment "vN") are migrated. The first statement that
// fails stops the set-up with the server's text.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class OdbcSession;

// A table a subsystem owns beyond the core's list: created when missing, then filled.
struct SchemaTable {
    QString name;
    QStringList create;
    std::function<void(OdbcSession&)> fill;
};

// The filling operations of the subsystems that own the tables; one left empty is skipped.
// Tables of a subsystem's own follow the core's, in the order given.
struct SchemaFillers {
    std::function<void()> InitHolidayStore;
    std::function<void()> InitDepartments;
    std::function<void()> InitDutyTables;
    std::function<void()> InitInsuranceRates;
    std::function<void()> InitEmailAccount;
    std::function<void()> SaveUserPicture;
    std::function<void()> ConvertUserFile;
    std::function<void()> InitSalaryFile;
    std::function<void()> InitDoorGroupNameStore;
    std::function<void()> InitTimeZoneStore;
    std::function<void()> InitDoorNameStore;
    std::function<void(OdbcSession&)> InitAreaDoorGroupStore;
    std::function<void(OdbcSession&)> InitDoorGroupSetStore;
    std::vector<SchemaTable> ownTables;
};

namespace schema {

// The CREATE statements run when a tested table is missing (empty for Tbl_Salary, whose
// filler creates it), in the order they run.
QStringList createStatements(const QString& testedTable);
// The tested tables in the order they are checked.
QStringList testedTables();

}  // namespace schema

// 1 when every statement succeeded, 0 after the first failure (its text shown with the error icon).
int CreateDatabaseSchema(OdbcSession& session, const SchemaFillers& fillers);
