#include "core/OdbcSession.h"

#include "core/CBlobBuffer.h"
#include "core/OdbcText.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <thread>

static_assert(sizeof(SQLWCHAR) == 2, "the driver manager must use 2-byte wide characters");
static_assert(sizeof(SQLLEN) == 8, "indicators are SQLLEN-sized");

namespace {

constexpr int kNameChars = 32;
constexpr SQLLEN kBlobWritePiece = 10240;
constexpr SQLLEN kBlobReadPiece = 4096;

QString fromW(const SQLWCHAR* s, int chars) { return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), chars); }

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

void stopWhereAssertionsHold(const QString&) { assert(!"an ODBC connection is used only by the thread it belongs to"); }

std::atomic<OdbcSession::ForeignThreadUse> g_foreignThreadUse{&stopWhereAssertionsHold};

OdbcSession::ForeignThreadUse foreignThreadUse() { return g_foreignThreadUse.load(); }

// A failure that says the link to the server broke: the connection is dropped and made anew
// on the next use. The MariaDB driver reports the client library's "gone away" and "lost
// connection" as HY000, so the text decides there.
bool linkLost(const QString& state, const QString& text)
{
    if (state == u"08S01" || state == u"08003" || state == u"08007" || state == u"70100")
        return true;
    if (state != u"HY000")
        return false;
    for (const char* sign : {"server has gone away", "Lost connection", "Connection was killed", "Broken pipe",
                             "Server shutdown in progress"})
        if (text.contains(QLatin1String(sign), Qt::CaseInsensitive))
            return true;
    return false;
}

// The statement's first word, upper case ("(SELECT 1)" gives "SELECT").
QString leadingWord(const QString& sql)
{
    qsizetype i = 0;
    while (i < sql.size() && (sql[i].isSpace() || sql[i] == u'('))
        ++i;
    qsizetype j = i;
    while (j < sql.size() && sql[j].isLetter())
        ++j;
    return sql.mid(i, j - i).toUpper();
}

// A statement that changes nothing on the server can run again on a new connection; a write
// cannot, since the server may have done it before the link broke.
bool rereadable(const QString& sql)
{
    const QString w = leadingWord(sql);
    return w == u"SELECT" || w == u"SHOW" || w == u"DESCRIBE" || w == u"DESC" || w == u"EXPLAIN" || w == u"USE" ||
           w == u"START" || w == u"BEGIN";
}

}  // namespace

struct OdbcSession::Impl {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    int32_t connected = 0;
    QString user;
    QString password;
    QString dataSource = QStringLiteral("DorielServer");
    QString database = QStringLiteral("DorielServer");
    platform::LocalTime created;

    int16_t lastReturn = 0;
    QString error;
    QString state;
    int native = 0;  // the server's error number of the last failure (0 when none)
    uint64_t lastUse = 0;
    // Inside START TRANSACTION .. COMMIT/ROLLBACK; lost when the link broke in one (the server
    // undid its statements, so nothing until the COMMIT or ROLLBACK may run).
    bool inTransaction = false;
    bool transactionLost = false;
    // The last failure was the link (lost, or no new connection); shown once until a
    // statement succeeds again, so a timer's statements do not raise a box each.
    bool linkDown = false;
    bool outageShown = false;
    std::set<SQLHSTMT> statements;  // handed out to SqlStatement and still alive
    uint64_t generation = 0;        // counts the times every statement was freed at once
    // The thread the connection belongs to: bound by its first use, released when it is
    // dropped. A connection is never shared between threads (each keeps its own session).
    std::atomic<std::thread::id> owner{};

    void stamp() { lastUse = platform::Clock::current().tickMs(); }

    // A use from a thread other than the connection's own would race with the owner's
    // statements and result buffers: it touches nothing, is logged, and fails (debug builds
    // stop there). One atomic compare per statement. The text, for a caller that keeps it.
    bool checkThread(const char* what, QString* why = nullptr)
    {
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id bound{};
        if (owner.compare_exchange_strong(bound, me) || bound == me)
            return true;
        std::ostringstream text;
        text << "OdbcSession::" << what << " called from thread " << me << ", but the connection belongs to thread "
             << bound;
        const QString message = QString::fromStdString(text.str());
        platform::logLine("odbc", message);
        if (why)
            *why = message;
        foreignThreadUse()(message);
        return false;
    }

    // Collects the diagnostic records of a handle: "\t\t<state>:<message>\n" each.
    void collect(SQLSMALLINT type, SQLHANDLE h, const QString& context = {})
    {
        error.clear();
        state.clear();
        native = 0;
        for (SQLSMALLINT i = 1; h; ++i) {
            SQLWCHAR st[6] = {};
            SQLINTEGER native_ = 0;
            SQLWCHAR msg[1024];
            SQLSMALLINT len = 0;
            SQLRETURN rc = SQLGetDiagRecW(type, h, i, st, &native_, msg, SQLSMALLINT(std::size(msg)), &len);
            if (!ok(rc))
                break;
            const QString s = fromW(st, 5);
            if (state.isEmpty()) {
                state = s;
                native = int(native_);
            }
            len = std::min<SQLSMALLINT>(len, SQLSMALLINT(std::size(msg) - 1));
            error += QStringLiteral("\t\t") + s + QChar(u':') + fromW(msg, len) + QChar(u'\n');
        }
        if (!context.isEmpty())
            error += context;
        if (error.isEmpty())
            error = QStringLiteral("\t\t(no diagnostic from the driver)\n");
    }

