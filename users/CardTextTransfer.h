#pragma once
// The card text file against the user store: the export of an address range and the import
// that finds or allocates each line's user, adds new department and duty names, reads door-set
// lines and downloads what changed. Used alike by the user editor and by the transfer worker,
// so it shows nothing itself: failures go to the report hook (a box, or a log line).
#include "users/CardTextFormat.h"
#include "users/UserStore.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <set>
#include <unordered_map>

class CStdioFileEx;
class DepartmentStore;
class DutyNameStore;
class UserBatch;
class UserDoorSets;

class CardTextTransfer {
public:
    struct Hooks {
        UserDoorSets* doorSets = nullptr;  // none: door-set lines are read past and not kept
        // Downloads one imported user (silently); none: nothing is downloaded.
        std::function<void(int address, UserRecord& record)> download;
        std::function<void(const QString& text)> report;
        // Where the import stores each new department or duty name, as it meets it (its slot
        // chosen from the names stored then, and written alone); none: the new names go to the
        // first free slots of the lists given, which the caller stores afterwards.
        DepartmentStore* departments = nullptr;
        DutyNameStore* dutyNames = nullptr;
    };
    struct ImportRange {
        int start = 1, end = 888;
        bool download = false;
        static ImportRange fromProfile();
    };
    struct ExportRange {
        int start = 100, end = 200;
        bool nullCard = false, invalidCard = false;
        static ExportRange fromProfile();
    };

    CardTextTransfer(UserStore store, DepartmentNames& first, DepartmentNames& second, QStringList& duty, Hooks hooks);

    // Written to a file beside the path and renamed into place; false when it could not be.
    bool exportFile(const QString& path, const cardtext::Format& format, const ExportRange& range);
    bool exportFile(const QString& path)
    {
        return exportFile(path, cardtext::Format::fromProfile(), ExportRange::fromProfile());
    }
    // False when the file could not be opened (nothing changed) or the users could not be
    // saved (reported; the file is to be kept).
    bool importFile(const QString& path, const cardtext::Format& format, const ImportRange& range);
    bool importFile(const QString& path)
    {
        return importFile(path, cardtext::Format::fromProfile(), ImportRange::fromProfile());
    }
    // The same from the file's bytes, read once by the caller (path only names the file).
    bool importBytes(const QString& path, const QByteArray& bytes, const cardtext::Format& format,
                     const ImportRange& range);

    // Name lists the import added to (stored through the hooks when given, else by their owner).
    bool firstChanged() const { return m_firstChanged; }
    bool secondChanged() const { return m_secondChanged; }
    bool dutyChanged() const { return m_dutyChanged; }
    int imported() const { return m_imported; }
    int downloaded() const { return m_downloaded; }

private:
    enum NameList { FirstList = 1, SecondList = 2, DutyList = 4 };
    int departmentNumber(DepartmentNames& list, const QString& name, const char* prefix, NameList which);
    int dutyNumber(const QString& name);
    bool import(CStdioFileEx& file, const cardtext::Format& format, const ImportRange& range);
    void buildIndex(UserBatch& users, int start);
    // The waiting users into the store; false (reported, with pending users not yet waiting) when
    // some were not saved.
    bool flush(UserBatch& users, int pending = 0);
    void indexRemove(int address, const UserRecord& r);
    void indexAdd(int address, const UserRecord& r);

    UserStore m_store;
    DepartmentNames& m_first;
    DepartmentNames& m_second;
    QStringList& m_duty;
    Hooks m_hooks;
    bool m_firstChanged = false, m_secondChanged = false, m_dutyChanged = false;
    bool m_namesFailed = false;  // a new name could not be stored through the hooks
    int m_imported = 0, m_downloaded = 0;
    // Users by card (site << 16 | card) and the empty addresses, from the range's start on:
    // built in one pass when a line first needs a search.
    bool m_indexed = false;
    std::unordered_map<uint32_t, std::set<int>> m_byCard;
    std::set<int> m_empty;
};
