#pragma once
// The text forms of the access rules: time-zone, door-group and holiday exports (ANSI code
// page of the locale, CR LF) and the door-group import (ANSI or UTF-16 with its mark).
#include "access/HolidayTable.h"
#include "access/TimeZoneTable.h"

#include <QString>

#include <functional>

class AccessStore;

namespace accesstext {

bool exportTimeZones(const QString& path, const TimeZoneTable& table);
// areaName(a): the area's name from the area/node table.
bool exportDoorGroups(const QString& path, AccessStore& store, const std::function<QString(int)>& areaName);
// "%02d-%02d" per entry up to the first empty one.
bool exportHolidays(const QString& path, const HolidayTable& table);

enum class ImportResult { Imported, CannotOpen, UnknownFormat };
// Groups 0-255, areas 0-15, doors 0-255; a number out of range or unreadable ends the import
// (what was read before it is kept); the last group is stored at the end of the file.
ImportResult importDoorGroups(const QString& path, AccessStore& store);

}  // namespace accesstext
