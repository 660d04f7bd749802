#pragma once
// The client's own rows of the `Eventlog` table (operator log-in and log-out records), and the
// two small routines beside them: a date value from loose components, and the card number of
// an event message.
//
// An event message is 100 bytes: 0x7E, then bytes 0 to 98 of the event record; "record byte n"
// is message byte n + 1.
#include "core/EventRecord.h"
#include "core/OleDate.h"

#include <QString>

#include <cstdint>

class OdbcSession;

constexpr int kEventMessageBytes = int(EventRecord::kMessageSize);

// Components out of range are clamped (year outside 1900..2200 becomes 2019, month and day
// outside their range 1, hour, minute or second too large 0); a date the calendar rejects
// (30 February) gives the current local date and time.
OleDate BuildOleDate(int year, int month, int day, int hour, int minute, int second);

// The 64-bit card number of an event message for a controller model.
uint64_t EventCardNumber(const uint8_t* message, uint8_t model);

// The INSERT statement for one event message; empty (with *error set) when the record's time
// cannot be turned into a date.
QString EventLogInsertStatement(const QString& database, const uint8_t* message, uint8_t model,
                                QString* error = nullptr);

// Inserts one event message; 1 inserted, 0 not (the database's text has been shown).
// operatorIndex is not stored.
int InsertEventLog(OdbcSession& session, const uint8_t* message, int operatorIndex, uint8_t model);

// The `Eventlog` table as the client, the stand-in server and the tests create it.
QString EventlogTableStatement();