    // Ends a statement that runs to completion: keeps its return code and, on failure, the
    // driver's text. An UPDATE or DELETE that matched no row reports no data: no failure.
    int finish(SQLHSTMT st, SQLRETURN rc)
    {
        lastReturn = rc;
        const bool done = ok(rc) || rc == SQL_NO_DATA;
        if (!done)
            collect(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        stamp();
        return done ? 1 : 0;
    }

    // A failed statement on a live connection shows the driver's text; a broken link shows it
    // once until a statement succeeds again. A read that fails the same way again (a missing
    // table read at every tick) is told once too: the same statement failing with the same text
    // is not shown again until it succeeds. A write, or any statement of a transaction, is a
    // save that did not happen: it is told each time it fails, a repeated lock-wait time-out as
    // much as the first. Inside a transaction run again on a lost conflict, the conflict is not
    // shown (the last attempt's is).
    int shown(int result, const QString& text)
    {
        if (result) {
            outageShown = false;
            for (auto it = told.begin(); it != told.end();)
                it = it->second == text ? told.erase(it) : std::next(it);
            return result;
        }
        if (linkDown) {
            if (!outageShown) {
                outageShown = true;
                platform::AfxMessageBox(error, platform::MB_OK);
            }
        } else if (connected) {
            if (holdConflicts && OdbcSession::lostConflict(native))
                return result;
            if (!inTransaction && readsOnly(text)) {
                if (!told.emplace(error, text).second)
                    return result;
                if (told.size() > kToldFailures)
                    told = {{error, text}};
            }
            platform::AfxMessageBox(error, platform::MB_OK);
        }
        return result;
    }
    // A look-up (a save's first statement opens a transaction: not one of these).
    static bool readsOnly(const QString& text)
    {
        const QString w = leadingWord(text);
        return rereadable(text) && w != u"START" && w != u"BEGIN";
    }
    static constexpr size_t kToldFailures = 64;
    std::set<std::pair<QString, QString>> told;  // failure text shown, and the statement's text
    bool holdConflicts = false;

    void freeHandles()
    {
        for (SQLHSTMT s : statements)
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        statements.clear();
        ++generation;
        if (dbc) {
            if (connected)
                SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            dbc = SQL_NULL_HDBC;
        }
        if (env) {
            SQLFreeHandle(SQL_HANDLE_ENV, env);
            env = SQL_NULL_HENV;
        }
        connected = 0;
        owner = std::thread::id{};
    }
};

OdbcSession::OdbcSession() : d(std::make_unique<Impl>()) { d->created = platform::Clock::current().now(); }

OdbcSession::~OdbcSession() { d->freeHandles(); }

void OdbcSession::SetDataSourceName(const QString& name) { d->dataSource = name.left(kNameChars); }
void OdbcSession::SetDatabaseName(const QString& name) { d->database = name.left(kNameChars); }
QString OdbcSession::GetDataSourceName() const { return d->dataSource; }
QString OdbcSession::GetDatabaseName() const { return d->database; }
QString OdbcSession::GetUserName() const { return d->user; }
QString OdbcSession::GetPassword() const { return d->password; }
QString OdbcSession::GetLastError() const { return d->error; }
QString OdbcSession::GetLastState() const { return d->state; }
int OdbcSession::GetLastNativeError() const { return d->native; }

bool OdbcSession::lostConflict(int nativeError) { return nativeError == 1213; }

int OdbcSession::RetryOnConflict(const QString& text, const std::function<int()>& run)
{
    // Decided before the run: a failed COMMIT or ROLLBACK leaves the session outside the
    // transaction it ended, and running it again alone would "succeed" on an empty connection
    // while the transaction's changes are gone. The transaction's owner runs the whole again.
    const QString word = leadingWord(text);
    const bool alone = !d->inTransaction && word != u"COMMIT" && word != u"ROLLBACK";
    d->native = 0;
    int result = run();
    // A statement of its own (not inside a transaction) that lost a deadlock or a cluster's
    // certification was undone whole by the server: it runs again. (A lock wait that timed out
    // is not waited for again here: that would hold the caller for minutes.)
    for (int attempt = 1; !result && alone && lostConflict(d->native) && attempt < kConflictAttempts; ++attempt) {
        platform::logLine("odbc", QStringLiteral("a statement lost a conflict (%1): run again").arg(d->native));
        d->native = 0;
        result = run();
    }
    return result;
}

bool OdbcSession::RunTransaction(const std::function<bool()>& body)
{
    if (!d->checkThread("RunTransaction"))
        return false;
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= kConflictAttempts;
        d->holdConflicts = !last;
        d->native = 0;
        bool ran = false;  // the body's statements all ran: a failure is the COMMIT's
        const bool done =
            Execute(QStringLiteral("START TRANSACTION;")) && (ran = body()) && Execute(QStringLiteral("COMMIT;"));
        d->holdConflicts = false;
        if (done)
            return true;
        const QString error = d->error, state = d->state;
        const int native = d->native;
        Execute(QStringLiteral("ROLLBACK;"));
        d->error = error;
        d->state = state;
        d->native = native;
        if (last || !lostConflict(native))
            return false;
        platform::logLine("odbc", QStringLiteral("a transaction lost a conflict%1 (%2): run again")
                                      .arg(ran ? QStringLiteral(" at its COMMIT") : QString())
                                      .arg(native));
        // The other side is running the same rows: a short pause of a varying length lets it
        // finish before this one takes them again.
        static thread_local std::minstd_rand jitter{std::random_device{}()};
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt + int(jitter() % 30)));
    }
}
int16_t OdbcSession::GetLastReturn() const { return d->lastReturn; }
bool OdbcSession::IsConnected() const { return d->connected != 0; }

OdbcSession::ForeignThreadUse OdbcSession::SetForeignThreadUse(ForeignThreadUse handler)
{
    return g_foreignThreadUse.exchange(handler ? handler : &stopWhereAssertionsHold);
}

int OdbcSession::Connect(const QString& user, const QString& password)
{
    if (!d->checkThread("Connect"))
        return 0;
    d->freeHandles();
    d->error.clear();
    d->state.clear();
    if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &d->env))) {
        d->env = SQL_NULL_HENV;
        d->error = QStringLiteral("SQLAllocHandle failed");
        return 0;
    }
    SQLSetEnvAttr(d->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, d->env, &d->dbc))) {
        d->collect(SQL_HANDLE_ENV, d->env);
        d->dbc = SQL_NULL_HDBC;
        d->freeHandles();
        return 0;
    }
    SQLSetConnectAttrW(d->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0);
    SQLSetConnectAttrW(d->dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
    QString dsn = d->dataSource, u = user, p = password;
    SQLRETURN rc = SQLConnectW(d->dbc, odbcWide(dsn), SQL_NTS, odbcWide(u), SQL_NTS, odbcWide(p), SQL_NTS);
    if (!ok(rc)) {
        d->collect(SQL_HANDLE_DBC, d->dbc);
        d->freeHandles();
        return 0;
    }
    d->connected = 1;
    d->user = user;
    d->password = password;
    d->stamp();

    if (!DatabaseExists(d->database) && !CreateDatabase(d->database)) {
        const QString why = d->error;
        Disconnect();
        d->error = why;
        return 0;
    }
    Execute(QStringLiteral("USE %1;").arg(sql::ident(d->database)));
    return 1;
}

