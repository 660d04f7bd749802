#pragma once
// The users in the current storage mode: the users file of File System Mode (50,000 records
// of 576 bytes, record n at n * 576) or the profile, card and picture tables of SQL mode.
// Every operation refuses an address at or above the user capacity.
#include "users/UserRecord.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class CBlobBuffer;
class CClientApp;
class OdbcSession;

struct UserStoreConfig {
    bool sql = false;
    OdbcSession* session = nullptr;  // the calling thread's session (SQL mode)
    int capacity = 0;                // clamped to 0..50,000 by the store
    QString usersFile;               // full path of the users file
    QString pictureFolder;           // ends with a separator
    int codePage = 0;                // of older 8-bit files (CP_ACP: the locale's)
};

class UserStore {
public:
    static constexpr int64_t kFileSize = int64_t(UserRecord::kSize) * UserRecord::kFileRecords;
    static_assert(kFileSize == 28'800'000);

    explicit UserStore(UserStoreConfig config);
    // The application's mode, session and capacity; the users file path resolved (an empty
    // "Files"/"UserCards" becomes the data folder's "Default.usr" and is written back).
    static UserStoreConfig configFor(CClientApp& app);
    static UserStore forApp(CClientApp& app) { return UserStore(configFor(app)); }

    int capacity() const { return m_c.capacity; }
    bool sqlMode() const { return m_c.sql; }
    const QString& usersFile() const { return m_c.usersFile; }
    // A file beside the users file: its path with the word appended ("anti", "Site", "dep").
    QString sidePath(const char* word) const { return m_c.usersFile + QLatin1String(word); }

    // 1 loaded; 0 refused or failed (a failed SQL query leaves the default record).
    int LoadUserRecord(int address, UserRecord& out);
    // 1 saved, 0 refused or failed. SQL mode corrects the caller's birthday.
    int SaveUserRecord(int address, UserRecord& r);
    // As SaveUserRecord, but only while the stored record is still `read` (as LoadUserRecord
    // gave it to the caller): -1 when another writer changed it since, and nothing is written.
    // File System Mode looks at the record under the patch's lock; SQL mode locks the row and
    // reads it again in the save's transaction, so a save of another station still open when
    // this one starts is waited for and then seen.
    int SaveUserRecordIfUnchanged(int address, const UserRecord& read, UserRecord& r);

    // One address of a range read: LoadUserRecord's result for it and the record it gives (the
    // default record when not loaded).
    using RecordSink = std::function<void(int address, int loaded, const UserRecord& record)>;
    // The addresses first .. first + count - 1 below the capacity, each given to sink once, in
    // address order, as LoadUserRecord gives it; read in one pass: one read of the users file
    // (the records a short file lacks are not loaded) or one SELECT ordered by address (an
    // address without a row is the all-zero record). True when every address was loaded.
    bool LoadUserRange(int first, int count, const RecordSink& sink);
    // The addresses asked (any order, repeats allowed), each given to sink in the order asked,
    // as LoadUserRecord gives it; SQL mode reads them with one SELECT (the card through a join).
    // True when every address was loaded.
    bool LoadUserRecords(const std::vector<int>& addresses, const RecordSink& sink);
    // SQL mode: the addresses below count, in order, whose text columns (name, alias, employee
    // and citizen numbers, car plate, telephones, e-mail, postal address) may hold the ASCII
    // text: every user holding it ignoring ASCII case (its characters taken literally, "%" and
    // "_" too), and every user with a character outside ASCII in one of those columns, whose
    // case rules the caller applies itself. Found by the database in one query; false when
    // the query failed.
    bool searchTextCandidates(int count, const QString& asciiText, std::vector<int>& out);

    struct PendingUser {
        int address = 0;
        UserRecord record;
    };
    // Many records saved in one pass, each as SaveUserRecord saves it (the last one of an
    // address wins; refused addresses are left out): File System Mode writes each run of
    // neighbouring addresses with one write through one open of the users file, in place;
    // SQL mode saves them in one transaction of multi-row statements, undone whole when one
    // fails. The number saved: SQL mode all or 0; File System Mode those of the runs written
    // before a write failed.
    int SaveUserRecords(std::vector<PendingUser>& users);
    // What SaveUserRecord changes in the caller's record (SQL mode: the birthday rule).
    void prepareForSave(UserRecord& r) const;
    // Another user (not skip) holding the record's card, or -1. A card with a code of 0 or
    // 65535 in its site or card half is no card to look for.
    int FindUserByTag(int skip, const UserRecord& r);
    // The first user whose site and card code are these, or -1.
    int FindUserByCard(uint16_t siteCode, uint16_t cardCode);
    // 1 with the display name, 0 refused or not found.
    int LoadUserName(int address, QString& name);
    int CountActiveUsers();
    int GetUserDutyGroup(int address);
    // File "User%04d.jpg" of the address in the picture folder unless a name is given.
    int LoadUserPicture(int address, CBlobBuffer& buffer, const QString& fileName = {});
    int ReplaceUserPicture(int address, CBlobBuffer& buffer, const QString& fileName = {});
    // SQL mode: the picture folder's photos into the picture table.
    void SaveUserPicture();
    // Brings the users file to its current form; in SQL mode then carries its users into the
    // table. 1 done, 0 nothing could be done.
    int ConvertUserFile();

    static QString pictureName(int address);

private:
    bool refused(int address) const { return address < 0 || address >= m_c.capacity; }
    int loadSql(int address, UserRecord& out);
    int saveSql(int address, UserRecord& r);
    // saveSql's statements without its box: false when one failed (inside a caller's transaction).
    bool writeSql(int address, UserRecord& r);
    // The profile row of the address (inserted or updated), its card row's id given.
    bool writeProfile(int address, const UserRecord& r, int64_t fid);
    bool loadRangeFile(int from, int to, const RecordSink& sink);
    bool loadRangeSql(int from, int to, const RecordSink& sink);
    bool loadManySql(const std::vector<int>& addresses, const RecordSink& sink);
    int saveBatchFile(std::vector<PendingUser>& users);
    int saveBatchSql(std::vector<PendingUser>& users);
    // The card rows of the numbers, added where missing (inside the caller's transaction).
    bool tagRows(const std::vector<uint64_t>& cards, std::unordered_map<uint64_t, int64_t>& fids);
    // The fid of the card's row, adding it when missing; -1 on failure.
    int64_t tagRow(uint64_t card, bool tell = true);
    bool insertPicture(int address, CBlobBuffer& buffer);
    bool ensureUsersFile();

    UserStoreConfig m_c;
};
