#pragma once
// The display names of the first users, as the user look-up gives them (the name field of the
// users file; the first and last names of the SQL profile joined), read in one pass: one read
// of the file, or one SELECT.
#include <QStringList>

class CClientApp;

namespace attendance {

QStringList userNames(CClientApp& app, int count);

}  // namespace attendance
