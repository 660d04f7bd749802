// The alert sender against SMTP peers: aiosmtpd with AUTH LOGIN (the message read back by
// Python's email package), and the scripted server for a server without AUTH and one that
// refuses every recipient.
#include "monitor/ui/AlertMailSender.h"
#include "monitor/ui/LiveSubsystem.h"

#include "users/QrCode.h"

#include "platform/Log.h"
#include "platform/MessageService.h"

#include "TestCerts.h"
#include "tests/common/TestSupport.h"
#include "tests/common/WaitUntil.h"
#include "tests/smtp/SmtpPeer.h"

#include <TovrinMail.h>
#include <TovrinMime.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <mutex>

namespace {

class AlertSender : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MimeInitializeW(0));
        ASSERT_TRUE(SmtpInitializeW(0));
    }
    void TearDown() override
    {
        SmtpUninitialize();
        MimeUninitialize();
    }
    // The account: AUTH LOGIN as the aiosmtpd peer's user.
    email::Record account(int port, bool auth = true, const QString& host = QStringLiteral("127.0.0.1"))
    {
        email::Account a;
        a.bAuth = auth ? 1 : 0;
        a.HostName = host;
        a.nHostPort = port;
        a.UserName = "alert";
        a.Password = "s3cret";
        a.MailFrom = "Door Alarm <alarm@site.test>";
        email::Record r{};
        a.toRecord(r.data());
        return r;
    }
    QJsonObject parse(const std::string& data)
    {
        testsupport::writeFile(dir / "mail.eml", data);
        const auto r = testsupport::run({testsupport::python(),
                                         (testsupport::sourceDir() / "tests/monitor/email_account.py").string(), "parse",
                                         (dir / "mail.eml").string()});
        EXPECT_EQ(0, r.exitCode) << r.err;
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    }
    static std::string scripted(const std::string& members) { return "{\"conns\": [{" + members + "}]}"; }

    testsupport::TempDir dir;
    platform::ScriptedMessageService boxes;
};

}  // namespace

TEST_F(AlertSender, AlarmMailReachesTheServerWithItsHeadersAndBody)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    const email::Record a = account(peer->port());
    AlertMailSender sender(&a);
    const QString body = QStringLiteral("2026-03-02 09:00:00,Door 1,Ann,(M17)**Alarming**,[03]");
    ASSERT_EQ(0, sender.SendMailMessage("Archives access control system alarm", body, "ops@site.test",
                                        "boss@site.test, deputy@site.test", {}));
    EXPECT_EQ("alert", peer->next("AUTH "));
    EXPECT_EQ("alarm@site.test", peer->next("MAIL "));
    std::vector<std::string> rcpt{peer->next("RCPT "), peer->next("RCPT "), peer->next("RCPT ")};
    EXPECT_EQ((std::vector<std::string>{"ops@site.test", "boss@site.test", "deputy@site.test"}), rcpt);
    const QJsonObject m = parse(SmtpPeer::fromHex(peer->next("DATA ")));
    EXPECT_EQ("Archives access control system alarm", m["Subject"].toString());
    EXPECT_EQ("ops@site.test", m["To"].toString());
    EXPECT_EQ("boss@site.test, deputy@site.test", m["Cc"].toString());
    EXPECT_EQ(body, m["Body"].toString().trimmed());
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_GT(AlertMailSender::progressCalls(), 0);
}

TEST_F(AlertSender, CcOnlyTakesItsRecipientsFromTheCcHeader)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    const email::Record a = account(peer->port());
    AlertMailSender sender(&a);
    ASSERT_EQ(0, sender.SendMailMessage("Skin Temperature too high", "t", {}, "nurse@site.test", {}));
    EXPECT_EQ("alarm@site.test", peer->next("MAIL "));
    EXPECT_EQ("nurse@site.test", peer->next("RCPT "));
    const QJsonObject m = parse(SmtpPeer::fromHex(peer->next("DATA ")));
    EXPECT_EQ("nurse@site.test", m["Cc"].toString());
    EXPECT_TRUE(m["To"].isNull());
}

