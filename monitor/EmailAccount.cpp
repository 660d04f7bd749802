/*
 * Moves one mail account between a shared in-memory record and its store, which is row 0 of a SQL
 * table or a scrambled file of fixed length. LoadEmailAccount fills the record and
 * SaveEmailAccount writes it whole, while load() and save() translate between the record and the
 * dialog's fields. InitEmailAccount has to run first, since the SQL saves update a row and do not
 * insert one. The record is held in plain form, so scrambling is done on a copy or on the password
 * alone. SaveChangedFields writes just the edited fields and then brings the record into line with
 * the store.
 */
#include "monitor/EmailAccount.h"

#include "core/DataFolder.h"
#include "core/OdbcSession.h"
#include "core/SettingsKeys.h"

#include "platform/Bytes.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"

#include <QStringList>

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

namespace email {

namespace {

// Shorter than the 59 characters putFields lets through: a 55-character server name passes there,
// but its first 50 characters are what the SQL row gets.
constexpr int kColumnChars = 50;  // the table's text columns

// A port the table's SMALLINT UNSIGNED column takes; anything else is the usual SMTP port.
int validPort(int port) { return port >= 1 && port <= 65535 ? port : 25; }
// Unlike the port, 0 is accepted here; -1 or 70000 becomes 20.
int validTimeout(int t) { return t >= 0 && t <= 65535 ? t : 20; }

// The scrambled password travels as hex of its UTF-16LE units: every scrambled character is
// beyond ASCII (and one may be 0), which the driver's text conversion does not carry whole.
QString passwordHex(const QString& plain)
{
    // Each unit is scrambled by its position, so cutting afterwards gives the same result as
    // cutting the plain text first. An empty password still yields one unit, and a password of 8
    // characters becomes 16 bytes, or 32 hex digits. The bytes are taken in the machine's own
    // order, which has to be little-endian to agree with kPasswordValue.
    const QString s = scramblePassword(plain).left(kColumnChars);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2).toHex());
}
QString passwordFromHex(const QString& hex)
{
    // An empty hex text, as from a NULL column, gives an empty string; the halved size drops an
    // odd last byte.
    const QByteArray b = QByteArray::fromHex(hex.toLatin1());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
}
// Takes the place of a plain marker in a statement. It holds exactly one marker itself, so the
// password is bound at its column's place like the other values.
const char* const kPasswordValue = "CONVERT(UNHEX(?) USING utf16le)";

}  // namespace

QString AccountStorage::filePath() const
{
    QString stored = settings::kEmailPara.get();
    if (!stored.isEmpty())
        return stored.replace(QLatin1Char('\\'), QLatin1Char('/'));  // a path written on Windows
    return DataFolder::join(m_env.dataFolder, DataFolder::defaultEmailAccount());
}

// Binds must follow the order of the markers: the password is the fifth, inside kPasswordValue.
// Without the numbers, the three columns are left out of the statement altogether, so the table's
// own defaults fill them.
bool AccountStorage::insertRow(const Account& a, bool withNumbers)
{
    QString text = QStringLiteral(
        "INSERT INTO `Email_Account` (`fid`, `bAuth`, `HostName`, `UserName`, `MailFrom`, `Password`, `Mailto`, "
        "`Ccto`");
    text += QString::fromLatin1(
                withNumbers ? ", `nHostPort`, `nTimeout`, `dwOptions`) VALUES (0, ?, ?, ?, ?, %1, ?, ?, ?, ?, ?);"
                            : ") VALUES (0, ?, ?, ?, ?, %1, ?, ?);")
                .arg(QLatin1String(kPasswordValue));
    SqlStatement st(*m_env.session, text);
    st.bindInt(a.bAuth ? 1 : 0)
        .bindText(a.HostName.left(kColumnChars))
        .bindText(a.UserName.left(kColumnChars))
        .bindText(a.MailFrom.left(kColumnChars))
        .bindText(passwordHex(a.Password))
        .bindText(a.Mailto.left(kColumnChars))
        .bindText(a.Ccto.left(kColumnChars));
    if (withNumbers)
        st.bindInt(validPort(a.nHostPort)).bindInt(validTimeout(a.nTimeout)).bindInt(a.dwOptions);
    return st.execute();
}

