#pragma once
// The SQL side of the access stores: statements that report their failure once more with the
// stop icon, transactions that either apply whole or not at all, and result rows read by
// column name as numbers, texts or bytes.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class OdbcSession;

namespace accesssql {

// One statement; false after the session's own box and a stop-icon box with the same text.
bool exec(OdbcSession& s, const QString& statement);
// The statements in one transaction: all applied, or (after the first failure, reported as
// exec does) none.
bool transaction(OdbcSession& s, const QStringList& statements);
// body in one transaction (its reads and writes together), reported as transaction does; run
// again whole when it loses a conflict with another writer.
bool transaction(OdbcSession& s, const std::function<bool()>& body);

// The rows of one SELECT: each column asked for, in that order.
struct Value {
    bool null = true;
    int64_t number = 0;
    QString text;
    QByteArray bytes;
};
using Row = std::vector<Value>;
// nullopt when the statement failed (reported as exec does).
std::optional<std::vector<Row>> select(OdbcSession& s, const QString& statement, const QStringList& columns,
                                       int maxRows);

// X'..' of bytes, for BLOB values inside a statement.
QString blob(const uint8_t* data, size_t size);
// The same appended to a statement being built.
void appendBlob(QString& out, const uint8_t* data, size_t size);

}  // namespace accesssql
