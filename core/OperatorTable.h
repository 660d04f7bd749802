#pragma once
// The operator accounts: 100 operators (name, password, level 0..63, right flags), the
// operator logged in now, and the operator file "Login.dat" in the data folder.
// Log-ins and log-outs are written as operator records to the day's event storage.
#include "core/EventRecord.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class OperatorTable {
public:
    static constexpr int kOperators = 100;
    static constexpr int kNameChars = 20;  // per field, NUL included
    static constexpr int kTableSize = 8800;
    static constexpr int kFileSize = 8804;
    static constexpr int kOldPlainSize = 4800;
    static constexpr uint32_t kMagic = 0xA55C;
    static constexpr int kMaxTyped = 17;  // the dialogs take at most this many characters

    // Right flags.
    enum Right : uint32_t {
        DoorAccess = 0x01,
        TimeAttendance = 0x02,
        ModifySalary = 0x04,
        BackupRestore = 0x08,
        ModifyProject = 0x10,
        AccessLevel = 0x20,
        LoginPassword = 0x40,
        LimitCardRange = 0x80,
    };

    enum Action : uint8_t { ActionLogin = 20, ActionLogout = 21, ActionOpenDoor = 24, ActionCloseDoor = 25 };

    // How one load went, for the caller to tell the operator.
    enum class LoadResult { Loaded, Created, Converted, BadMagic, SetAside, OpenFailed };

    OperatorTable();

    void SetEventFolder(const QString& folder) { m_eventFolder = folder; }
    void SetDataFolder(const QString& folder) { m_dataFolder = folder; }
    QString eventFolder() const { return m_eventFolder; }
    QString dataFolder() const { return m_dataFolder; }
    QString loginFilePath() const;

    // LoadLoginFile: 1 when the file was opened, 0 otherwise (the error is shown).
    int LoadLoginFile();
    LoadResult lastLoad() const { return m_lastLoad; }
    QString setAsidePath() const { return m_setAside; }
    bool SaveLoginFile();
    // An accounts dialog's save: the operators whose entry differs between before (the table as
    // the dialog got it) and after (as it ends) are put over what the file holds now, the rest
    // as the file holds it, so another station's save meanwhile is kept. The table becomes what
    // was stored. An operator the dialog changed that another station also changed since
    // (an operator put in a slot the dialog showed free) is overwritten only when overwrite(index)
    // says so; without it, theirs is kept. False when it was not stored (told).
    bool SaveChangedOperators(const std::array<uint8_t, kTableSize>& before,
                              const std::array<uint8_t, kTableSize>& after,
                              const std::function<bool(int index)>& overwrite = {});
    // The table as the file holds it now, for a dialog to show; the table stays as it is when
    // the file is not read as ours (false).
    bool RefreshFromFile();

    // The raw 8,800 bytes (the same layout as the file's body).
    const std::array<uint8_t, kTableSize>& bytes() const { return m_table; }
    void setBytes(const std::array<uint8_t, kTableSize>& b) { m_table = b; }
    void clear();
    void setDefaults();

    QString name(int i) const;
    QString password(int i) const;
    int level(int i) const;
    uint32_t flags(int i) const;
    // Names and passwords are cut to 19 characters so the field keeps its terminating NUL.
    void setName(int i, const QString& s);
    void setPassword(int i, const QString& s);
    void setLevel(int i, int level);
    void setFlags(int i, uint32_t flags);

    // The first operator whose name and password equal the typed ones (case-sensitive,
    // both non-empty); -1 when none.
    int find(const QString& name, const QString& password) const;
    bool LoginByName(const QString& name, const QString& password);

    int current() const { return m_current; }
    void setCurrent(int i) { m_current = i; }
    bool loggedIn() const { return m_loggedIn; }
    void setLoggedIn(bool b) { m_loggedIn = b; }
    int currentLevel() const { return level(m_current); }
    uint32_t currentFlags() const { return flags(m_current); }

    // Builds the 100-byte operator record for the current operator at the given local time.
    EventRecord::Bytes BuildOperatorRecord(uint8_t action, const uint8_t data[4]) const;
    // Appends one operator record to today's storage: through the SQL sink when one is set
    // (SQL mode), else to the day's event file in the event folder, in one O_APPEND write.
    bool WriteOperatorRecord(uint8_t action, const uint8_t data[4] = nullptr);
    using SqlSink = std::function<bool(const EventRecord::Bytes& record, int operatorIndex)>;
    void setSqlSink(SqlSink sink) { m_sqlSink = std::move(sink); }

private:
    // The file's bytes of table (empty when it cannot be enciphered); the table of file bytes.
    static QByteArray fileBytes(const std::array<uint8_t, kTableSize>& table);
    static bool tableOf(const QByteArray& file, std::array<uint8_t, kTableSize>& table);
    // Copies the file to "<path>.unknown-<time>" and remembers where.
    QString keepAside(const QString& path);

    std::array<uint8_t, kTableSize> m_table{};
    int m_current = 0;
    bool m_loggedIn = false;
    QString m_eventFolder;
    QString m_dataFolder;
    LoadResult m_lastLoad = LoadResult::Loaded;
    QString m_setAside;
    SqlSink m_sqlSink;
};