// In SQL mode this inserts row 0 without looking for one already there, so it is meant for a table
// just created. In File System Mode it ends with a usable account in the record, taken from the
// file or from the defaults.
void AccountStorage::InitEmailAccount()
{
    if (settings::kEmailPara.get().isEmpty())
        settings::kEmailPara.set(DataFolder::join(m_env.dataFolder, DataFolder::defaultEmailAccount()));
    const QString path = filePath();
    Record& record = *m_env.record;
    // With nothing at the path there is no account to carry over, so a starting row is inserted
    // and the file steps are skipped. The record is not filled on this way out; LoadEmailAccount
    // does that from the row.
    if (m_env.sql && m_env.session && !platform::storefile::exists(path) && !platform::storefile::otherKind(path)) {
        Account a;
        a.HostName = QStringLiteral("mail.example.net");
        a.UserName = QStringLiteral("qelmo");
        a.MailFrom = QStringLiteral("alerts@example.net");
        a.Password = QStringLiteral("qelmo");
        SqlStatement st(
            *m_env.session,
            QStringLiteral("INSERT INTO `Email_Account` (`fid`, `HostName`, `UserName`, `MailFrom`, `Password`)"
                           " VALUES (0, ?, ?, ?, %1);")
                .arg(QLatin1String(kPasswordValue)));
        st.bindText(a.HostName).bindText(a.UserName).bindText(a.MailFrom).bindText(passwordHex(a.Password));
        st.execute();
        return;
    }
    // Never read through a link: what it leads to would be kept aside in the shared folder.
    // One far past the record's length (a sparse file) is refused too, not read nor copied aside.
    const std::optional<QByteArray> b = platform::storefile::readAll(path, int64_t(1) << 20);
    // Taken at once, before another call can change errno; 0 means the read succeeded.
    const int error = b ? 0 : errno;
    bool ok = b && b->size() == qsizetype(Layout::Size) &&
              decodeFile(std::span(reinterpret_cast<const uint8_t*>(b->constData()), size_t(b->size())), record);
    if (platform::storefile::refused(error)) {
        // Refused, and left as it is: the defaults serve from memory.
        platform::storefile::tellNotOpened(path, error);
        Account::fileDefaults().toRecord(record.data());
        // Counts as done, so the block below neither moves the refused file aside nor writes over
        // it.
        ok = true;
    }
    // A missing file comes here too: nothing is kept aside and the defaults create it. For a file
    // of the wrong length, keeping it aside must come before the replacement, or its old bytes
    // would be lost.
    if (!ok) {
        // Another length is no account: kept aside, then the defaults written whole.
        if (platform::storefile::exists(path))
            platform::storefile::keepAside(path, QStringLiteral("email"));
        Account::fileDefaults().toRecord(record.data());
        // The copy is scrambled, not the record, which stays readable for the rest of the program.
        Record out = record;
        scramble(out);
        platform::storefile::replacePrivate(
            path, QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())));
    }
    if (m_env.sql && m_env.session)
        insertRow(Account::fromRecord(record.data()), false);  // port, time-out, options: the columns' defaults
}

// The record is cleared first, so a missing session, a failed query, an absent row or a short file
// leaves an empty account rather than the previous one.
void AccountStorage::LoadEmailAccount()
{
    Record& record = *m_env.record;
    record.fill(0);
    if (m_env.sql) {
        if (!m_env.session)
            return;
        // The password is fetched a second time as hex, the reverse of kPasswordValue, because the
        // plain text column may not come through the driver whole.
        SqlStatement st(*m_env.session,
                        QStringLiteral("SELECT *, HEX(CONVERT(`Password` USING utf16le)) AS `PasswordHex`"
                                       " FROM `Email_Account` WHERE `fid` = ?;"));
        st.bindInt(0);
        if (!st.execute() || !st.next())
            return;
        Account a;
        a.bAuth = st.integer(QStringLiteral("bAuth")).value_or(0) ? 1 : 0;
        // A NULL column reads as empty, and the cut leaves room for the terminator in the record's
        // field.
        auto text = [&](const char* column) {
            return st.text(QString::fromLatin1(column)).value_or(QString()).left(int(Layout::TextChars) - 1);
        };
        a.HostName = text("HostName");
        a.UserName = text("UserName");
        a.MailFrom = text("MailFrom");
        a.Mailto = text("Mailto");
        a.Ccto = text("Ccto");
        a.Password = unscramblePassword(passwordFromHex(st.text(QStringLiteral("PasswordHex")).value_or(QString())));
        // Going through uint16_t keeps the number within 0 to 65535: a value delivered as -25536
        // becomes 40000.
        a.nHostPort = int32_t(uint16_t(st.integer(QStringLiteral("nHostPort")).value_or(0)));
        a.nTimeout = int32_t(uint16_t(st.integer(QStringLiteral("nTimeout")).value_or(0)));
        a.dwOptions = uint32_t(st.integer(QStringLiteral("dwOptions")).value_or(0));
        a.toRecord(record.data());
        return;
    }
    // Never read through a link (its start-up check tells one).
    const QByteArray b = platform::storefile::readAt(filePath(), 0, int64_t(Layout::Size));
    if (b.size() != qint64(Layout::Size))
        return;  // a short file is no account
    decodeFile(std::span(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())), record);
}

