#pragma once
// The wide text the ODBC calls take: a QString's UTF-16 in place (SQLWCHAR is 16 bits with
// unixODBC), valid while the string lives.
#include <QString>

#include <sqltypes.h>

inline SQLWCHAR* odbcWide(const QString& s)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(s.utf16()));
}