TEST_F(AlertSender, AttachmentIsTheBytesGivenAndAnEmptyOneStopsBeforeConnecting)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    const email::Record a = account(peer->port());
    AlertMailSender sender(&a);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'q');
    const MailAttachment picture{"qr.png", "image/png", QByteArray::fromStdString(png)};
    ASSERT_EQ(0, sender.SendMailMessage("QR Code 0007", "0007:Ann  (A7)", "ann@site.test", {}, picture));
    const QJsonObject m = parse(SmtpPeer::fromHex(peer->next("DATA ")));
    EXPECT_EQ(2, m["Parts"].toInt());
    EXPECT_EQ("image/png", m["Attachment"].toObject()["Type"].toString());
    EXPECT_EQ("qr.png", m["Attachment"].toObject()["Name"].toString());
    EXPECT_EQ(QCryptographicHash::hash(picture.bytes, QCryptographicHash::Sha256).toHex(),
              m["Attachment"].toObject()["Sha256"].toString().toLatin1());

    EXPECT_EQ(-2, sender.SendMailMessage("QR Code 0008", "x", "bob@site.test", {},
                                         MailAttachment{"QRCode0008.jpg", "image/jpeg", {}}));
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_FALSE(boxes.boxes()[0].text.isEmpty());  // the library's own text
    EXPECT_EQ("", peer->next("MAIL ", 1500));      // nothing submitted
}

TEST_F(AlertSender, UserEditorsQrCodeArrivesAsWrittenEvenWhenItsNameIsSwappedForALink)
{
    // The user editor's QR mail goes through the alert sender: the symbol's JPEG, as written,
    // though a link to another file took the picture's name before the mail was made.
    auto peer = SmtpPeer::Aiosmtpd("plain");
    const email::Record a = account(peer->port());
    AlertMailSender sender(&a);
    QrMailThroughAlertSender qr(&sender);
    const QString jpeg = QString::fromStdString((dir / "QRCode0007.jpg").string());
    QByteArray written;
    ASSERT_TRUE(qr::writeQrImage(qr::FormatQrPayload(0x000C0159, false), jpeg, &written));
    EXPECT_EQ(QByteArray::fromStdString(testsupport::readFile(dir / "QRCode0007.jpg")), written);
    testsupport::writeFile(dir / "private.key", "the operator's private key\n");
    std::filesystem::remove(dir / "QRCode0007.jpg");
    std::filesystem::create_symlink(dir / "private.key", dir / "QRCode0007.jpg");
    ASSERT_TRUE(qr.SendMailMessage("ann@site.test", "QR Code 0007", "0007:Ann",
                                   MailAttachment{"QRCode0007.jpg", "image/jpeg", written}));
    const QJsonObject m = parse(SmtpPeer::fromHex(peer->next("DATA ")));
    EXPECT_EQ("QR Code 0007", m["Subject"].toString());
    EXPECT_EQ("ann@site.test", m["To"].toString());
    const QJsonObject attachment = m["Attachment"].toObject();
    EXPECT_EQ("image/jpeg", attachment["Type"].toString());
    EXPECT_EQ("QRCode0007.jpg", attachment["Name"].toString());
    EXPECT_EQ(QCryptographicHash::hash(written, QCryptographicHash::Sha256).toHex(),
              attachment["Sha256"].toString().toLatin1());
}

TEST_F(AlertSender, ServerWithoutAuthLoginGetsNoMessage)
{
    auto peer = SmtpPeer::Scripted(scripted(R"("replies": {"EHLO": ["250-peer.test\r\n250 SIZE 1000\r\n"]})"));
    const email::Record a = account(peer->port());
    AlertMailSender sender(&a);
    EXPECT_LT(sender.SendMailMessage("s", "t", "ops@site.test", {}, {}), 0);
    ASSERT_EQ(1u, boxes.boxes().size());
    for (const std::string& c : peer->commands())
        EXPECT_NE(0u, c.rfind("MAIL", 0)) << c;
}

TEST_F(AlertSender, AllRecipientsRefusedShowsOnlyTheReceiverWarning)
{
    auto peer = SmtpPeer::Scripted(scripted(R"("replies": {"RCPT": ["550 no such user\r\n"]})"));
    const email::Record a = account(peer->port(), false);
    AlertMailSender sender(&a);
    EXPECT_EQ(-15, sender.SendMailMessage("s", "t", "a@site.test", "b@site.test", {}));
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("eMail Receiver Error !", boxes.boxes()[0].text);
    EXPECT_EQ(platform::MB_ICONWARNING, boxes.boxes()[0].type & platform::MB_ICONMASK);
}