void OdbcSession::Disconnect()
{
    if (!d->checkThread("Disconnect"))
        return;
    d->freeHandles();
    d->inTransaction = d->transactionLost = false;
}

int OdbcSession::EnsureConnected()
{
    const uint64_t now = platform::Clock::current().tickMs();
    if (d->connected && now - d->lastUse < kIdleReconnectMs)
        return 1;
    if (d->user.isEmpty())
        return 0;
    const QString user = d->user, password = d->password;
    if (!d->linkDown)  // once per outage, not once per try
        platform::logLine("odbc", d->connected ? QStringLiteral("idle for six hours: connecting again")
                                               : QStringLiteral("connecting again"));
    return Connect(user, password);
}

int OdbcSession::RetryOnLinkLoss(const QString& text, bool again, const std::function<int()>& attempt)
{
    Impl& s = *d;
    const QString word = leadingWord(text);
    const bool ends = word == u"COMMIT" || word == u"ROLLBACK";
    if (s.transactionLost) {
        // The server undid the transaction with the link: its later statements must not run
        // on their own, and its COMMIT is a failure. COMMIT or ROLLBACK closes it.
        if (ends)
            s.transactionLost = s.inTransaction = false;
        if (word == u"ROLLBACK")
            return 1;
        s.error =
            QStringLiteral("\t\t08S01:The link to the server broke inside a transaction; its changes were undone\n");
        s.state = QStringLiteral("08S01");
        s.linkDown = true;
        return 0;
    }
    const bool wasUser = !s.user.isEmpty();
    const bool wasConnected = s.connected != 0;
    if (!EnsureConnected()) {
        s.linkDown = wasUser;
        return 0;
    }
    // A write runs once only: a link that broke while the connection sat idle (the server
    // restarted, or ended the connection) is found by asking the driver first.
    if (!again && !s.inTransaction && wasConnected) {
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (ok(SQLGetConnectAttrW(s.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE) {
            platform::logLine("odbc", QStringLiteral("link to the server found broken: connecting again"));
            s.freeHandles();
            if (!EnsureConnected()) {
                s.linkDown = true;
                return 0;
            }
        }
    }
    s.linkDown = false;
    auto settle = [&](int result) {
        if (result) {
            if (word == u"START" || word == u"BEGIN")
                s.inTransaction = true;
            else if (ends)
                s.inTransaction = false;
        } else if (ends) {
            s.inTransaction = false;
        }
        return result;
    };
    if (attempt())
        return settle(1);
    if (!linkLost(s.state, s.error))
        return settle(0);
    s.linkDown = true;
    const QString lost = s.error;
    platform::logLine("odbc", QStringLiteral("link to the server lost (%1)").arg(s.state));
    s.freeHandles();
    if (s.inTransaction && !ends) {
        s.transactionLost = true;
        return 0;
    }
    s.inTransaction = false;
    if (!again) {
        s.error = lost;  // reported as it is; connected again on the next use
        return 0;
    }
    if (!EnsureConnected()) {
        s.error = lost + s.error;
        return 0;
    }
    s.linkDown = false;
    return settle(attempt());
}

int OdbcSession::Execute(const QString& text)
{
    if (!d->checkThread("Execute"))
        return 0;
    const int result = RetryOnConflict(text, [&] {
        return RetryOnLinkLoss(text, rereadable(text), [&] {
            SQLHSTMT st = SQL_NULL_HSTMT;
            if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, d->dbc, &st))) {
                d->collect(SQL_HANDLE_DBC, d->dbc);
                return 0;
            }
            QString s = text;
            SQLRETURN rc = SQLExecDirectW(st, odbcWide(s), SQL_NTS);
            return d->finish(st, rc);
        });
    });
    return d->shown(result, text);
}

int OdbcSession::ExecuteWithBlob(const QString& text, CBlobBuffer& blob, int16_t valueType, int16_t sqlType)
{
    if (!d->checkThread("ExecuteWithBlob"))
        return 0;
    const int result = RetryOnLinkLoss(text, false, [&]() -> int {
        SQLHSTMT st = SQL_NULL_HSTMT;
        if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, d->dbc, &st))) {
            d->collect(SQL_HANDLE_DBC, d->dbc);
            return 0;
        }
        QString s = text;
        SQLRETURN rc = SQLPrepareW(st, odbcWide(s), SQL_NTS);
        if (!ok(rc)) {
            d->collect(SQL_HANDLE_STMT, st);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            return 0;
        }
        SQLSMALLINT params = 0;
        SQLNumParams(st, &params);
        const uint32_t size = blob.GetSize();
        SQLLEN ind = size ? SQL_LEN_DATA_AT_EXEC(SQLLEN(size)) : SQL_NULL_DATA;
        rc = SQLBindParameter(st, 1, SQL_PARAM_INPUT, valueType, sqlType, size ? size : 1, 0,
                              reinterpret_cast<SQLPOINTER>(1), 0, &ind);
        const uint8_t* data = blob.Lock();
        if (ok(rc))
            rc = SQLExecute(st);
        if (rc == SQL_NEED_DATA) {
            SQLPOINTER token = nullptr;
            rc = SQLParamData(st, &token);
            while (rc == SQL_NEED_DATA) {
                uint32_t sent = 0;
                while (sent < size) {
                    const SQLLEN piece = std::min<SQLLEN>(kBlobWritePiece, SQLLEN(size - sent));
                    if (!ok(SQLPutData(st, const_cast<uint8_t*>(data + sent), piece)))
                        break;
                    sent += uint32_t(piece);
                }
                rc = SQLParamData(st, &token);
            }
        }
        blob.Unlock();
        return d->finish(st, rc);
    });
    return d->shown(result, text);
}

