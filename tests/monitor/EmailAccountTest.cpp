// The alert e-mail account file: created with defaults, replaced when of another length (the
// old one kept aside), read and written back; checked by an independent reader in Python.
#include "monitor/EmailAccount.h"

#include "core/SettingsKeys.h"

#include "platform/Registry.h"

#include "tests/common/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Each test works on a `Default.email` in its own temporary folder, with the storage left in file
// mode. A test may first lay down a file with encode() or raw bytes, then calls
// InitEmailAccount(), which reads, creates or replaces it. Afterwards decode() reads the file
// through the Python script, so a mistake made alike in the C++ reading and writing cannot hide.
// The registry path is shared by the process, hence its reset in the destructor.
struct FileSite {
    testsupport::TempDir dir;
    email::Record record{};
    email::AccountStorage storage{{}};

    FileSite()
    {
        platform::Registry::setInstancePath(dir / "registry.ini");
        email::AccountStorage::Env e;
        e.record = &record;
        e.dataFolder = QString::fromStdString(dir.path().string()) + "/";
        storage.setEnv(e);
    }
    ~FileSite() { platform::Registry::setInstancePath(std::nullopt); }
    std::filesystem::path file() const { return dir / "Default.email"; }
    // EXPECT is used here because gtest's ASSERT macros can only stand in functions returning
    // void. Output that does not parse becomes an empty object, whose values read as 0 and as
    // empty strings.
    QJsonObject decode() const
    {
        const auto r = testsupport::run({testsupport::python(), script(), "decode", file().string()});
        EXPECT_EQ(0, r.exitCode) << r.err;
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    }
    // A failed ASSERT leaves just this helper, not the calling test, which goes on with whatever
    // file is there.
    void encode(const std::string& json) const
    {
        const auto r = testsupport::run({testsupport::python(), script(), "encode", file().string(), json});
        ASSERT_EQ(0, r.exitCode) << r.err;
    }
    static std::string script() { return (testsupport::sourceDir() / "tests/monitor/email_account.py").string(); }
};

}  // namespace

TEST(EmailAccount, FirstStartWritesDefaultsAnIndependentReaderDecodes)
{
    FileSite s;
    // The setting must start out empty, or the path found in it after the initialisation would
    // prove nothing.
    ASSERT_TRUE(settings::kEmailPara.get().isEmpty());
    s.storage.InitEmailAccount();
    EXPECT_EQ(QString::fromStdString(s.file().string()), settings::kEmailPara.get());
    // 676 bytes is the full length of the account file. A file of another length is not decoded,
    // as the field checks below would then only repeat the failure.
    ASSERT_EQ(676u, std::filesystem::file_size(s.file()));
    const QJsonObject o = s.decode();
    EXPECT_EQ(1, o["bAuth"].toInt());
    EXPECT_EQ("tarnwick", o["Password"].toString());
    EXPECT_EQ("email_user", o["UserName"].toString());
    EXPECT_EQ("my_email", o["MailFrom"].toString());
    EXPECT_EQ("", o["Mailto"].toString());
    EXPECT_EQ(25, o["nHostPort"].toInt());
    EXPECT_EQ(20, o["nTimeout"].toInt());
    // The options start as 0 in the file, where the default row of the SQL table has 1.
    EXPECT_EQ(0, o["dwOptions"].toInt());
}

// The account's password is for the file's owner alone: the file is made 0600 whatever the
// umask, stays so through a chmod 600, and is 0600 again on its next save whatever it allowed.
TEST(EmailAccount, AccountFileIsForItsOwnerAlone)
{
    // Under this umask a file created the ordinary way would end up 0644, so 0600 has to come from
    // the storage itself.
    testsupport::ScopedUmask umask(022);
    FileSite s;
    s.storage.InitEmailAccount();
    EXPECT_EQ(testsupport::fileMode(s.file()), 0600u);
    for (unsigned set : {0600u, 0644u, 0660u}) {
        SCOPED_TRACE(set);
        // Without further options this call replaces the whole mode, so each round starts from
        // exactly the listed bits.
        std::filesystem::permissions(s.file(), std::filesystem::perms(set));
        ASSERT_TRUE(s.storage.SaveEmailAccount());
        EXPECT_EQ(testsupport::fileMode(s.file()), 0600u);
    }
}

