/*
 * Turns a raw event message into an INSERT for the `Eventlog` table and runs it. InsertEventLog
 * has EventLogInsertStatement build the text, which reads the fields through EventRecord, takes
 * the card number from EventCardNumber and the time from BuildOleDate. The record's length, and
 * for some lengths the controller model, decide how the card, pay and balance fields are read. An
 * empty statement is the sign that no row can be written.
 */
#include "core/EventLogInsert.h"

#include "core/EventRecord.h"
#include "core/OdbcSession.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"

#include <cinttypes>
#include <cstdio>

extern const char* const kEventlogTableSql;

namespace {

// Codes of server records (type 0) that carry a user address in record bytes 11 and 12.
bool carriesUserAddress(uint8_t code)
{
    switch (code) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 18:
    case 19:
    case 21:
    case 22:
    case 23:
    case 28:
    case 30:
    case 33:
    case 34:
    case 39:
    case 40:
    case 48:
    case 49: return true;
    default: return false;
    }
}

// Compares as int, so the lists can be written as plain numbers.
bool isModel(uint8_t model, std::initializer_list<int> models)
{
    for (int m : models)
        if (m == model)
            return true;
    return false;
}

// Two 16-bit card parts, the first the more significant.
uint32_t join(uint16_t high, uint16_t low) { return uint32_t(high) << 16 | low; }

}  // namespace

OleDate BuildOleDate(int year, int month, int day, int hour, int minute, int second)
{
    // Each part is corrected without regard to the others: month 13 in 2023-13-05 gives
    // 2023-01-05.
    if (year < 1900 || year > 2200)
        year = 2019;
    if (month > 12 || month < 1)
        month = 1;
    if (day > 31 || day < 1)
        day = 1;
    if (hour > 23 || hour < 0)
        hour = 0;
    if (minute > 59 || minute < 0)
        minute = 0;
    if (second > 59 || second < 0)
        second = 0;
    OleDate d = OleDate::fromParts(year, month, day, hour, minute, second);
    // Reached with all parts in range but no such day in that month.
    if (!d.valid) {
        const platform::LocalTime now = platform::Clock::current().now();
        d = OleDate::fromParts(now.year, now.month, now.day, now.hour, now.minute, now.second);
    }
    return d;
}

uint64_t EventCardNumber(const uint8_t* message, uint8_t model)
{
    const EventRecord r = EventRecord::ofMessage(message);
    const uint8_t len = r.length();
    const uint32_t low = join(r.cardHigh(), r.cardLow());
    // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
    // Balance 0, pay 1 and a low half of 5 give 4294967301.
    const uint64_t wide = uint64_t(join(r.balance(), r.pay())) << 32 | low;
    if (len == 29)
        return wide;
    // For these models pay and balance are amounts, stored as such by EventLogInsertStatement, so
    // they stay out of the card number.
    if (len == 32)
        return isModel(model, {7, 8, 12, 13, 15, 17, 19}) ? low : wide;
    // Short records take the low half from the user address field instead of cardLow.
    if (len < 23)
        return join(r.cardHigh(), r.userAddress());
    return low;
}

QString EventLogInsertStatement(const QString& database, const uint8_t* message, uint8_t model, QString* error)
{
    const EventRecord r = EventRecord::ofMessage(message);
    const uint64_t card = EventCardNumber(message, model);

    int node = 0, userAddr = 0;
    if (r.type() == EventRecord::kServerMessage) {
        if (carriesUserAddress(r.code()))
            userAddr = r.userAddress();
    } else {
        // Other record types store the record's node in both CTL_NODE and USER_ADDR.
        node = userAddr = r.recordNode();
    }

    int pay = 0, balance = 0;
    uint32_t logNumber = 0;
    // These combinations leave LOG_NUMBER at 0; other records longer than 23 store it too. At 23
    // or less, all three values stay 0.
    if ((r.length() == 29 && isModel(model, {9, 10, 11, 16, 18, 20, 21, 22})) ||
        (r.length() == 32 && isModel(model, {7, 8, 12, 13, 15, 17, 19}))) {
        pay = r.pay();
        balance = r.balance();
    } else if (r.length() > 23) {
        pay = r.pay();
        balance = r.balance();
        logNumber = r.logNumber();
    }

    int y, mo, d, h, mi, s;
    if (!BuildOleDate(r.year(), r.month(), r.day(), r.hour(), r.minute(), r.second()).toParts(y, mo, d, h, mi, s)) {
        if (error)
            *error = QStringLiteral("The event's time cannot be stored as a date");
        return {};
    }

    char head[512];
    // The order must match the column list below. The text ends inside an open X' literal, which
    // the data bytes fill and the tail closes. A card number with its top bit set is written as a
    // negative number.
    std::snprintf(head, sizeof head,
                  " VALUES ( '%04d-%02d-%02d %02d:%02d:%02d', X'%02X', X'%02X', X'%02X', X'%02X', X'%02X', X'%02X',"
                  " X'%02X', X'%02X', X'%02X', X'%08X', %d, %" PRId64 ", %d, %d, X'%02X', X'",
                  y, mo, d, h, mi, s, model, node, r.reader(), r.door(), r.code(), r.subCode(), r.subFunc(),
                  r.extCode(), r.level(), logNumber, userAddr, int64_t(card), pay, balance, r.length());
    QString values = QString::fromLatin1(head);
    // Two digits for each byte, padded with 0, keep the hex literal even in length: 10 becomes
    // "0A".
    for (size_t i = 0; i < EventRecord::kDataSize; ++i)
        values += QStringLiteral("%1").arg(r.data(i), 2, 16, QChar(u'0')).toUpper();
    char tail[96];
    std::snprintf(tail, sizeof tail, "', X'%02X', X'%02X', X'%04X', %d );", r.type(), 0xFF, 0, 1);
    values += QString::fromLatin1(tail);
    return QStringLiteral(
               "INSERT INTO %1.%2(TM_EVENT, CTL_TYPE, CTL_NODE, SUB_NODE, DOORNO, LOG_CODE, LOG_SUBCODE,"
               " LOG_SUBFUNC, LOG_EXTCODE, LOG_LEVEL, LOG_NUMBER, USER_ADDR, TAG_UID, TAG_PAY, TAG_BALANCE,"
               " LOG_LEN, LOG_BUFFER, LOG_TYPE, LOG_IMAGE, LOG_FLAG, AREA_CODE )")
               .arg(sql::ident(database), sql::ident(QStringLiteral("Eventlog"))) +
           values;
}

int InsertEventLog(OdbcSession& session, const uint8_t* message, int operatorIndex, uint8_t model)
{
    (void)operatorIndex;
    QString error;
    const QString statement = EventLogInsertStatement(session.GetDatabaseName(), message, model, &error);
    // Empty means the time could not be stored, so the message comes from `error` and the database
    // is not asked.
    if (statement.isEmpty()) {
        platform::AfxMessageBox(error, platform::MB_ICONERROR);
        return 0;
    }
    if (!session.Execute(statement)) {
        platform::AfxMessageBox(session.GetLastError(), platform::MB_ICONERROR);
        return 0;
    }
    return 1;
}

// Trimmed so that the text begins with its first word, as the schema set-up tests the start of a
// statement for CREATE TABLE.
QString EventlogTableStatement() { return QString::fromUtf8(kEventlogTableSql).trimmed(); }
