/*
 * Runs statements for the access stores on a session the caller supplies. Failures of exec, select
 * and both transaction forms end in report, which shows the session's last error. Values come back
 * as rows of Value in the order of the columns asked for, while blob and appendBlob go the other
 * way and write bytes into statement text.
 */
#include "access/AccessSql.h"

#include "core/OdbcSession.h"

#include "platform/MessageService.h"

namespace accesssql {

namespace {

void report(OdbcSession& s) { platform::AfxMessageBox(s.GetLastError(), platform::MB_ICONERROR); }

}  // namespace

bool exec(OdbcSession& s, const QString& statement)
{
    if (s.Execute(statement))
        return true;
    report(s);
    return false;
}

bool transaction(OdbcSession& s, const QStringList& statements)
{
    // Run again whole when it loses a conflict with another writer.
    const bool done = s.RunTransaction([&] {
        // Stops at the first failing statement; the false result makes the whole transaction fail.
        for (const QString& st : statements)
            if (!s.Execute(st))
                return false;
        return true;
    });
    if (!done)
        report(s);
    return done;
}

bool transaction(OdbcSession& s, const std::function<bool()>& body)
{
    // As body may run several times, it must rebuild its own state on each run and not add to what
    // an earlier one left.
    const bool done = s.RunTransaction(body);
    if (!done)
        report(s);
    return done;
}

std::optional<std::vector<Row>> select(OdbcSession& s, const QString& statement, const QStringList& columns,
                                       int maxRows)
{
    SqlStatement st(s, statement);
    if (!st.execute()) {
        report(s);
        return std::nullopt;
    }
    std::vector<int> index;
    // Positions are looked up once by name, so rows follow the order of columns, not that of the
    // SELECT list.
    for (const QString& c : columns)
        index.push_back(st.columnIndex(c));
    std::vector<Row> rows;
    // The limit is tested before next, so no row beyond maxRows is fetched.
    while (int(rows.size()) < maxRows && st.next()) {
        Row row;
        for (const int i : index) {
            Value v;
            // An empty text or BLOB reads as no value, as a NULL does.
            const std::optional<QByteArray> bytes = st.bytes(i);
            if (bytes && !bytes->isEmpty()) {
                v.null = false;
                v.bytes = *bytes;
                v.text = st.text(i).value_or(QString());
                v.number = st.integer(i).value_or(0);
            }
            row.push_back(std::move(v));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void appendBlob(QString& out, const uint8_t* data, size_t size)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const qsizetype at = out.size();
    // Three characters for X and the two quotes, plus two digits per byte: the bytes 0A FF become
    // X'0AFF', 7 characters.
    out.resize(at + 3 + 2 * qsizetype(size));
    QChar* p = out.data() + at;
    *p++ = u'X';
    *p++ = u'\'';
    for (size_t i = 0; i < size; ++i) {
        *p++ = QChar(kHex[data[i] >> 4]);
        *p++ = QChar(kHex[data[i] & 15]);
    }
    *p = u'\'';
}

QString blob(const uint8_t* data, size_t size)
{
    QString out;
    appendBlob(out, data, size);
    return out;
}

}  // namespace accesssql
