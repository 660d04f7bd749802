#pragma once
// Choosing the storage mode at start-up: SQL mode on a MariaDB data source, or File System
// Mode. The application object calls SetupOdbcDataSource once and keeps its result as
// SqlDatabaseMode; the account dialog is reached through a prompt so that this logic needs no
// widgets.
#include <QString>

#include <functional>

class OdbcAccountFile;
class OdbcSession;

class StorageSetup {
public:
    // Shows the account dialog for the file's selected account; true when the operator left it
    // with OK (the entered name and password are then in the file object).
    using AccountPrompt = std::function<bool(OdbcAccountFile&)>;

    static constexpr const char* kDefaultAttributes = "DSN=%1|UID=root|PWD=qelmo|SERVER=127.0.0.1|PORT=3306|";
    static constexpr const char* kDriverPattern = "MariaDB";

    StorageSetup(OdbcSession& session, const QString& dataFolder);

    void setAccountPrompt(AccountPrompt prompt) { m_prompt = std::move(prompt); }
    // Which account connects (OdbcAccountFile::UserAccount or AdminAccount).
    void setSelectedAccount(int account) { m_account = account; }
    // The attribute list of a created data source, "%1" standing for its name.
    void setDataSourceAttributes(const QString& attributes) { m_attributes = attributes; }

    // Nonzero for SQL mode (the session is then connected on the database), 0 for File System Mode.
    int SetupOdbcDataSource();

    // Writes a user data source for the driver from an attribute list ("A=1|B=2|"); false with
    // the installer's messages shown.
    static bool CreateUserDataSource(const QString& driver, const QString& attributes);

    QString accountFilePath() const;

private:
    OdbcSession& m_session;
    QString m_dataFolder;
    AccountPrompt m_prompt;
    int m_account = 0;
    QString m_attributes = QString::fromLatin1(kDefaultAttributes);
};
