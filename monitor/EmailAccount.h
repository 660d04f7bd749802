#pragma once
// The one e-mail account of the alert sender, kept scrambled in "Default.email" (File System
// Mode) or as row 0 of `Email_Account` (SQL mode).
#include "monitor/EmailRecord.h"

#include "core/contracts/SharedStores.h"

class OdbcSession;

namespace email {

// Where the account lives and the three operations on it. The record is the application's
// own (CClientApp::emailAccount).
class AccountStorage : public EmailAccountStore {
public:
    struct Env {
        Record* record = nullptr;
        bool sql = false;
        OdbcSession* session = nullptr;
        QString dataFolder;  // the default file's folder
    };
    explicit AccountStorage(Env env) : m_env(env) {}
    void setEnv(Env env) { m_env = env; }

    // Makes sure the account exists in the current form (SQL: copies the file's account, or
    // the table defaults when there is no file, into the new table).
    void InitEmailAccount();
    void LoadEmailAccount();
    // False when it was not stored (a failed file save is told to the operator).
    bool SaveEmailAccount();

    // The file path (Files/EmailPara, or the data folder's "Default.email" when empty).
    QString filePath() const;

    // The access-level dialog's fields: loaded from the current form, and saved there with
    // the time-out and options kept.
    EmailAccountFields load() override;
    void save(const EmailAccountFields& fields) override;
    // Only the fields that differ between read and edited are stored: in SQL mode their
    // columns alone, in File System Mode put over what the file holds now (under its lock). So
    // another station's change to another field meanwhile is kept. False when not stored.
    void saveChanges(const EmailAccountFields& read, const EmailAccountFields& edited) override;
    bool SaveChangedFields(const EmailAccountFields& read, const EmailAccountFields& edited);

private:
    bool insertRow(const Account& a, bool withNumbers);
    Env m_env;
};

}  // namespace email