TEST_F(AlertSender, NoServerListeningStopsAtTheConnect)
{
    const email::Record a = account(9);  // nothing listens on the discard port here
    AlertMailSender sender(&a);
    EXPECT_EQ(-6, sender.SendMailMessage("s", "t", "ops@site.test", {}, {}));
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(platform::MB_ICONINFORMATION, boxes.boxes()[0].type & platform::MB_ICONMASK);
}

namespace {

// The next message the peer took whose subject is `subject` (earlier ones skipped).
bool tookMessage(SmtpPeer& peer, const std::string& subject)
{
    for (std::string data = peer.next("DATA "); !data.empty(); data = peer.next("DATA "))
        if (SmtpPeer::fromHex(data).find("Subject: " + subject) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// A peer that refuses the alert (at its greeting, its sender or the end of its data), or drops
// the connection in the middle of the message or before answering its end: the alert is
// reported failed, with the library's reason in a box, never as sent; the next alert, on the
// peer's next connection, goes through without a box.
TEST_F(AlertSender, RefusedOrDroppedAlertFailsAndTheNextGoesThrough)
{
    const std::pair<const char*, std::string> cases[] = {
        {"greeting 554", R"("greeting": "554 5.3.2 not now\r\n")"},
        {"sender 451", R"("replies": {"MAIL": ["451 4.3.0 try again later\r\n"]})"},
        {"end of data 554", R"("replies": {".": ["554 5.7.1 rejected\r\n"]})"},
        {"dropped in the message", R"("drop_data": "mid")"},
        {"dropped before the end is answered", R"("drop_data": "end")"},
    };
    for (const auto& [what, first] : cases) {
        SCOPED_TRACE(what);
        auto peer = SmtpPeer::Scripted("{\"conns\": [{" + first + "}, {}]}");
        const email::Record a = account(peer->port(), false);
        AlertMailSender sender(&a);
        const size_t before = boxes.boxes().size();
        const QString body = QStringLiteral("2026-03-02 09:00:00,Door 1,Ann,(M17)**Alarming**,[03]");
        EXPECT_LT(sender.SendMailMessage("Alarm 1", body, "ops@site.test", {}, {}), 0);
        ASSERT_EQ(boxes.boxes().size(), before + 1);
        EXPECT_FALSE(boxes.boxes().back().text.isEmpty());
        EXPECT_EQ(0, sender.SendMailMessage("Alarm 2", body, "ops@site.test", {}, {}));
        EXPECT_EQ(boxes.boxes().size(), before + 1);
        EXPECT_TRUE(tookMessage(*peer, "Alarm 2"));
    }
}

// The peer stopped (killed) and started again on its port: the alert sent meanwhile fails at
// the connect, with the reason in a box; the next one, once the peer is back, goes through.
TEST_F(AlertSender, StoppedPeerFailsTheAlertAndTheNextGoesThroughOnceItIsBack)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    const int port = peer->port();
    const email::Record a = account(port);
    AlertMailSender sender(&a);
    ASSERT_EQ(0, sender.SendMailMessage("Alarm 1", "t", "ops@site.test", {}, {}));
    EXPECT_TRUE(tookMessage(*peer, "Alarm 1"));
    peer.reset();
    EXPECT_EQ(-6, sender.SendMailMessage("Alarm 2", "t", "ops@site.test", {}, {}));
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_FALSE(boxes.boxes()[0].text.isEmpty());
    peer = SmtpPeer::Aiosmtpd("plain", {}, {}, port);
    ASSERT_EQ(peer->port(), port);
    EXPECT_EQ(0, sender.SendMailMessage("Alarm 3", "t", "ops@site.test", {}, {}));
    EXPECT_TRUE(tookMessage(*peer, "Alarm 3"));
    EXPECT_EQ(1u, boxes.boxes().size());
}

namespace {

// What a scripted peer's run showed: the bytes that crossed in clear, and the commands seen
// after TLS came up (all of them when it never did).
struct Wire {
    std::string clear;
    std::vector<std::string> protectedCommands;
    bool tls = false;
};

Wire readWire(SmtpPeer& peer)
{
    Wire w;
    for (const std::string& line : peer.lines(1500)) {
        if (line.rfind("RAW ", 0) == 0)
            w.clear += SmtpPeer::fromHex(line.substr(4));
        else if (line == "TLS ON")
            w.tls = true;
        else if (w.tls && line.rfind("C: ", 0) == 0)
            w.protectedCommands.push_back(line.substr(3));
    }
    return w;
}

}  // namespace

// Deviation: the alert uses STARTTLS whenever the server offers it (the server's certificate
// checked against the system's store), so the account's AUTH never crosses in clear; a server
// that offers no STARTTLS still gets the plain session it always got, and one whose certificate
// fails the check gets nothing of the account. The peer records every byte that came in clear.
TEST_F(AlertSender, DeviationUsesStarttlsWhenOfferedSoTheAccountNeverCrossesInClear)
{
    TestCerts certs;
    ASSERT_TRUE(certs.ok());
    ASSERT_TRUE(certs.issue("mail", "localhost"));
    ASSERT_TRUE(certs.selfSigned("self", "localhost"));
    setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    // AUTH LOGIN of "alert" / "s3cret": the server's questions, then the two answers' replies
    // (keyed by the base64 lines the scripted peer reads as commands).
    const std::string auth = R"("AUTH": ["334 VXNlcm5hbWU6\r\n"], "YWXLCNQ=": ["334 UGFzc3dvcmQ6\r\n"],
                                 "CZNJCMV0": ["235 ok\r\n"])";
    auto withStarttls = [&](const std::string& cert) {
        return scripted(R"("starttls": [")" + certs.path(cert + ".pem") + R"(", ")" + certs.path(cert + ".key") +
                        R"("], "replies": {"EHLO": ["250-peer.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n",
                        "250-peer.test\r\n250 AUTH LOGIN\r\n"], )" +
                        auth + "}");
    };
    const QString body = QStringLiteral("2026-03-02 09:00:00,Door 1,Ann,(M17)**Alarming**,[03]");
    {
        SCOPED_TRACE("STARTTLS offered");
        auto peer = SmtpPeer::Scripted(withStarttls("mail"));
        const email::Record a = account(peer->port(), true, QStringLiteral("localhost"));
        AlertMailSender sender(&a);
        EXPECT_EQ(0, sender.SendMailMessage("Alarm", body, "ops@site.test", {}, {}));
        EXPECT_TRUE(boxes.boxes().empty());
        const Wire w = readWire(*peer);
        ASSERT_TRUE(w.tls);
        EXPECT_NE(w.clear.find("STARTTLS"), std::string::npos) << w.clear;
        for (const char* secret : {"AUTH", "YWxlcnQ=", "czNjcmV0", "MAIL FROM", "Alarm"})
            EXPECT_EQ(w.clear.find(secret), std::string::npos) << secret << " in clear: " << w.clear;
        ASSERT_GE(w.protectedCommands.size(), 4u);
        EXPECT_EQ("AUTH LOGIN", w.protectedCommands[1]);
        EXPECT_EQ("YWxlcnQ=", w.protectedCommands[2]);
        EXPECT_EQ("czNjcmV0", w.protectedCommands[3]);
    }
    {
        SCOPED_TRACE("STARTTLS offered by a server the store does not vouch for");
        auto peer = SmtpPeer::Scripted(withStarttls("self"));
        const email::Record a = account(peer->port(), true, QStringLiteral("localhost"));
        AlertMailSender sender(&a);
        EXPECT_EQ(-6, sender.SendMailMessage("Alarm", body, "ops@site.test", {}, {}));
        EXPECT_EQ(1u, boxes.boxes().size());
        const Wire w = readWire(*peer);
        EXPECT_FALSE(w.tls);
        EXPECT_EQ(w.clear.find("AUTH"), std::string::npos) << w.clear;
        EXPECT_EQ(w.clear.find("MAIL"), std::string::npos) << w.clear;
    }
    {
        SCOPED_TRACE("no STARTTLS: today's plain session");
        auto peer = SmtpPeer::Scripted(
            scripted(R"("replies": {"EHLO": ["250-peer.test\r\n250 AUTH LOGIN\r\n"], )" + auth + "}"));
        const email::Record a = account(peer->port(), true, QStringLiteral("localhost"));
        AlertMailSender sender(&a);
        const size_t before = boxes.boxes().size();
        EXPECT_EQ(0, sender.SendMailMessage("Alarm", body, "ops@site.test", {}, {}));
        EXPECT_EQ(before, boxes.boxes().size());
        const Wire w = readWire(*peer);
        EXPECT_FALSE(w.tls);
        EXPECT_NE(w.clear.find("AUTH LOGIN\r\nYWxlcnQ=\r\nczNjcmV0\r\n"), std::string::npos) << w.clear;
        EXPECT_NE(w.clear.find("MAIL FROM"), std::string::npos);
    }
    unsetenv("SSL_CERT_FILE");
}

