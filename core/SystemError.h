#pragma once
// Error boxes with the system's own text for an error number.
#include <QString>

// Shows the system's text for errno value `error` (error icon), titled with `caption`.
void ShowSystemError(int error, const QString& caption);
QString systemErrorText(int error);