int OdbcSession::ReadBlob(const QString& text, CBlobBuffer& blob, int16_t valueType)
{
    if (!d->checkThread("ReadBlob"))
        return 0;
    // 1 read, 0 nothing to read, -1 failed (worth another try when the link broke).
    int outcome = 0;
    RetryOnLinkLoss(text, true, [&]() -> int {
        outcome = -1;
        SQLHSTMT st = SQL_NULL_HSTMT;
        if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, d->dbc, &st))) {
            d->collect(SQL_HANDLE_DBC, d->dbc);
            return 0;
        }
        blob.Free();
        QString s = text;
        SQLRETURN rc = SQLExecDirectW(st, odbcWide(s), SQL_NTS);
        if (!ok(rc)) {
            d->collect(SQL_HANDLE_STMT, st);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            return 0;
        }
        outcome = 0;
        if (ok(SQLFetch(st))) {
            const SQLLEN term = valueType == SQL_C_CHAR ? 1 : valueType == SQL_C_WCHAR ? 2 : 0;
            uint8_t probe[2];
            SQLLEN len = 0;
            rc = SQLGetData(st, 1, valueType, probe, 0, &len);
            if (ok(rc) && len != SQL_NULL_DATA && len != 0) {
                // A driver that cannot tell the length up front: collect the pieces first.
                std::vector<uint8_t> bytes;
                if (len > 0)
                    bytes.reserve(size_t(len));
                uint8_t piece[kBlobReadPiece];
                for (;;) {
                    SQLLEN got = 0;
                    rc = SQLGetData(st, 1, valueType, piece, kBlobReadPiece, &got);
                    if (rc == SQL_NO_DATA || !ok(rc))
                        break;
                    SQLLEN n = (got == SQL_NO_TOTAL || got > kBlobReadPiece - term) ? kBlobReadPiece - term : got;
                    bytes.insert(bytes.end(), piece, piece + n);
                    if (rc == SQL_SUCCESS)
                        break;
                }
                if (rc == SQL_NO_DATA || ok(rc))
                    outcome = blob.CopyFromMemory(bytes.data(), uint32_t(bytes.size()));
                else
                    d->collect(SQL_HANDLE_STMT, st);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        d->stamp();
        return outcome >= 0 ? 1 : 0;
    });
    return outcome > 0 ? 1 : 0;
}

