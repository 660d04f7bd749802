#pragma once
// A query of the users subsystem: the statement is freed when the object goes, and the
// fields of its rows are read as the types the stores need.
#include "core/OdbcSession.h"

#include <QString>

#include <cstdint>

struct SqlDate {
    int year = 0, month = 0, day = 0;
};

class SqlRows {
public:
    SqlRows(OdbcSession& s, const QString& select, int maxRows = OdbcSession::kMaxRowsPerBlock);
    ~SqlRows();
    SqlRows(const SqlRows&) = delete;
    SqlRows& operator=(const SqlRows&) = delete;

    bool ok() const { return m_ok; }
    int rows() const { return m_ok ? m_s.GetRowCount() : 0; }
    // Integers of any width, sign-extended as their column is signed; fallback when NULL.
    int64_t integer(int row, const QString& column, int64_t fallback = 0);
    QString text(int row, const QString& column);
    SqlDate date(int row, const QString& column);
    // Up to n bytes of a binary column; the count copied.
    int bytes(int row, const QString& column, uint8_t* out, int n);

private:
    OdbcSession& m_s;
    OdbcStatement m_st = nullptr;
    bool m_ok = false;
};
