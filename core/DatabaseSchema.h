#pragma once
// Creating and migrating the client's tables in SQL mode. Each tested table that is missing
// is created with its companions and then filled by its subsystem's filler; existing tables
// of an older schema version (the table comment "vN") are migrated. The first statement that
// fails stops the set-up with the server's text. Safe beside another station making the same
// tables at the same moment on any server of a cluster: a table that appeared meanwhile counts
// as made (and is filled by its maker). Where the server requires a primary key on every table,
// a table without one gets an invisible one (schema::kRowKeyColumn).
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

class OdbcSession;

// A table a subsystem owns beyond the core's list: created when missing, then filled.
struct SchemaTable {
    QString name;
    QStringList create;
    std::function<void(OdbcSession&)> fill;
};

// The schema steps the subsystems contribute: the filler of each of the core's tables a
// subsystem owns, run right after that table is created (in the order of
// schema::testedTables(); a table without one is only created), and tables of a subsystem's
// own, which follow the core's in the order given.
struct SchemaFillers {
    using Filler = std::function<void(OdbcSession&)>;
    // The filler of one of the core's tables; a second one for the same table replaces it.
    void fill(const QString& table, Filler filler) { fillers[table] = std::move(filler); }
    void fill(const QString& table, std::function<void()> filler)
    {
        fill(table, Filler([f = std::move(filler)](OdbcSession&) { f(); }));
    }
    std::map<QString, Filler> fillers;
    std::vector<SchemaTable> ownTables;
};

namespace schema {

// The invisible primary key a table without one gets where the server requires primary keys.
inline constexpr const char* kRowKeyColumn = "ROW_KEY";

// The CREATE statements run when a tested table is missing (empty for Tbl_Salary, whose
// filler creates it), in the order they run.
QStringList createStatements(const QString& testedTable);
// The tested tables in the order they are checked.
QStringList testedTables();

}  // namespace schema

// 1 when every statement succeeded, 0 after the first failure (its text shown with the error icon).
int CreateDatabaseSchema(OdbcSession& session, const SchemaFillers& fillers);
