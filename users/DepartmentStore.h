#pragma once
// The two department lists in the current storage mode: the users file path with "dep" and
// "dep2" appended (File System Mode), or Tbl_Department and Tbl_Department_2nd, whose fid is
// the department number (SQL mode).
#include "core/NameSlots.h"
#include "core/contracts/DepartmentNames.h"

#include "platform/StoreFileGuard.h"

#include <QString>

#include <optional>

class CClientApp;
class OdbcSession;

class DepartmentStore {
public:
    static constexpr int kColumnChars = 30;  // Name VARCHAR(30)

    DepartmentStore(bool sql, OdbcSession* session, const QString& usersFile, int codePage = 0);
    static DepartmentStore forApp(CClientApp& app);

    // Creates or repairs both files; in SQL mode also fills the tables (defaults when there is
    // no first-level file, else the files' names).
    void InitDepartments();
    // level 1 or 2. 1 filled, 0 failed (the list then empty).
    int LoadDepartments(int level, DepartmentNames& out);
    int SaveDepartments(int level, const DepartmentNames& list);
    // An editor's copy of a list, read with the mark its save is checked against: a list another
    // station saved since is not overwritten unasked (the file in File System Mode, the table's
    // rows in SQL mode, compared inside the save's transaction).
    int LoadDepartments(int level, DepartmentNames& out, platform::storefile::ReadMark& mark);
    platform::storefile::SaveChoice SaveDepartments(int level, const DepartmentNames& list,
                                                    platform::storefile::ReadMark& mark);

    // The slot of a name a card import adds to a level's list: where the list as stored now holds
    // it, else the first slot free says is free, written alone and only while it still holds what
    // was read (nameslots::claim). stored: the level's names as stored then. nullopt when the
    // list could not be read or the slot not written; nameslots::kNoFreeSlot when none is free.
    std::optional<int> ClaimDepartment(int level, const QString& name, const nameslots::IsFree& free,
                                       DepartmentNames& stored);

    QString filePath(int level) const
    {
        return m_usersFile + (level == 1 ? QStringLiteral("dep") : QStringLiteral("dep2"));
    }
    static QString tableName(int level);

private:
    // A level's rows as list holds them (SQL mode), the failure told when tell says so.
    bool writeRows(int level, const DepartmentNames& list, bool tell);
    // The file of a level in its current form; the list it holds.
    DepartmentNames repairFile(int level);

    bool m_sql;
    OdbcSession* m_session;
    QString m_usersFile;
    int m_codePage;
};