int OdbcSession::EnumDataSources(const QString& name)
{
    SQLHENV env = SQL_NULL_HENV;
    if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        d->error = QStringLiteral("SQLAllocHandle failed");
        return 0;
    }
    if (!ok(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        d->error = QStringLiteral("SQLSetEnvAttr failed to set ODBC version");
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return 0;
    }
    int found = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR dsn[SQL_MAX_DSN_LENGTH * 4 + 1];
        SQLWCHAR desc[512];
        SQLSMALLINT dsnLen = 0, descLen = 0;
        SQLRETURN rc = SQLDataSourcesW(env, direction, dsn, SQLSMALLINT(std::size(dsn)), &dsnLen, desc,
                                       SQLSMALLINT(std::size(desc)), &descLen);
        direction = SQL_FETCH_NEXT;
        if (rc == SQL_NO_DATA) {
            if (!found)
                d->error = QStringLiteral("No more DSNs to enumerate");
            break;
        }
        if (rc == SQL_INVALID_HANDLE) {
            d->error = QStringLiteral("Invalid Handle");
            break;
        }
        if (rc == SQL_ERROR) {
            Impl tmp;
            tmp.collect(SQL_HANDLE_ENV, env);
            d->error = QStringLiteral("SQL_ERROR: %1:%2").arg(tmp.state, tmp.error.trimmed());
            break;
        }
        if (!ok(rc)) {
            d->error = QStringLiteral("Unknown ERROR");
            break;
        }
        if (fromW(dsn, std::clamp<int>(dsnLen, 0, int(std::size(dsn)) - 1)) == name) {
            found = 1;
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

QString OdbcSession::FindDriver(const QString& text)
{
    std::vector<SQLWCHAR> buf(16384);
    WORD out = 0;
    if (!SQLGetInstalledDriversW(buf.data(), WORD(buf.size() - 2), &out))
        return {};
    buf[buf.size() - 1] = buf[buf.size() - 2] = 0;
    const SQLWCHAR* p = buf.data();
    while (*p) {
        size_t len = 0;
        while (p[len])
            ++len;
        const QString name = fromW(p, int(len));
        if (name.contains(text, Qt::CaseInsensitive))
            return name;
        p += len + 1;
    }
    return {};
}

std::u16string OdbcSession::MakeAttributeList(const QString& text)
{
    std::u16string list(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    std::replace(list.begin(), list.end(), u'|', u'\0');
    list.push_back(u'\0');
    return list;
}

int OdbcSession::CreateDatabase(const QString& name)
{
    if (!d->checkThread("CreateDatabase"))
        return 0;
    // utf8mb4 whatever the server's default, so that no text of the client is lost; another
    // station started at the same moment may have made it first.
    Execute(QStringLiteral("CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4;").arg(sql::ident(name)));
    return DatabaseExists(name);
}

// ---------------------------------------------------------------------------------------------
// SqlStatement

namespace {

bool isBinaryType(SQLSMALLINT type) { return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY; }

}  // namespace

struct SqlStatement::Impl {
    struct Param {
        SQLSMALLINT cType = SQL_C_CHAR;
        SQLSMALLINT sqlType = SQL_VARCHAR;
        SQLULEN columnSize = 1;
        SQLSMALLINT digits = 0;
        std::u16string text;
        QByteArray bytes;
        int64_t integer = 0;
        double real = 0;
        SQLLEN ind = 0;
    };
    // How a result column reaches us: bound once into the row block, or read per row with
    // SQLGetData (Late: a driver that cannot mix the two, or a value longer than its buffer).
    enum class Form { Late, Text, Signed, Unsigned, Bit, Binary };
    struct Column {
        QString name;
        SQLSMALLINT type = 0;
        SQLULEN columnSize = 0;  // as the driver describes it
        Form form = Form::Late;
        size_t offset = 0;  // of the indicator in a row of the block; the value follows it
        SQLLEN size = 0;    // of the value's buffer
    };

    OdbcSession& session;
    QString text;
    std::vector<Param> params;
    SQLHSTMT st = SQL_NULL_HSTMT;
    uint64_t generation = 0;
    std::vector<Column> columns;
    // The bound rows of the last fetch: the driver writes them, the getters read them in place.
    // A result starts with a small block, so that a look-up of one row costs little, and grows
    // to full blocks once a block came back full.
    std::unique_ptr<char[]> block;
    bool bound = false;
    size_t stride = 0;
    SQLULEN blockRows = 1;  // rows one fetch asks for
    SQLULEN fullRows = 1;   // rows a full block holds
    SQLULEN fetched = 0;    // rows the last fetch gave
    std::vector<SQLUSMALLINT> rowStatus;
    size_t cursor = 0;  // the current row in the block
    // Values of the current row read with SQLGetData (text columns as UTF-16 bytes), and
    // which columns they are.
    std::vector<std::optional<QByteArray>> late;
    std::vector<char> isLate;
    bool onRow = false;
    int64_t rowsAffected = -1;
    QString error;
    bool quiet = false;  // a failure is not shown (the session's own look-ups)

    Impl(OdbcSession& s, const QString& t) : session(s), text(t) {}
    OdbcSession::Impl& sd() { return *session.d; }

    // Frees the handle unless the session already did (its generation moved on).
    void release()
    {
        if (st && generation == sd().generation && sd().statements.erase(st)) {
            SQLFreeStmt(st, SQL_CLOSE);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
        }
        st = SQL_NULL_HSTMT;
        columns.clear();
        block.reset();
        bound = false;
        rowStatus.clear();
        late.clear();
        isLate.clear();
        fetched = 0;
        cursor = 0;
        blockRows = 1;
        fullRows = 1;
        onRow = false;
    }

    bool live() const { return st && generation == session.d->generation && session.d->statements.count(st); }

    // Binds the result columns once, in the row layout of a block of rows: texts as the
    // driver's own UTF-8 (no conversion per value), integers as 64-bit integers. A statement
    // whose every value fits its buffer fetches many rows at a time; one with long columns
    // (BLOBs, long texts) fetches a row at a time, reading a value that did not fit with
    // SQLGetData. A driver that cannot read a column with SQLGetData beside bound ones
    // reads every column with SQLGetData.
    bool bindColumns()
    {
        SQLUINTEGER gd = 0;
        constexpr SQLUINTEGER kNeeded = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND;
        if (!ok(SQLGetInfoW(sd().dbc, SQL_GETDATA_EXTENSIONS, &gd, sizeof gd, nullptr)) || (gd & kNeeded) != kNeeded)
            return true;
        constexpr SQLLEN kWhole = 1024;  // a value buffer up to this size holds the column's longest
        constexpr SQLLEN kPrefix = 256;  // the buffer of a longer column: most values fit
        bool allFit = true;
        size_t at = 0;
        for (size_t i = 0; i < columns.size(); ++i) {
            Column& c = columns[i];
            const SQLULEN size = c.columnSize;
            SQLLEN want = 0;
            switch (c.type) {
            case SQL_BIT:
                c.form = Form::Bit;
                want = 8;
                break;
            case SQL_TINYINT:
            case SQL_SMALLINT:
            case SQL_INTEGER:
            case SQL_BIGINT: {
                SQLLEN isUnsigned = SQL_FALSE;
                SQLColAttributeW(st, SQLUSMALLINT(i + 1), SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);
                c.form = isUnsigned == SQL_TRUE ? Form::Unsigned : Form::Signed;
                want = 8;
                break;
            }
            case SQL_BINARY:
            case SQL_VARBINARY:
            case SQL_LONGVARBINARY:
                c.form = Form::Binary;
                want = size > 0 && SQLLEN(size) <= kWhole ? SQLLEN(size) : kPrefix;
                allFit = allFit && size > 0 && SQLLEN(size) <= kWhole;
                break;
            case SQL_CHAR:
            case SQL_VARCHAR:
            case SQL_LONGVARCHAR:
            case SQL_WCHAR:
            case SQL_WVARCHAR:
            case SQL_WLONGVARCHAR: {
                // Up to four bytes a character in UTF-8, and the terminator.
                const bool fits = size > 0 && SQLLEN(size) <= (kWhole - 1) / 4;
                c.form = Form::Text;
                want = fits ? SQLLEN(size) * 4 + 1 : kPrefix;
                allFit = allFit && fits;
                break;
            }
            default: {
                // Numbers, dates and times as the driver prints them.
                const bool fits = SQLLEN(size) + 8 <= kPrefix;
                c.form = Form::Text;
                want = fits ? std::max<SQLLEN>(SQLLEN(size) + 8, 40) : kPrefix;
                allFit = allFit && fits;
                break;
            }
            }
            c.size = (want + 7) / 8 * 8;
            c.offset = at;
            at += sizeof(SQLLEN) + size_t(c.size);
        }
        stride = std::max<size_t>(at, 8);
        constexpr size_t kBlockBytes = 256 * 1024;
        constexpr SQLULEN kFirstRows = 8;
        fullRows = allFit && (gd & SQL_GD_BLOCK) ? std::clamp<SQLULEN>(SQLULEN(kBlockBytes / stride), 1, 512) : 1;
        return setBlock(std::min(fullRows, kFirstRows));
    }

    // Makes the row block hold rows rows and binds the columns into it.
    bool setBlock(SQLULEN rows)
    {
        blockRows = rows;
        block.reset(new char[stride * rows]);
        rowStatus.assign(rows, 0);
        auto failed = [&](SQLRETURN rc) {
            if (ok(rc))
                return false;
            sd().collect(SQL_HANDLE_STMT, st);
            return true;
        };
        if (failed(SQLSetStmtAttrW(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(stride), 0)) ||
            failed(SQLSetStmtAttrW(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0)) ||
            failed(SQLSetStmtAttrW(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)) ||
            failed(SQLSetStmtAttrW(st, SQL_ATTR_ROW_STATUS_PTR, rowStatus.data(), 0)))
            return false;
        for (size_t i = 0; i < columns.size(); ++i) {
            const Column& c = columns[i];
            SQLSMALLINT cType = SQL_C_CHAR;
            switch (c.form) {
            case Form::Bit: cType = SQL_C_UTINYINT; break;
            case Form::Signed: cType = SQL_C_SBIGINT; break;
            case Form::Unsigned: cType = SQL_C_UBIGINT; break;
            case Form::Binary: cType = SQL_C_BINARY; break;
            default: break;
            }
            char* ind = block.get() + c.offset;
            if (failed(SQLBindCol(st, SQLUSMALLINT(i + 1), cType, ind + sizeof(SQLLEN), c.size,
                                  reinterpret_cast<SQLLEN*>(ind))))
                return false;
        }
        bound = true;
        return true;
    }

    // The current row's indicator and value of a bound column.
    SQLLEN indicator(const Column& c) const
    {
        SQLLEN v;
        std::memcpy(&v, block.get() + cursor * stride + c.offset, sizeof v);
        return v;
    }
    const char* cell(const Column& c) const { return block.get() + cursor * stride + c.offset + sizeof(SQLLEN); }

    // A bound value that did not fit its buffer.
    bool cutShort(const Column& c) const
    {
        if (c.form == Form::Late)
            return true;
        const SQLLEN n = indicator(c);
        if (n == SQL_NULL_DATA)
            return false;
        if (n == SQL_NO_TOTAL)
            return true;
        return c.form == Form::Text ? n >= c.size : c.form == Form::Binary ? n > c.size : false;
    }

    // Moves to the next row: the next one of the block, or the first of a new block; then
    // reads what the block does not hold. 1 a row, 0 the end, -1 a failure (in the error text).
    int advance()
    {
        if (cursor + 1 < fetched) {
            ++cursor;
        } else {
            if (bound && fetched == blockRows && blockRows < fullRows && !setBlock(fullRows))
                return -1;
            fetched = 0;
            const SQLRETURN rc = SQLFetch(st);
            if (rc == SQL_NO_DATA)
                return 0;
            if (!ok(rc)) {
                sd().collect(SQL_HANDLE_STMT, st, QStringLiteral("SqlStatement::next();"));
                return -1;
            }
            if (!bound)
                fetched = 1;  // nothing bound: the fetch positioned on one row
            if (fetched == 0)
                return 0;
            cursor = 0;
        }
        if (!rowStatus.empty() && rowStatus[cursor] == SQL_ROW_ERROR) {
            sd().collect(SQL_HANDLE_STMT, st, QStringLiteral("SqlStatement::next();"));
            return -1;
        }
        late.assign(columns.size(), std::nullopt);
        isLate.assign(columns.size(), 0);
        bool positioned = blockRows == 1;
        for (size_t i = 0; i < columns.size(); ++i) {
            const Column& c = columns[i];
            if (!cutShort(c))
                continue;
            if (!positioned) {
                if (!ok(SQLSetPos(st, SQLSETPOSIROW(cursor + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE))) {
                    sd().collect(SQL_HANDLE_STMT, st);
                    return -1;
                }
                positioned = true;
            }
            const SQLSMALLINT cType = isBinaryType(c.type) ? SQL_C_BINARY : SQL_C_WCHAR;
            const bool read = c.type == SQL_BIT ? readBit(SQLUSMALLINT(i + 1), late[i])
                                                : readColumn(SQLUSMALLINT(i + 1), cType, late[i]);
            if (!read)
                return -1;
            isLate[i] = 1;
        }
        return 1;
    }
    int attempt()
    {
        release();
        rowsAffected = -1;
        OdbcSession::Impl& s = sd();
        if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st))) {
            st = SQL_NULL_HSTMT;
            s.collect(SQL_HANDLE_DBC, s.dbc);
            return 0;
        }
        s.statements.insert(st);
        generation = s.generation;
        QString copy = text;
        SQLRETURN rc = SQLPrepareW(st, odbcWide(copy), SQL_NTS);
        if (!ok(rc)) {
            s.collect(SQL_HANDLE_STMT, st);
            release();
            return 0;
        }
        SQLSMALLINT markers = 0;
        SQLNumParams(st, &markers);
        if (size_t(markers) != params.size()) {
            s.error = QStringLiteral("\t\tThe statement has %1 markers but %2 values were bound\n%3\n")
                          .arg(markers)
                          .arg(params.size())
                          .arg(text);
            s.state.clear();
            release();
            return 0;
        }
        for (size_t i = 0; i < params.size(); ++i) {
            Param& p = params[i];
            SQLPOINTER value = nullptr;
            SQLLEN length = 0;
            switch (p.cType) {
            case SQL_C_WCHAR:
                value = p.text.data();
                length = SQLLEN(p.text.size() * 2);
                break;
            case SQL_C_BINARY:
                value = p.bytes.data();
                length = SQLLEN(p.bytes.size());
                break;
            case SQL_C_SBIGINT: value = &p.integer; break;
            case SQL_C_DOUBLE: value = &p.real; break;
            default: value = &p.integer; break;  // NULL: never read
            }
            rc = SQLBindParameter(st, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, p.cType, p.sqlType, p.columnSize, p.digits,
                                  value, length, &p.ind);
            if (!ok(rc)) {
                s.collect(SQL_HANDLE_STMT, st);
                release();
                return 0;
            }
        }
        rc = SQLExecute(st);
        s.lastReturn = rc;
        if (!ok(rc) && rc != SQL_NO_DATA) {
            s.collect(SQL_HANDLE_STMT, st);
            release();
            return 0;
        }
        SQLLEN n = -1;
        if (ok(SQLRowCount(st, &n)))
            rowsAffected = n;
        SQLSMALLINT ncols = 0;
        SQLNumResultCols(st, &ncols);
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(std::max<SQLSMALLINT>(ncols, 0)); ++c) {
            SQLWCHAR name[129];
            SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeColW(st, c, name, 129, &nameLen, &type, &size, &digits, &nullable);
            Column col;
            col.name = fromW(name, std::clamp<int>(nameLen, 0, 128));
            col.type = type;
            col.columnSize = size;
            columns.push_back(std::move(col));
        }
        if (columns.empty()) {
            release();  // nothing to read: the handle goes at once
            return 1;
        }
        if (!bindColumns()) {
            release();
            return 0;
        }
        return 1;
    }

    // Reads one column of the current row in pieces; false on failure.
    bool readColumn(SQLUSMALLINT c, SQLSMALLINT cType, std::optional<QByteArray>& out)
    {
        const SQLLEN term = cType == SQL_C_WCHAR ? 2 : 0;
        constexpr SQLLEN kPiece = 4096;
        char buf[kPiece];
        QByteArray value;
        for (;;) {
            SQLLEN got = 0;
            const SQLRETURN rc = SQLGetData(st, c, cType, buf, kPiece, &got);
            if (rc == SQL_NO_DATA)
                break;
            if (!ok(rc)) {
                sd().collect(SQL_HANDLE_STMT, st);
                return false;
            }
            if (got == SQL_NULL_DATA) {
                out.reset();
                return true;
            }
            const SQLLEN n = (got == SQL_NO_TOTAL || got > kPiece - term) ? kPiece - term : got;
            value.append(buf, qsizetype(n));
            if (rc == SQL_SUCCESS)
                break;
        }
        out = std::move(value);
        return true;
    }

    // A bit column as the number 0 or 1 (the driver's text of a bit is its raw byte).
    bool readBit(SQLUSMALLINT c, std::optional<QByteArray>& out)
    {
        SQLCHAR v = 0;
        SQLLEN got = 0;
        if (!ok(SQLGetData(st, c, SQL_C_UTINYINT, &v, sizeof v, &got))) {
            sd().collect(SQL_HANDLE_STMT, st);
            return false;
        }
        if (got == SQL_NULL_DATA) {
            out.reset();
            return true;
        }
        const QString text = QString::number(v);
        out = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        return true;
    }

    bool valid(int column) const { return onRow && column >= 0 && size_t(column) < columns.size(); }

    bool isNullAt(int column) const
    {
        if (!valid(column))
            return true;
        if (isLate[size_t(column)])
            return !late[size_t(column)].has_value();
        return indicator(columns[size_t(column)]) == SQL_NULL_DATA;
    }

    // An integer column's value, when the column is bound as one.
    std::optional<int64_t> signedOf(const Column& c) const
    {
        int64_t v;
        std::memcpy(&v, cell(c), sizeof v);
        return v;
    }
    std::optional<uint64_t> unsignedOf(const Column& c) const
    {
        uint64_t v;
        std::memcpy(&v, cell(c), sizeof v);
        return v;
    }
    bool boundInteger(int column) const
    {
        const Form f = columns[size_t(column)].form;
        return !isLate[size_t(column)] && (f == Form::Signed || f == Form::Unsigned || f == Form::Bit);
    }

    std::optional<QString> textOf(int column) const
    {
        if (isNullAt(column))
            return std::nullopt;
        const Column& c = columns[size_t(column)];
        if (isLate[size_t(column)]) {
            const QByteArray& v = *late[size_t(column)];
            if (isBinaryType(c.type))
                return QString::fromUtf8(v);
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(v.constData()), v.size() / 2);
        }
        const SQLLEN n = indicator(c);
        switch (c.form) {
        case Form::Signed: return QString::number(qlonglong(*signedOf(c)));
        case Form::Unsigned: return QString::number(qulonglong(*unsignedOf(c)));
        case Form::Bit: return QString::number(uint8_t(*cell(c)));
        default: return QString::fromUtf8(cell(c), qsizetype(n));
        }
    }
};