// Stores the whole record, including fields another station may have changed since it was loaded;
// SaveChangedFields avoids that. The limits on text, port and time-out apply to the SQL values,
// and the record itself is not altered.
bool AccountStorage::SaveEmailAccount()
{
    const Account a = Account::fromRecord(m_env.record->data());
    if (m_env.sql) {
        if (!m_env.session)
            return false;
        SqlStatement st(
            *m_env.session,
            QStringLiteral("UPDATE `Email_Account` SET `bAuth` = ?, `HostName` = ?, `UserName` = ?, `MailFrom` = ?,"
                           " `Password` = %1, `Mailto` = ?, `Ccto` = ?, `nHostPort` = ?, `nTimeout` = ?,"
                           " `dwOptions` = ? WHERE `fid` = ?;")
                .arg(QLatin1String(kPasswordValue)));
        // Same order as the SET list, with the row's `fid` last.
        st.bindInt(a.bAuth ? 1 : 0)
            .bindText(a.HostName.left(kColumnChars))
            .bindText(a.UserName.left(kColumnChars))
            .bindText(a.MailFrom.left(kColumnChars))
            .bindText(passwordHex(a.Password))
            .bindText(a.Mailto.left(kColumnChars))
            .bindText(a.Ccto.left(kColumnChars))
            .bindInt(validPort(a.nHostPort))
            .bindInt(validTimeout(a.nTimeout))
            .bindInt(a.dwOptions)
            .bindInt(0);
        return st.execute();
    }
    Record out = *m_env.record;
    scramble(out);
    return platform::storefile::replacePrivate(
        filePath(), QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())));
}

// The time-out and options are not handed out; they wait in the record for save(). After a failed
// load the fields come back empty.
EmailAccountFields AccountStorage::load()
{
    LoadEmailAccount();
    const Account a = Account::fromRecord(m_env.record->data());
    EmailAccountFields f;
    f.server = a.HostName;
    f.user = a.UserName;
    f.password = a.Password;
    f.from = a.MailFrom;
    f.to = a.Mailto;
    f.cc = a.Ccto;
    f.auth = a.bAuth != 0;
    f.port = a.nHostPort;
    return f;
}

namespace {

// The dialog's fields into an account (time-out and options kept): all of them, or (read given)
// those that differ from read.
void putFields(Account& a, const EmailAccountFields& f, const EmailAccountFields* read)
{
    // Takes a pointer to a member, so one test serves every field type; without read each field
    // counts as changed.
    auto changed = [&](auto member) { return !read || read->*member != f.*member; };
    if (changed(&EmailAccountFields::auth))
        a.bAuth = f.auth ? 1 : 0;
    if (changed(&EmailAccountFields::server))
        a.HostName = f.server.left(59);
    if (changed(&EmailAccountFields::user))
        a.UserName = f.user.left(59);
    // Below the 50 units passwordHex keeps, so a password from the dialog is not cut again there.
    if (changed(&EmailAccountFields::password))
        a.Password = f.password.left(29);
    if (changed(&EmailAccountFields::from))
        a.MailFrom = f.from.left(59);
    if (changed(&EmailAccountFields::to))
        a.Mailto = f.to.left(59);
    if (changed(&EmailAccountFields::cc))
        a.Ccto = f.cc.left(59);
    if (changed(&EmailAccountFields::port))
        a.nHostPort = f.port;
}

}  // namespace

