/*
 * Decides between SQL mode and File System Mode, creating the data source first when the ODBC
 * manager does not list it. SetupOdbcDataSource takes the names from the settings, has
 * CreateUserDataSource write a missing entry, then connects with an account from the account file,
 * prompting until a login works or the operator gives up. Every way out before a connection to an
 * existing database returns 0. The account prompt, the selected account and the attribute list
 * have to be set before that call, which reads them as it goes.
 */
#include "core/StorageSetup.h"

#include "core/DataFolder.h"
#include "core/OdbcAccountFile.h"
#include "core/OdbcSession.h"
#include "core/OdbcText.h"
#include "core/SettingsKeys.h"

#include "platform/Log.h"
#include "platform/MessageService.h"

#include <odbcinst.h>
#include <sql.h>

#include <QDir>

namespace {

// Shows the installer's queued errors, numbers 1 to 7.
void showInstallerErrors()
{
    // Installer errors are numbered from 1; the loop ends early at the first number that has no
    // record.
    for (WORD i = 1; i <= 7; ++i) {
        DWORD code = 0;
        SQLWCHAR msg[512] = {};
        WORD len = 0;
        RETCODE rc = SQLInstallerErrorW(i, &code, msg, WORD(std::size(msg) - 1), &len);
        if (rc == SQL_NO_DATA || rc == SQL_ERROR)
            break;
        // The reported length can exceed the buffer when a message was cut: for 600 characters,
        // only the 511 that fit are read.
        const QString text =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(msg), std::min<int>(len, int(std::size(msg) - 1)));
        platform::AfxMessageBox(QStringLiteral("%1: Error Code=%2, Message=%3").arg(i).arg(code).arg(text));
    }
}

}  // namespace

StorageSetup::StorageSetup(OdbcSession& session, const QString& dataFolder)
    : m_session(session), m_dataFolder(dataFolder)
{}

QString StorageSetup::accountFilePath() const
{
    // QDir's join: this library sits below the core's DataFolder::join.
    return QDir(m_dataFolder).filePath(DataFolder::databaseAccountsFile());
}

bool StorageSetup::CreateUserDataSource(const QString& driver, const QString& attributes)
{
    // A user data source: the installer's create call needs the driver's setup library, which
    // the MariaDB driver does not ship, and a system one needs root.
    QString dsn;
    QList<QPair<QString, QString>> pairs;
    for (const QString& item : attributes.split(u'|', Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(u'=');
        // Skips an item with no "=" or with nothing before it. "A=1" has its "=" at 1 and gives
        // the pair A and 1; "=1" has it at 0 and is dropped.
        if (eq <= 0)
            continue;
        const QString key = item.left(eq).trimmed(), value = item.mid(eq + 1);
        if (key.compare(u"DSN", Qt::CaseInsensitive) == 0)
            dsn = value;
        else if (key.compare(u"PWD", Qt::CaseInsensitive) != 0)  // the account file holds passwords
            pairs.append({key, value});
    }
    if (dsn.isEmpty())
        return false;
    // The configuration mode holds for the whole process, so it is put back below whether or not
    // the writes succeed; a return added in between would leave it on user sources.
    UWORD previous = ODBC_BOTH_DSN;
    SQLGetConfigMode(&previous);
    SQLSetConfigMode(ODBC_USER_DSN);
    QString drv = driver;
    bool ok = SQLWriteDSNToIniW(odbcWide(dsn), odbcWide(drv));
    const QString file = QStringLiteral("odbc.ini");
    // The entry must exist before its keys are written into it; the first failed write skips the
    // rest.
    for (const auto& [key, value] : pairs) {
        if (!ok)
            break;
        QString k = key, v = value;
        ok = SQLWritePrivateProfileStringW(odbcWide(dsn), odbcWide(k), odbcWide(v), odbcWide(file));
    }
    if (!ok)
        showInstallerErrors();
    SQLSetConfigMode(previous);
    return ok;
}

int StorageSetup::SetupOdbcDataSource()
{
    using namespace platform;
    // Set when the operator once answered No below, so later starts go to File System Mode without
    // asking.
    if (settings::kOdbcCancel.get() != 0)
        return 0;
    m_session.SetDataSourceName(settings::kOdbcDsn.nonEmpty());
    m_session.SetDatabaseName(settings::kOdbcDatabase.nonEmpty());

    if (!m_session.EnumDataSources(m_session.GetDataSourceName())) {
        if (AfxMessageBox(QStringLiteral("Create ODBC Mode DSN ?  Press \"NO\" will Use \"File Base Mode\" !"),
                          MB_YESNO | MB_ICONQUESTION) != IDYES) {
            settings::kOdbcCancel.set(1);
            return 0;
        }
        const QString driver = m_session.FindDriver(QString::fromLatin1(kDriverPattern));
        if (driver.isEmpty()) {
            logLine("odbc", QStringLiteral("no MariaDB ODBC driver is installed: File System Mode"));
            return 0;
        }
        // The same name replaces "%1" here and is looked up again afterwards, so a source written
        // but not listed still ends in File System Mode.
        if (!CreateUserDataSource(driver, m_attributes.arg(m_session.GetDataSourceName()))) {
            AfxMessageBox(QStringLiteral("Can not create ODBC system Data Source, Try 'Run as Administrator' again !"));
            return 0;
        }
        if (!m_session.EnumDataSources(m_session.GetDataSourceName())) {
            AfxMessageBox(QStringLiteral("Data Source Name(ODBC DSN) not found, File System Mode Used!"));
            return 0;
        }
    }

    OdbcAccountFile accounts;
    accounts.SetSelected(m_account);
    if (!accounts.Load(accountFilePath()))  // the default accounts are tried all the same
        MessageBox(accounts.errorText(), QStringLiteral("Open ODBC User File"), MB_ICONERROR);
    bool connected = m_session.Connect(accounts.SelectedName(), accounts.SelectedPassword()) != 0;
    // Skipped when the first login worked. Without a prompt, or when it is cancelled, the loop
    // ends unconnected.
    while (!connected) {
        if (!m_prompt || !m_prompt(accounts))
            break;
        connected = m_session.Connect(accounts.SelectedName(), accounts.SelectedPassword()) != 0;
        if (connected) {
            // Saved only once the entered account has connected, so a mistyped password never
            // reaches the file; a failed save is shown but keeps the connection.
            if (!accounts.Save())
                MessageBox(accounts.errorText(), QStringLiteral("Open ODBC User File"), MB_ICONERROR);
            break;
        }
        logLine("odbc", m_session.GetLastError().trimmed());
        if (AfxMessageBox(QStringLiteral("Connect to database failed, Check User Name and Password, Please!"),
                          MB_RETRYCANCEL) != IDRETRY)
            break;
    }

    // The database is looked up only on a live connection, as || stops at the first true operand.
    if (!connected || !m_session.DatabaseExists(m_session.GetDatabaseName())) {
        AfxMessageBox(QStringLiteral("Create Database Failed !"), MB_ICONERROR);
        return 0;
    }
    return 1;
}