SqlStatement::SqlStatement(OdbcSession& session, const QString& text) : d(std::make_unique<Impl>(session, text)) {}

SqlStatement::~SqlStatement() { d->release(); }

SqlStatement& SqlStatement::bindText(const QString& value)
{
    Impl::Param p;
    p.cType = SQL_C_WCHAR;
    p.text.assign(reinterpret_cast<const char16_t*>(value.utf16()), size_t(value.size()));
    p.sqlType = p.text.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
    p.columnSize = std::max<SQLULEN>(p.text.size(), 1);
    p.ind = SQLLEN(p.text.size() * 2);
    d->params.push_back(std::move(p));
    return *this;
}

SqlStatement& SqlStatement::bindInt(int64_t value)
{
    Impl::Param p;
    p.cType = SQL_C_SBIGINT;
    p.sqlType = SQL_BIGINT;
    p.columnSize = 19;
    p.integer = value;
    d->params.push_back(std::move(p));
    return *this;
}

SqlStatement& SqlStatement::bindDouble(double value)
{
    Impl::Param p;
    p.cType = SQL_C_DOUBLE;
    p.sqlType = SQL_DOUBLE;
    p.columnSize = 15;
    p.real = value;
    d->params.push_back(std::move(p));
    return *this;
}

SqlStatement& SqlStatement::bindBytes(const QByteArray& value)
{
    Impl::Param p;
    p.cType = SQL_C_BINARY;
    p.bytes = value;
    p.sqlType = value.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
    p.columnSize = std::max<SQLULEN>(SQLULEN(value.size()), 1);
    p.ind = SQLLEN(value.size());
    d->params.push_back(std::move(p));
    return *this;
}