// A mail server offering STARTTLS whose certificate the check refuses: a certificate of the site's
// own authority, which the system's store does not hold, or one made out to another name than the
// account's host. The alert fails with a box that gives the library's text and then names the
// check and its finding, and the account's password is not sent. With the authority in the store
// (here the file the TLS layer reads as its store) the next alert goes through over TLS.
TEST_F(AlertSender, RefusedCertificateBoxNamesTheCheck_DeviationAddsTheCauseToTheLibrarysText)
{
    TestCerts certs;
    ASSERT_TRUE(certs.ok());
    ASSERT_TRUE(certs.issue("mail", "localhost"));
    struct Case {
        const char* host;
        bool authorityInStore;
        const char* finding;
    } cases[] = {{"localhost", false, "its authority is not in the system's certificate store"},
                 {"127.0.0.1", true, "it is not made out to 127.0.0.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        auto peer = SmtpPeer::Aiosmtpd("starttls", certs.path("mail.pem"), certs.path("mail.key"));
        const email::Record a = account(peer->port(), true, QString::fromLatin1(c.host));
        AlertMailSender sender(&a);
        if (c.authorityInStore)
            setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
        const size_t before = boxes.boxes().size();
        EXPECT_EQ(-6, sender.SendMailMessage("Alarm 1", "t", "ops@site.test", {}, {}));
        unsetenv("SSL_CERT_FILE");
        ASSERT_EQ(before + 1, boxes.boxes().size());
        const QString text = boxes.boxes().back().text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("Unable to validate the certificate for this session\n"
                                                   "The mail server ") +
                                    QString::fromLatin1(c.host) +
                                    QStringLiteral(" offers STARTTLS, and its certificate failed the check against "
                                                   "the system's certificate store: ") +
                                    QString::fromLatin1(c.finding) + QStringLiteral(".\nIssuer: ")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Doriel Test"))) << text.toStdString();
        EXPECT_EQ(platform::MB_ICONINFORMATION, boxes.boxes().back().type & platform::MB_ICONMASK);
        EXPECT_TRUE(peer->next("AUTH ", 500).empty());
    }
    auto peer = SmtpPeer::Aiosmtpd("starttls", certs.path("mail.pem"), certs.path("mail.key"));
    const email::Record a = account(peer->port(), true, QStringLiteral("localhost"));
    AlertMailSender sender(&a);
    setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    EXPECT_EQ(0, sender.SendMailMessage("Alarm 2", "t", "ops@site.test", {}, {}));
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(2u, boxes.boxes().size());
    EXPECT_EQ("alert", peer->next("AUTH "));
    EXPECT_TRUE(tookMessage(*peer, "Alarm 2"));
}

// A connection reset by the server while it reads RCPT is told as the lost connection, not as
// refused receivers (every RCPT after it failed on the dead link, so none was "accepted").
TEST_F(AlertSender, ConnectionResetDuringRcptIsToldAsTheLostConnection)
{
    auto peer = SmtpPeer::Scripted(scripted(R"("reset": "RCPT")"));
    const email::Record a = account(peer->port(), false);
    AlertMailSender sender(&a);
    EXPECT_EQ(-15, sender.SendMailMessage("s", "t", "a@site.test", "b@site.test", {}));
    EXPECT_EQ("RCPT", peer->next("RESET "));
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Network connection aborted by remote host", boxes.boxes()[0].text);
    EXPECT_EQ(platform::MB_ICONINFORMATION, boxes.boxes()[0].type & platform::MB_ICONMASK);
}

namespace {

// The live list's way: alarm mails queued, then waited for with their boxes shown.
struct Queue {
    AlertMailSender& sender;
    std::mutex mutex;
    QStringList log;
    explicit Queue(AlertMailSender& s) : sender(s)
    {
        platform::setLogSink([this](const QString&, const QString& text) {
            std::lock_guard l(mutex);
            log << text;
        });
    }
    ~Queue() { platform::setLogSink({}); }
    void alarms(int n, const QString& to = QStringLiteral("ops@site.test"), int from = 0)
    {
        for (int i = from; i < from + n; ++i)
            sender.QueueMailMessage(
                "Archives access control system alarm",
                QString::asprintf("2026-03-02 09:%02d:%02d,Door 1,Ann,Alarm %d", i / 60 % 60, i % 60, i), to, {});
    }
    bool settled()
    {
        return testsupport::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return sender.drained();
            },
            std::chrono::seconds(180));
    }
    QString logged(const QString& start)
    {
        std::lock_guard l(mutex);
        for (const QString& line : log)
            if (line.startsWith(start))
                return line;
        return {};
    }
};

}  // namespace

