#include "access/AccessSql.h"

#include "core/OdbcSession.h"

#include "platform/MessageService.h"

#include <sql.h>
#include <sqlext.h>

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
    if (!exec(s, QStringLiteral("START TRANSACTION;")))
        return false;
    for (const QString& st : statements) {
        if (!s.Execute(st)) {
            const QString error = s.GetLastError();
            s.Execute(QStringLiteral("ROLLBACK;"));
            platform::AfxMessageBox(error, platform::MB_ICONERROR);
            return false;
        }
    }
    return exec(s, QStringLiteral("COMMIT;"));
}

std::optional<std::vector<Row>> select(OdbcSession& s, const QString& statement, const QStringList& columns,
                                       int maxRows)
{
    OdbcStatement st = nullptr;
    if (!s.Query(statement, st, OdbcSession::kMaxRowsPerBlock)) {
        s.FreeStatement(st);
        report(s);
        return std::nullopt;
    }
    std::vector<Row> rows;
    do {
        for (int r = 0; r < s.GetRowCount() && int(rows.size()) < maxRows; ++r) {
            Row row;
            for (const QString& c : columns) {
                Value v;
                int16_t type = 0;
                for (const ZColumn& z : s.Columns())
                    if (z.name.compare(c, Qt::CaseInsensitive) == 0)
                        type = z.boundType;
                if (type == SQL_C_WCHAR) {
                    std::vector<char16_t> buf(4096, 0);
                    if (s.GetField(r, c, buf.data(), buf.size() * 2) > 0) {
                        v.null = false;
                        v.text = QString::fromUtf16(buf.data());
                    }
                } else if (type == SQL_C_CHAR) {
                    std::vector<char> buf(8192, 0);
                    if (s.GetField(r, c, buf.data(), buf.size()) > 0) {
                        v.null = false;
                        v.text = QString::fromUtf8(buf.data());
                    }
                } else if (type == SQL_C_BINARY) {
                    QByteArray buf(65536, '\0');
                    const int64_t n = s.GetField(r, c, buf.data(), size_t(buf.size()));
                    if (n > 0) {
                        v.null = false;
                        buf.truncate(int(std::min<int64_t>(n, buf.size())));
                        v.bytes = buf;
                    }
                } else {
                    int64_t n = 0;
                    if (s.GetField(r, c, &n, sizeof n) > 0) {
                        v.null = false;
                        v.number = n;
                    }
                }
                row.push_back(std::move(v));
            }
            rows.push_back(std::move(row));
        }
    } while (int(rows.size()) < maxRows && s.FetchNext(st));
    s.FreeStatement(st);
    return rows;
}

void appendBlob(QString& out, const uint8_t* data, size_t size)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const qsizetype at = out.size();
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