SqlStatement& SqlStatement::bindNull()
{
    Impl::Param p;
    p.ind = SQL_NULL_DATA;
    d->params.push_back(std::move(p));
    return *this;
}

void SqlStatement::clearBindings() { d->params.clear(); }

SqlStatement& SqlStatement::quiet()
{
    d->quiet = true;
    return *this;
}

bool SqlStatement::execute()
{
    if (!d->session.d->checkThread("SqlStatement::execute", &d->error))
        return false;
    const int result = d->session.RetryOnConflict(d->text, [this] {
        return d->session.RetryOnLinkLoss(d->text, rereadable(d->text), [this] { return d->attempt(); });
    });
    d->sd().stamp();
    d->error = result ? QString() : d->sd().error;
    if (!result)
        d->release();
    return (d->quiet ? result : d->sd().shown(result, d->text)) != 0;
}

int64_t SqlStatement::rowsAffected() const { return d->rowsAffected; }

bool SqlStatement::next()
{
    if (!d->session.d->checkThread("SqlStatement::next", &d->error))
        return false;
    d->onRow = false;
    if (!d->live())
        return false;
    const int got = d->advance();
    if (got <= 0) {
        if (got < 0)
            d->error = d->sd().error;
        d->release();
        return false;
    }
    d->onRow = true;
    d->sd().stamp();
    return true;
}