// A run of alarm mails that fail the same way (nothing listens on the port) shows one box, the
// others logged; a mail that goes through ends the run, so the next failure shows its box again.
// As written each failed alarm had a box of its own (300 alarms, 300 boxes).
TEST_F(AlertSender, RunOfTheSameFailureShowsOneBox_NotOnePerAlarmAsWritten)
{
    auto peer = SmtpPeer::Aiosmtpd("plain");
    email::Record a = account(9, false);  // nothing listens on the discard port here
    AlertMailSender sender(&a);
    Queue q(sender);
    q.alarms(300);
    ASSERT_TRUE(q.settled());
    QCoreApplication::processEvents();
    ASSERT_EQ(1u, boxes.boxes().size());
    const QString refused = boxes.boxes()[0].text;
    EXPECT_EQ("The connection has been refused by the remote host", refused.toStdString());
    // Alarms that waited together went as few mails: the run's others are in the log.
    EXPECT_FALSE(q.logged("alarm mail failed again: " + refused).isEmpty());

    a = account(peer->port(), false);
    q.alarms(1, QStringLiteral("ops@site.test"), 300);
    ASSERT_TRUE(q.settled());
    EXPECT_TRUE(tookMessage(*peer, "Archives access control system alarm"));
    a = account(9, false);
    q.alarms(2, QStringLiteral("ops@site.test"), 301);
    ASSERT_TRUE(q.settled());
    QCoreApplication::processEvents();
    EXPECT_EQ(2u, boxes.boxes().size());
}

