/*
 * Runs one query when the object is built and hands out its fields as integers, text, dates or
 * bytes. The object owns the statement, but rows, columns and fields are asked of the shared
 * session without passing m_st. A GetField result of zero or less counts as no value and gives the
 * fallback or an empty result.
 */
#include "users/SqlRows.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

SqlRows::SqlRows(OdbcSession& s, const QString& select, int maxRows) : m_s(s)
{
    m_ok = s.Query(select, m_st, maxRows) != 0;
}

SqlRows::~SqlRows() { m_s.FreeStatement(m_st); }

int64_t SqlRows::integer(int row, const QString& column, int64_t fallback)
{
    uint8_t buf[16] = {};
    if (m_s.GetField(row, column, buf, sizeof buf) <= 0)
        return fallback;
    // GetField leaves raw bytes in buf, and the column's bound type decides their width and sign:
    // the byte 0xFF is -1 as SQL_C_STINYINT but 255 as SQL_C_UTINYINT.
    for (const ZColumn& c : m_s.Columns()) {
        if (c.name.compare(column, Qt::CaseInsensitive) != 0)
            continue;
        switch (c.boundType) {
        case SQL_C_STINYINT: return int8_t(buf[0]);
        case SQL_C_UTINYINT: return buf[0];
        case SQL_C_SSHORT: { int16_t v; std::memcpy(&v, buf, 2); return v; }
        case SQL_C_USHORT: { uint16_t v; std::memcpy(&v, buf, 2); return v; }
        case SQL_C_SLONG: { int32_t v; std::memcpy(&v, buf, 4); return v; }
        case SQL_C_ULONG: { uint32_t v; std::memcpy(&v, buf, 4); return v; }
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT: { int64_t v; std::memcpy(&v, buf, 8); return v; }
        case SQL_C_CHAR: return std::strtoll(reinterpret_cast<const char*>(buf), nullptr, 10);
        default: return fallback;
        }
    }
    return fallback;
}

QString SqlRows::text(int row, const QString& column)
{
    char16_t buf[1024] = {};
    if (m_s.GetField(row, column, buf, sizeof buf) <= 0)
        return {};
    return QString::fromUtf16(buf);
}

SqlDate SqlRows::date(int row, const QString& column)
{
    SQL_TIMESTAMP_STRUCT ts{};
    if (m_s.GetField(row, column, &ts, sizeof ts) <= 0)
        return {};
    return {ts.year, ts.month, ts.day};
}

int SqlRows::bytes(int row, const QString& column, uint8_t* out, int n)
{
    const int64_t r = m_s.GetField(row, column, out, size_t(n));
    // The count is capped at the buffer: r 300 with n 256 gives 256.
    return r <= 0 ? 0 : int(r < n ? r : n);
}
