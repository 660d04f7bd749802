#pragma once
// What follows the numbered server failures of the start-up on this system: the address that
// was tried and the settings file and values that hold it.
#include <QString>

QString serverAddressHint(const QString& ip, const QString& port);