// Alarm mails that wait for one receiver go as one mail, their lines in the order of the alarms
// (the first mail held by a greeting 2 s late while the others queue); as written each alarm was
// a mail of its own.
TEST_F(AlertSender, AlarmsThatWaitTogetherGoAsOneMail_NotOneMailEachAsWritten)
{
    auto peer = SmtpPeer::Scripted(R"({"conns": [{"late": {"greeting": 2}}, {}]})");
    const email::Record a = account(peer->port(), false);
    AlertMailSender sender(&a);
    Queue q(sender);
    q.alarms(10);
    ASSERT_TRUE(q.settled());
    std::vector<std::string> lines;
    int mails = 0;
    for (std::string hex; !(hex = peer->next("DATA ", 1500)).empty(); ++mails) {
        const std::string data = SmtpPeer::fromHex(hex);
        std::string body = data.substr(data.find("\r\n\r\n") + 4);
        for (size_t at = 0, end; at < body.size(); at = end + 2) {
            end = body.find("\r\n", at);
            if (end == std::string::npos)
                end = body.size();
            if (end > at)
                lines.push_back(body.substr(at, end - at));
        }
    }
    EXPECT_LE(mails, 2);
    ASSERT_EQ(10u, lines.size());
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(lines[size_t(i)].find(QString::asprintf("Alarm %d", i).toStdString()), std::string::npos)
            << lines[size_t(i)];
    EXPECT_TRUE(boxes.boxes().empty());
}