TEST(EmailAccount, FileOfAnotherLengthIsKeptAsideAndReplaced)
{
    FileSite s;
    // 100 bytes instead of 676: the length alone marks the file as unusable.
    testsupport::writeFile(s.file(), std::string(100, 'x'));
    s.storage.InitEmailAccount();
    EXPECT_EQ(676u, std::filesystem::file_size(s.file()));
    EXPECT_EQ("email_user", s.decode()["UserName"].toString());
    int kept = 0;
    // The prefix ends in a dot, so the new `Default.email` itself is not counted; only names with
    // something after that dot are.
    for (const auto& e : std::filesystem::directory_iterator(s.dir.path()))
        if (e.path().filename().string().rfind("Default.email.", 0) == 0) {
            ++kept;
            // The copy kept aside must hold the old bytes unchanged.
            EXPECT_EQ(std::string(100, 'x'), testsupport::readFile(e.path()));
        }
    EXPECT_EQ(1, kept);
}

TEST(EmailAccount, ExistingFileIsReadAndFullFieldsStayWithinTheirWidth)
{
    FileSite s;
    const std::string host(60, 'h');  // a full field: no terminator
    // The raw string is closed and reopened around the host name. With all 60 characters in use, a
    // reader looking for a terminator would run on into the bytes after the field.
    s.encode(R"({"bAuth": 0, "Password": "pw", "HostName": ")" + host +
             R"(", "UserName": "alert", "Mailto": "a@x.test", "Ccto": "b@x.test", "nHostPort": 2525, "nTimeout": 7, "dwOptions": 9})");
    s.storage.InitEmailAccount();
    const EmailAccountFields f = s.storage.load();
    EXPECT_FALSE(f.auth);
    EXPECT_EQ(QString(60, 'h'), f.server);
    EXPECT_EQ("alert", f.user);
    EXPECT_EQ("pw", f.password);
    EXPECT_EQ("a@x.test", f.to);
    EXPECT_EQ("b@x.test", f.cc);
    EXPECT_EQ(2525, f.port);
}

TEST(EmailAccount, PasswordsRoundTripAndSaveKeepsTimeoutAndOptions)
{
    FileSite s;
    // 33 and 5 differ from the defaults 20 and 0, so a save that put the defaults back would be
    // noticed.
    s.encode(R"({"nTimeout": 33, "dwOptions": 5})");
    s.storage.InitEmailAccount();
    // An empty password, one of 29 characters, the longest that the column form gives back, and
    // one with letters outside ASCII. Each save starts from the previous one's result, so a long
    // password must leave no rest behind a shorter one.
    for (const QString& pw : {QString(), QString(29, 'p'), QStringLiteral("pässwörd")}) {
        EmailAccountFields f = s.storage.load();
        f.password = pw;
        f.server = "smtp.o'hara.test";
        s.storage.save(f);
        EXPECT_EQ(pw, s.storage.load().password);
        const QJsonObject o = s.decode();
        EXPECT_EQ(pw, o["Password"].toString());
        EXPECT_EQ("smtp.o'hara.test", o["HostName"].toString());
        EXPECT_EQ(33, o["nTimeout"].toInt());
        EXPECT_EQ(5, o["dwOptions"].toInt());
    }
}

TEST(EmailAccount, PasswordColumnFormKeepsCharactersThatScrambleToZero)
{
    const auto& k = email::key();
    // Every key byte has its top bit set and the first is not zero.
    for (uint8_t b : k)
        EXPECT_GE(b, 0x80);
    // Even an empty password takes one scrambled character, and it must turn back into an empty
    // one.
    EXPECT_EQ(1, email::scramblePassword(QString()).size());
    EXPECT_EQ(QString(), email::unscramblePassword(email::scramblePassword(QString())));
    QString tricky = QStringLiteral("a");
    // The "a" before it takes position 0, which puts this character on key byte 1. As every key
    // byte is 0x80 or more, plain ASCII text does not meet this case.
    tricky += QChar(char16_t(k[1]));  // scrambles to 0 at position 1
    tricky += QStringLiteral("bc");
    EXPECT_EQ(tricky, email::unscramblePassword(email::scramblePassword(tricky)));
    // Of 40 characters 29 are left: longer passwords are cut, not refused.
    EXPECT_EQ(QString(29, 'z'), email::unscramblePassword(email::scramblePassword(QString(40, 'z'))));
}
