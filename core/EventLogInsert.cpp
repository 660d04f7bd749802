#include "EventLogInsert.h"

#include "OdbcSession.h"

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
    case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 18: case 19: case 21: case 22: case 23: case 28: case 30: case 33: case 34: case 39: case 40:
    case 48: case 49:
        return true;
    default:
        return false;
    }
}

bool isModel(uint8_t model, std::initializer_list<int> models)
{
    for (int m : models)
        if (m == model)
            return true;
    return false;
}

// Record bytes, most significant first.
uint32_t be4(const uint8_t* r, int a, int b, int c, int d)
{
    return uint32_t(r[a]) << 24 | uint32_t(r[b]) << 16 | uint32_t(r[c]) << 8 | r[d];
}

}  // namespace

OleDate BuildOleDate(int year, int month, int day, int hour, int minute, int second)
{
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
    if (!d.valid) {
        const platform::LocalTime now = platform::Clock::current().now();
        d = OleDate::fromParts(now.year, now.month, now.day, now.hour, now.minute, now.second);
    }
    return d;
}

uint64_t EventCardNumber(const uint8_t* message, uint8_t model)
{
    const uint8_t* r = message + 1;
    const uint8_t len = r[0];
    const uint64_t wide = uint64_t(be4(r, 25, 26, 23, 24)) << 32 | be4(r, 17, 18, 21, 22);
    if (len == 29)
        return wide;
    if (len == 32)
        return isModel(model, {7, 8, 12, 13, 15, 17, 19}) ? be4(r, 17, 18, 21, 22) : wide;
    if (len < 23)
        return be4(r, 17, 18, 11, 12);
    return be4(r, 17, 18, 21, 22);
}

QString EventLogInsertStatement(const QString& database, const uint8_t* message, uint8_t model, QString* error)
{
    const uint8_t* r = message + 1;
    const uint64_t card = EventCardNumber(message, model);

    int node = 0, userAddr = 0;
    if (r[98] == 0) {
        if (carriesUserAddress(r[1]))
            userAddr = r[11] * 256 + r[12];
    } else {
        node = userAddr = r[96];
    }

    int pay = 0, balance = 0;
    uint32_t logNumber = 0;
    if ((r[0] == 29 && isModel(model, {9, 10, 11, 16, 18, 20, 21, 22})) ||
        (r[0] == 32 && isModel(model, {7, 8, 12, 13, 15, 17, 19}))) {
        pay = r[23] << 8 | r[24];
        balance = r[25] << 8 | r[26];
    } else if (r[0] > 23) {
        pay = r[23] << 8 | r[24];
        balance = r[25] << 8 | r[26];
        logNumber = be4(r, 27, 28, 29, 30);
    }

    int y, mo, d, h, mi, s;
    if (!BuildOleDate(r[9] + 2000, r[8], r[7], r[5], r[4], r[3]).toParts(y, mo, d, h, mi, s)) {
        if (error)
            *error = QStringLiteral("The event's time cannot be stored as a date");
        return {};
    }

    char head[512];
    std::snprintf(head, sizeof head,
                  " VALUES ( '%04d-%02d-%02d %02d:%02d:%02d', X'%02X', X'%02X', X'%02X', X'%02X', X'%02X', X'%02X',"
                  " X'%02X', X'%02X', X'%02X', X'%08X', %d, %" PRId64 ", %d, %d, X'%02X', X'",
                  y, mo, d, h, mi, s, model, node, r[10], r[19], r[1], r[13], r[14], r[15], r[16], logNumber,
                  userAddr, int64_t(card), pay, balance, r[0]);
    QString values = QString::fromLatin1(head);
    for (int i = 10; i <= 33; ++i)
        values += QStringLiteral("%1").arg(r[i], 2, 16, QChar(u'0')).toUpper();
    char tail[96];
    std::snprintf(tail, sizeof tail, "', X'%02X', X'%02X', X'%04X', %d );", r[98], 0xFF, 0, 1);
    values += QString::fromLatin1(tail);
    return QStringLiteral("INSERT INTO %1.%2(TM_EVENT, CTL_TYPE, CTL_NODE, SUB_NODE, DOORNO, LOG_CODE, LOG_SUBCODE,"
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

QString EventlogTableStatement() { return QString::fromUtf8(kEventlogTableSql).trimmed(); }
