#pragma once
// One ODBC connection of one thread (wide calls of the driver manager). Statements run
// directly or, with bound values and typed results, through SqlStatement; BLOBs move in
// pieces. A statement that fails shows the driver's text in a message box (the message service
// logs it when nobody can be asked); while the link to the server is down that text shows once.
// A session that has been idle for six hours, or whose link to the server broke, connects again
// with the stored account: a read is run again once, a write never (it may have been done). A
// failure that persists is shown once, not at every try. Behind a proxy in front of a cluster,
// the new connection reaches a live server.
#include <QString>

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CBlobBuffer;

class OdbcSession {
public:
    static constexpr uint64_t kIdleReconnectMs = 21'600'000;  // six hours

    OdbcSession();
    ~OdbcSession();
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;

    void SetDataSourceName(const QString& name);  // at most 32 characters kept
    void SetDatabaseName(const QString& name);    // at most 32 characters kept
    QString GetDataSourceName() const;
    QString GetDatabaseName() const;
    QString GetUserName() const;
    QString GetPassword() const;

    // 1 connected (the database created when missing, and selected), 0 not; the reason is in
    // GetLastError() and nothing is shown.
    int Connect(const QString& user, const QString& password);
    // Frees every statement; disconnects and frees the handles.
    void Disconnect();
    // 1 when a fresh enough connection is there, else reconnects with the stored account.
    int EnsureConnected();
    bool IsConnected() const;

    // Runs one statement; 1 on success, 0 after the driver's text was shown.
    int Execute(const QString& sql);
    // Runs a statement with one parameter marker taking the buffer's bytes (NULL when empty).
    int ExecuteWithBlob(const QString& sql, CBlobBuffer& blob, int16_t valueType, int16_t sqlType);
    // Reads column 1 of the first row into the buffer; 1 when data was read.
    int ReadBlob(const QString& sql, CBlobBuffer& blob, int16_t valueType);

    // 1 when a user or system data source of exactly that name is defined.
    int EnumDataSources(const QString& name);
    // The first installed driver whose name contains the text (case ignored), or empty.
    QString FindDriver(const QString& text);
    // "A=1|B=2|" as the installer's list: every "|" becomes a terminator.
    static std::u16string MakeAttributeList(const QString& text);

    int DatabaseExists(const QString& name);
    int CreateDatabase(const QString& name);

    QString GetLastError() const;
    int16_t GetLastReturn() const;

    // A connection belongs to the thread that used it first (until it is dropped). A statement
    // from another thread fails at once, touching nothing of the connection, with a log line
    // ("OdbcSession::Execute called from thread …") and a call of this function: by default it
    // stops the program where assertions hold (debug builds) and does nothing more elsewhere.
    // Returns the one it replaces; null puts the default back.
    using ForeignThreadUse = void (*)(const QString& text);
    static ForeignThreadUse SetForeignThreadUse(ForeignThreadUse handler);
    // The SQL state of the last failure ("" when none).
    QString GetLastState() const;
    // The server's error number of the last failure (0 when none).
    int GetLastNativeError() const;

    // A transaction that lost a conflict with another writer is run again: the server rolled it
    // back (1213, a lock deadlock or, on a cluster, a certification conflict). A lock wait that
    // timed out (1205) is no lost conflict: the row is still held, and waiting again would hold
    // the caller for the server's whole wait each time, so it is told at once.
    static constexpr int kConflictAttempts = 5;
    static bool lostConflict(int nativeError);
    // Runs START TRANSACTION, the body and COMMIT. The body runs the transaction's statements
    // and returns false at the first that fails (it may run again, so it starts from nothing).
    // When the failure is a lost conflict (at a statement, or at the COMMIT, where a cluster
    // tells it), the transaction is rolled back and run again, up to kConflictAttempts times in
    // all, the conflict not shown until the last attempt; any other failure rolls it back at
    // once. False when it was not committed; the failure's text stays
    // in GetLastError().
    bool RunTransaction(const std::function<bool()>& body);

private:
    friend class SqlStatement;

    // Runs attempt (of the statement text) on a connection. When it failed because the link to
    // the server broke, the connection is dropped; a statement that may run again (a read)
    // runs once more on a new connection, a write is reported failed. Inside a transaction
    // nothing is run again and the transaction's later statements and COMMIT fail.
    int RetryOnLinkLoss(const QString& text, bool again, const std::function<int()>& attempt);

    // Runs a statement (text) again while it fails by losing a deadlock (1213) outside a
    // transaction (up to kConflictAttempts runs in all); never a COMMIT or ROLLBACK.
    int RetryOnConflict(const QString& text, const std::function<int()>& run);

    struct Impl;
    std::unique_ptr<Impl> d;
};

// One statement of a session with its values bound to "?" markers, so no value is ever
// pasted into the SQL text. The handle is freed when the object goes (or when the session
// drops its connection); the session must outlive it. Results are read one row at a time
// with typed getters; a NULL reads as an empty optional.
//
//     SqlStatement st(session, "SELECT `Name`, `Level` FROM `ops` WHERE `Name` = ?");
//     st.bindText(name);
//     if (st.execute())
//         while (st.next())
//             use(st.text(0).value_or(QString()), st.integer(1).value_or(0));
class SqlStatement {
public:
    SqlStatement(OdbcSession& session, const QString& text);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // Values for the markers, in their order; bound again on every execute().
    SqlStatement& bindText(const QString& value);
    SqlStatement& bindInt(int64_t value);
    SqlStatement& bindDouble(double value);
    SqlStatement& bindBytes(const QByteArray& value);
    SqlStatement& bindNull();
    void clearBindings();
    // A failure is not shown: the caller reads error() and decides.
    SqlStatement& quiet();

    // Runs the statement; false after the driver's text was shown (as OdbcSession::Execute),
    // also when the values bound do not match the markers. A broken link is retried once on
    // a new connection.
    bool execute();
    // The rows the last INSERT, UPDATE or DELETE touched (-1 when unknown).
    int64_t rowsAffected() const;
    // Moves to the next row of the result; false at its end (or with no result).
    bool next();

    int columnCount() const;
    QString columnName(int column) const;        // as the driver names it
    int columnIndex(const QString& name) const;  // case ignored; -1 when none

    // The current row's value of column (0-based or by name); empty for NULL, for a column
    // that does not exist, and for a number that does not parse.
    bool isNull(int column) const;
    std::optional<QString> text(int column) const;
    std::optional<int64_t> integer(int column) const;
    std::optional<uint64_t> unsignedInteger(int column) const;
    std::optional<double> real(int column) const;
    std::optional<QByteArray> bytes(int column) const;
    // The bytes of a binary column into the caller's buffer, up to capacity, without a copy in
    // between: the value's whole length, or empty for NULL (and for a column that is none).
    std::optional<size_t> bytesInto(int column, void* out, size_t capacity) const;
    std::optional<QString> text(const QString& column) const { return text(columnIndex(column)); }
    std::optional<int64_t> integer(const QString& column) const { return integer(columnIndex(column)); }
    std::optional<double> real(const QString& column) const { return real(columnIndex(column)); }
    std::optional<QByteArray> bytes(const QString& column) const { return bytes(columnIndex(column)); }

    QString error() const;

private:
    friend class OdbcSession;

    struct Impl;
    std::unique_ptr<Impl> d;
};

// SQL text helpers: every identifier and every text value of the client goes through these.
namespace sql {
// `name` with back-quotes doubled.
QString ident(const QString& name);
// 'text' with quote and backslash escaped; cut to maxChars characters first when >= 0.
QString text(const QString& value, int maxChars = -1);
}  // namespace sql