int SqlStatement::columnCount() const { return int(d->columns.size()); }

QString SqlStatement::columnName(int column) const
{
    return column >= 0 && size_t(column) < d->columns.size() ? d->columns[size_t(column)].name : QString();
}

int SqlStatement::columnIndex(const QString& name) const
{
    for (size_t i = 0; i < d->columns.size(); ++i)
        if (d->columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

bool SqlStatement::isNull(int column) const { return d->isNullAt(column); }

std::optional<QString> SqlStatement::text(int column) const { return d->textOf(column); }

std::optional<int64_t> SqlStatement::integer(int column) const
{
    if (d->valid(column) && d->boundInteger(column) && !d->isNullAt(column)) {
        const auto& c = d->columns[size_t(column)];
        if (c.form != Impl::Form::Unsigned)
            return c.form == Impl::Form::Bit ? int64_t(uint8_t(*d->cell(c))) : *d->signedOf(c);
        const uint64_t v = *d->unsignedOf(c);
        return v <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(v)) : std::nullopt;
    }
    const std::optional<QString> t = d->textOf(column);
    if (!t)
        return std::nullopt;
    bool good = false;
    const qlonglong v = t->trimmed().toLongLong(&good);
    return good ? std::optional<int64_t>(v) : std::nullopt;
}

std::optional<uint64_t> SqlStatement::unsignedInteger(int column) const
{
    if (d->valid(column) && d->boundInteger(column) && !d->isNullAt(column)) {
        const auto& c = d->columns[size_t(column)];
        if (c.form != Impl::Form::Signed)
            return c.form == Impl::Form::Bit ? uint64_t(uint8_t(*d->cell(c))) : *d->unsignedOf(c);
        const int64_t v = *d->signedOf(c);
        return v >= 0 ? std::optional<uint64_t>(uint64_t(v)) : std::nullopt;
    }
    const std::optional<QString> t = d->textOf(column);
    if (!t)
        return std::nullopt;
    bool good = false;
    const qulonglong v = t->trimmed().toULongLong(&good);
    return good ? std::optional<uint64_t>(v) : std::nullopt;
}

std::optional<double> SqlStatement::real(int column) const
{
    if (d->valid(column) && d->boundInteger(column) && !d->isNullAt(column)) {
        const auto& c = d->columns[size_t(column)];
        if (c.form == Impl::Form::Unsigned)
            return double(*d->unsignedOf(c));
        return c.form == Impl::Form::Bit ? double(uint8_t(*d->cell(c))) : double(*d->signedOf(c));
    }
    const std::optional<QString> t = d->textOf(column);
    if (!t)
        return std::nullopt;
    bool good = false;
    const double v = t->trimmed().toDouble(&good);  // C number format whatever the locale
    return good ? std::optional<double>(v) : std::nullopt;
}

std::optional<QByteArray> SqlStatement::bytes(int column) const
{
    if (d->isNullAt(column))
        return std::nullopt;
    const auto& c = d->columns[size_t(column)];
    if (isBinaryType(c.type)) {
        if (d->isLate[size_t(column)])
            return *d->late[size_t(column)];
        return QByteArray(d->cell(c), qsizetype(d->indicator(c)));
    }
    return d->textOf(column)->toUtf8();
}

std::optional<size_t> SqlStatement::bytesInto(int column, void* out, size_t capacity) const
{
    if (d->isNullAt(column))
        return std::nullopt;
    const auto& c = d->columns[size_t(column)];
    if (!isBinaryType(c.type) || d->isLate[size_t(column)]) {
        const std::optional<QByteArray> b = bytes(column);
        if (!b)
            return std::nullopt;
        std::memcpy(out, b->constData(), std::min(capacity, size_t(b->size())));
        return size_t(b->size());
    }
    const size_t n = size_t(std::max<SQLLEN>(d->indicator(c), 0));
    std::memcpy(out, d->cell(c), std::min(capacity, n));
    return n;
}

QString SqlStatement::error() const { return d->error; }

int OdbcSession::DatabaseExists(const QString& name)
{
    if (!d->checkThread("DatabaseExists"))
        return 0;
    // Quiet: Connect asks this and shows nothing.
    SqlStatement st(*this, QStringLiteral("SHOW DATABASES;"));
    st.d->quiet = true;
    if (!st.execute())
        return 0;
    while (st.next())
        if (st.text(0).value_or(QString()).compare(name, Qt::CaseInsensitive) == 0)
            return 1;
    return 0;
}

namespace sql {

QString ident(const QString& name)
{
    QString out = name;
    out.replace(u'`', QStringLiteral("``"));
    return u'`' + out + u'`';
}

QString text(const QString& value, int maxChars)
{
    QString v = value;
    if (maxChars >= 0 && v.size() > maxChars) {
        // Never cut a surrogate pair in two.
        int n = maxChars;
        if (n > 0 && v.at(n - 1).isHighSurrogate())
            --n;
        v.truncate(n);
    }
    QString out;
    out.reserve(v.size() + 2);
    out += u'\'';
    for (QChar c : v) {
        switch (c.unicode()) {
        case u'\'': out += QStringLiteral("''"); break;
        case u'\\': out += QStringLiteral("\\\\"); break;
        case 0: out += QStringLiteral("\\0"); break;
        default: out += c;
        }
    }
    out += u'\'';
    return out;
}

}  // namespace sql