// 1,200 alarms against a server that accepts and never greets: at most kQueueBound wait, the
// oldest waiting dropped for each one past it, both said in the log; the mails that go are few
// (each carries up to kAlarmsPerMail alarms) and their one failure shows one box. As written the
// queue grew without end, one mail every 20 s.
TEST_F(AlertSender, QueueAgainstASilentServerIsBoundedAndSaysWhatItDropped_NotUnboundedAsWritten)
{
    auto peer = SmtpPeer::Scripted(scripted(R"("greeting": null)"));
    const email::Record a = account(peer->port(), false);
    AlertMailSender sender(&a, 6);  // each mail ends within 6 s, its connect within 3 s
    Queue q(sender);
    q.alarms(1200);
    EXPECT_FALSE(
        q.logged(QStringLiteral("alarm mail queue full (%1 waiting)").arg(AlertMailSender::kQueueBound)).isEmpty());
    ASSERT_TRUE(q.settled());
    QCoreApplication::processEvents();
    int count = 0;
    {
        std::lock_guard l(q.mutex);
        for (const QString& line : q.log)
            if (line.contains(QStringLiteral("alarm mail(s) dropped: more than 200 waited")))
                count += line.section(QLatin1Char(' '), 0, 0).toInt();
    }
    EXPECT_GE(count, 1200 - int(AlertMailSender::kQueueBound) - AlertMailSender::kAlarmsPerMail);
    int connections = 0;
    for (const std::string& line : peer->lines(500))
        connections += line.rfind("ACCEPT ", 0) == 0;
    const int most = 2 + int(AlertMailSender::kQueueBound) / AlertMailSender::kAlarmsPerMail;
    EXPECT_LE(connections, most);
    EXPECT_EQ(1u, boxes.boxes().size());
}

// The client ending while an alarm mail's connect waits for its server (a greeting 19 s late;
// with STARTTLS, the greeting of the TLS connection; a TLS handshake dripped a byte a second):
// the connect is left at once, before the server says anything more. As written the connect held
// no handle the stop could reach, so the exit waited out each of its waits (20 s each, up to
// about 60 s). The time from the stop to its end is printed.
TEST_F(AlertSender, ExitLeavesAConnectInFlightAtOnce_NotAfterItsWaitsAsWritten)
{
    TestCerts certs;
    ASSERT_TRUE(certs.ok());
    ASSERT_TRUE(certs.issue("mail", "localhost"));
    setenv("SSL_CERT_FILE", certs.caFile().c_str(), 1);
    const std::string starttls = R"("starttls": [")" + certs.path("mail.pem") + R"(", ")" + certs.path("mail.key") +
                                 R"("], "replies": {"EHLO": ["250-peer.test\r\n250 STARTTLS\r\n"]})";
    const struct {
        const char* what;
        std::string script;
        const char* left;  // the peer's line once the client left
    } cases[] = {
        {"greeting late", scripted(R"("late": {"greeting": 19})"), "LEFT greeting"},
        {"STARTTLS connection's greeting late", "{\"conns\": [{" + starttls + "}, {\"late\": {\"greeting\": 19}}]}",
         "LEFT greeting"},
        {"STARTTLS handshake dripped",
         "{\"conns\": [{" + starttls + R"(}, {"replies": {"EHLO": ["250-peer.test\r\n250 STARTTLS\r\n"]},
           "drip_tls": {"after": "starttls", "every": 1, "bytes": 100}}]})",
         "DRIP LEFT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = SmtpPeer::Scripted(c.script);
        const email::Record a = account(peer->port(), false, QStringLiteral("localhost"));
        AlertMailSender sender(&a);
        Queue q(sender);
        q.alarms(1);
        const bool secondConnect = std::string(c.what).rfind("STARTTLS", 0) == 0;
        // The connect under way: accepted, and with the drip the handshake begun.
        const auto until = [&](const std::string& prefix, const std::string& rest) {
            for (std::string got = peer->next(prefix); got != rest; got = peer->next(prefix))
                if (got.empty())
                    return false;
            return true;
        };
        ASSERT_TRUE(until("ACCEPT ", secondConnect ? "2" : "1"));
        if (std::string(c.left) == "DRIP LEFT") {
            ASSERT_TRUE(until("C: ", "STARTTLS"));
        }
        QElapsedTimer stop;
        stop.start();
        sender.stop();
        const qint64 ms = stop.elapsed();
        std::cout << "[ exit ] " << c.what << ": stop took " << ms << " ms" << std::endl;
        RecordProperty(std::string("exit_ms_") + (secondConnect ? "tls" : "plain"), int(ms));
        bool left = false;
        for (const std::string& l : peer->lines(1500))
            left = left || l.rfind(c.left, 0) == 0;
        EXPECT_TRUE(left) << "the client did not leave while the server was still silent";
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes.boxes().empty());
    }
    unsetenv("SSL_CERT_FILE");
}