// Needs a loaded record, as the time-out and options are taken from it. The record changes before
// the store does, so it holds the new fields even if storing fails.
void AccountStorage::save(const EmailAccountFields& f)
{
    Account a = Account::fromRecord(m_env.record->data());  // time-out and options kept
    putFields(a, f, nullptr);
    a.toRecord(m_env.record->data());
    SaveEmailAccount();
}

void AccountStorage::saveChanges(const EmailAccountFields& read, const EmailAccountFields& edited)
{
    (void)SaveChangedFields(read, edited);
}

bool AccountStorage::SaveChangedFields(const EmailAccountFields& read, const EmailAccountFields& edited)
{
    // Equal fields would also leave the SQL statement below with an empty SET list.
    if (read == edited)
        return true;  // nothing changed here: another station's save stays as it is
    if (m_env.sql) {
        if (!m_env.session)
            return false;
        // Holds the edited fields cut to their limits; its time-out and options are never sent.
        Account a;
        putFields(a, edited, nullptr);
        // Each changed column set alone, in one statement: the others keep what is stored.
        QStringList sets;
        std::vector<std::function<void(SqlStatement&)>> binds;
        // Adds the SET text and its bind together so they stay in step. With server and port
        // changed, the list is `HostName` = ?, `nHostPort` = ? and the binds run in that order,
        // followed by the 0 for `fid`.
        auto column = [&](bool changed, const char* name, const QString& value, std::function<void(SqlStatement&)> b) {
            if (!changed)
                return;
            sets << QStringLiteral("`%1` = %2").arg(QLatin1String(name), value);
            binds.push_back(std::move(b));
        };
        const QString marker = QStringLiteral("?");
        column(read.auth != edited.auth, "bAuth", marker, [&](SqlStatement& s) { s.bindInt(a.bAuth ? 1 : 0); });
        column(read.server != edited.server, "HostName", marker,
               [&](SqlStatement& s) { s.bindText(a.HostName.left(kColumnChars)); });
        column(read.user != edited.user, "UserName", marker,
               [&](SqlStatement& s) { s.bindText(a.UserName.left(kColumnChars)); });
        column(read.from != edited.from, "MailFrom", marker,
               [&](SqlStatement& s) { s.bindText(a.MailFrom.left(kColumnChars)); });
        column(read.password != edited.password, "Password", QLatin1String(kPasswordValue),
               [&](SqlStatement& s) { s.bindText(passwordHex(a.Password)); });
        column(read.to != edited.to, "Mailto", marker,
               [&](SqlStatement& s) { s.bindText(a.Mailto.left(kColumnChars)); });
        column(read.cc != edited.cc, "Ccto", marker, [&](SqlStatement& s) { s.bindText(a.Ccto.left(kColumnChars)); });
        column(read.port != edited.port, "nHostPort", marker,
               [&](SqlStatement& s) { s.bindInt(validPort(a.nHostPort)); });
        SqlStatement update(
            *m_env.session,
            QStringLiteral("UPDATE `Email_Account` SET %1 WHERE `fid` = ?;").arg(sets.join(QStringLiteral(", "))));
        for (const auto& b : binds)
            b(update);
        update.bindInt(0);
        if (!update.execute())
            return false;
        LoadEmailAccount();  // the record as stored now, the other station's columns with it
        return true;
    }
    Record stored = *m_env.record;
    const bool saved = platform::storefile::updateMerged(
        filePath(),
        [&](const std::optional<QByteArray>& held) {
            // The record is the base when the file is missing or has another length; otherwise the
            // file's present content replaces it. If the port was edited from 25 to 587 while
            // another station changed the server, the result has that station's server and port
            // 587.
            Record now = *m_env.record;
            if (held && held->size() == qsizetype(Layout::Size))
                decodeFile(std::span(reinterpret_cast<const uint8_t*>(held->constData()), size_t(held->size())), now);
            Account a = Account::fromRecord(now.data());
            putFields(a, edited, &read);
            a.toRecord(now.data());
            stored = now;
            Record out = now;
            scramble(out);
            return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
        },
        platform::FileAccess::Private);
    // Copied after the write succeeded, so a failed save leaves the record as it was.
    if (saved)
        *m_env.record = stored;
    return saved;
}

}  // namespace email
