#pragma once
// The program's log: what unattended work (the worker thread, downloads) cannot show in a box
// goes here. Lines go to standard error and, when DORIEL_LOG names a file, are appended there.
#include <QString>

#include <functional>

namespace platform {

void logLine(const char* category, const QString& text);

// Tests can watch the log; pass an empty function to stop.
void setLogSink(std::function<void(const QString& category, const QString& text)> sink);

}  // namespace platform
