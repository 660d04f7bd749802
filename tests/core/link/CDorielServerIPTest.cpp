// The server address dialog, alone and as the link's prompt when no server answers.
#include "core/AreaNodeTable.h"
#include "core/ui/CDorielServerIP.h"
#include "core/CJsonClient.h"
#include "widgets/SearchDlg.h"
#include "core/ui/SearchDlgProgress.h"
#include "core/ServerInfo.h"
#include "tests/common/GuiApp.h"
#include "tests/common/Standin.h"

#include "platform/Registry.h"
#include "res/Resources.h"

#include <TovrinNet.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The application object and the network library are set up once for the whole run and shared by
// the tests, since dialogs need the one and links the other.
class Gui : public ::testing::Environment {
public:
    void SetUp() override
    {
        testsupport::guiApp();
        ASSERT_TRUE(InetInitializeW());
    }
    void TearDown() override { InetUninitialize(); }
};
// Registering in a static initialiser happens before the tests start. The framework owns the
// object and deletes it.
const auto* const kGui = ::testing::AddGlobalTestEnvironment(new Gui);

// Each test gets an empty registry file in its own folder, so an address stored by one never
// becomes the default of the next. The path is reset in TearDown, while the folder still exists.
class ServerIpDialog : public ::testing::Test {
protected:
    void SetUp() override { platform::Registry::setInstancePath(dir / "registry.ini"); }
    void TearDown() override { platform::Registry::setInstancePath(std::nullopt); }
    testsupport::TempDir dir;
};

// Controls carry their numeric resource id, written in decimal, as object name; the result is null
// when the id or the type does not match.
template <typename T>
T* control(QWidget* dlg, int id)
{
    return dlg->findChild<T*>(QString::number(id));
}

// Runs `act` on the address dialog once it is shown modally.
void whenDialogShows(std::function<void(CDorielServerIP*)> act)
{
    // A modal dialog blocks the code that opens it, so the answer must be arranged beforehand. The
    // timer fires inside the dialog's own event loop, and it lives on the heap because this
    // function has returned by then.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dlg = qobject_cast<CDorielServerIP*>(QApplication::activeModalWidget())) {
            // Stopped before the action runs, because the action may itself run events and would
            // otherwise be started again on the same dialog.
            timer->stop();
            timer->deleteLater();
            act(dlg);
        }
    });
    timer->start();
}

}  // namespace

TEST_F(ServerIpDialog, DefaultsAndStoredValues)
{
    {
        // Nothing is stored yet, so these are the built-in defaults.
        CDorielServerIP dlg;
        EXPECT_EQ(control<QLineEdit>(&dlg, 1857)->text(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(control<QLineEdit>(&dlg, 1858)->text(), QStringLiteral("1631"));
        ASSERT_NE(control<QPushButton>(&dlg, 1), nullptr);
        ASSERT_NE(control<QPushButton>(&dlg, 2), nullptr);
        dlg.show();
        dlg.grab().save(QString::fromStdString((testsupport::artifactsDir() / "server_ip_dialog.png").string()));
    }
    // The English texts from the language library.
    const auto english = testsupport::binaryDir() / "bin/Language/English.so";
    ASSERT_TRUE(res::loadLanguageLibrary(QString::fromStdString(english.string())));
    {
        CDorielServerIP dlg;
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Connect to DorielServer"));
        EXPECT_EQ(control<QPushButton>(&dlg, 1)->text(), QStringLiteral("Connect"));
        EXPECT_EQ(control<QLabel>(&dlg, 1859)->text(), QStringLiteral("DorielServer IP Address"));
        dlg.show();
        dlg.grab().save(QString::fromStdString((testsupport::artifactsDir() / "server_ip_dialog_english.png").string()));
    }
    // Unloaded here so that later dialogs and tests do not get the English texts.
    res::unloadLanguageLibrary();
    platform::WriteProfileString(QStringLiteral("DorielServer"), QStringLiteral("IP"), QStringLiteral("server.local"));
    platform::WriteProfileString(QStringLiteral("DorielServer"), QStringLiteral("Port"), QStringLiteral("4000"));
    // Built after the two writes, because the stored values must already show in a newly
    // constructed dialog.
    CDorielServerIP dlg;
    EXPECT_EQ(control<QLineEdit>(&dlg, 1857)->text(), QStringLiteral("server.local"));
    EXPECT_EQ(control<QLineEdit>(&dlg, 1858)->text(), QStringLiteral("4000"));
}

TEST_F(ServerIpDialog, CancelMakesTheRequestFail)
{
    // Nobody listens on this port, so the request has to turn to the prompt.
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(Standin::closedPort());
    CJsonClient link(ip, port);
    DorielServerIPPrompt prompt;
    link.setAddressPrompt(&prompt);
    int shown = 0;
    whenDialogShows([&](CDorielServerIP* dlg) {
        ++shown;
        control<QPushButton>(dlg, 2)->click();
    });
    // The first byte counts those after it, 2 here, and matches the length passed to the call.
    const uint8_t frame[] = {2, 1, 2};
    uint8_t reply[16];
    EXPECT_EQ(link.SendFrame(0, 2, frame, reply, sizeof reply), -1);
    EXPECT_EQ(shown, 1);
    // A cancelled dialog must leave no address behind for the next start.
    EXPECT_FALSE(platform::Registry::instance().contains(QStringLiteral("DorielServer"), QStringLiteral("IP")));
}

TEST_F(ServerIpDialog, ConnectThroughTheDialogStoresTheAddress)
{
    Standin server("model", testsupport::readFile(testsupport::sourceDir() / "tests/peers/standin/test-site.json"));
    // The link works on these two strings themselves: after the exchange they hold the address
    // typed in the dialog, so they must outlive the link.
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(Standin::closedPort());
    CJsonClient link(ip, port);
    DorielServerIPPrompt prompt;
    link.setAddressPrompt(&prompt);
    // The first answer is still unreachable, so the dialog comes back; the second is good.
    const QString bad = port;
    int shown = 0;
    // A named std::function rather than a plain lambda, because the answer has to pass itself on
    // for the second dialog.
    std::function<void(CDorielServerIP*)> answer = [&](CDorielServerIP* dlg) {
        ++shown;
        control<QLineEdit>(dlg, 1857)->setText(QStringLiteral("localhost"));
        control<QLineEdit>(dlg, 1858)->setText(shown == 1 ? bad : server.portText());
        if (shown == 1) {
            dlg->show();
            dlg->grab().save(QString::fromStdString((testsupport::artifactsDir() / "server_ip_dialog_filled.png").string()));
            // Armed before the click: the second dialog opens within the same SendFrame call, so
            // no code of the test runs in between that could arm it later.
            whenDialogShows(answer);
        }
        control<QPushButton>(dlg, 1)->click();
    };
    whenDialogShows(answer);
    const uint8_t frame[] = {2, 3, 0x40};
    uint8_t reply[16];
    // One call covers the failed connection, both dialogs and the exchange itself; the caller sees
    // only the final success.
    EXPECT_EQ(link.SendFrame(0, 2, frame, reply, sizeof reply), 1);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(reply[2], 1);
    EXPECT_EQ(ip, QStringLiteral("localhost"));
    EXPECT_EQ(port, server.portText());
    // The address that worked is stored, not the unreachable port given first.
    EXPECT_EQ(platform::GetProfileString(QStringLiteral("DorielServer"), QStringLiteral("IP")), QStringLiteral("localhost"));
    EXPECT_EQ(platform::GetProfileString(QStringLiteral("DorielServer"), QStringLiteral("Port")), server.portText());
    EXPECT_EQ(InetGetTimeout(link.socketHandle()), 22);
}

TEST_F(ServerIpDialog, NoDialogOffTheUiThread)
{
    QString ip = QStringLiteral("127.0.0.1"), port = QString::number(Standin::closedPort());
    CJsonClient link(ip, port);
    DorielServerIPPrompt prompt;
    link.setAddressPrompt(&prompt);
    int result = 0;
    // The thread stands for a background caller, which must not open a window. It gets the same -1
    // as a cancelled dialog instead of waiting for an answer.
    std::thread worker([&] {
        const uint8_t frame[] = {2, 1, 2};
        uint8_t reply[16];
        result = link.SendFrame(0, 2, frame, reply, sizeof reply);
    });
    worker.join();
    // Reading the plain int is in order because join comes first.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The start-up exchange with its wait window on the UI thread.
TEST_F(ServerIpDialog, OpenServerShowsProgressInTheWaitWindow)
{
    Standin server("model", testsupport::readFile(testsupport::sourceDir() / "tests/peers/standin/test-site.json"));
    QString ip = QStringLiteral("127.0.0.1"), port = server.portText();
    CJsonClient link(ip, port);
    AreaNodeTable table;
    ServerInfo info;
    // The table and the server information are filled by the exchange and must outlive it.
    link.attach(&table, &info);
    // The real window, with a look at it half-way.
    class Watching : public OpenServerProgress {
    public:
        void setText(const QString& text) override
        {
            // Handed to the real window first, so the picture taken below already shows this text.
            m_real.setText(text);
            if (text == QStringLiteral("Connecting... 48%") && m_real.dialog()) {
                EXPECT_TRUE(m_real.dialog()->isVisible());
                m_real.dialog()->grab().save(
                    QString::fromStdString((testsupport::artifactsDir() / "open_server_progress.png").string()));
            }
        }
    private:
        SearchDlgProgress m_real;
    };
    // The link asks the factory for its progress object, which lets the test slip in its own
    // wrapper around the real window.
    link.setProgressFactory([]() -> std::unique_ptr<OpenServerProgress> { return std::make_unique<Watching>(); });
    EXPECT_EQ(link.OpenServer(true), 1);
    EXPECT_EQ(table.nodeName(0, 3), QStringLiteral("North gate"));
    // A closed window may still be listed while it waits for deletion, so visibility is what
    // counts.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<SearchDlg*>(w) && w->isVisible()) << "the wait window is gone";
    // Off the UI thread there is no window.
    std::thread([&] { EXPECT_EQ(SearchDlgProgress::make(), nullptr); }).join();
}

// The operator closes the wait window while the exchange still runs and still sends it texts:
// the exchange is told to stop, and the texts that follow go nowhere. Run several times, since
// the window is deleted on the window thread while the worker keeps sending.
TEST_F(ServerIpDialog, ClosingTheWaitWindowMidExchangeCancelsItAndItsLaterTextsGoNowhere)
{
    for (int round = 0; round < 20; ++round) {
        SearchDlgProgress progress;
        // QPointer turns null when the window is deleted, so both the timer and the last check can
        // look at it without touching freed memory.
        QPointer<SearchDlg> window = progress.dialog();
        ASSERT_TRUE(window);
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (window && window->isVisible())
                window->close();
        });
        // The timer fires only once run() below processes events, so the close always falls within
        // the exchange.
        closer.start(1);
        int sent = 0;
        const OpenServerResult result = progress.run([&] {
            // Texts as fast as they go until told to stop, then a few more.
            for (int after = 0; after < 200; ++sent) {
                progress.setText(QString::asprintf("Connecting... %02d%%", sent % 100));
                if (progress.cancelled())
                    ++after;
            }
            return OpenServerResult{false, {}, true};
        }, {});
        EXPECT_TRUE(result.cancelled);
        // The cancelled state must outlast the window, since the worker keeps asking for it.
        EXPECT_TRUE(progress.cancelled()) << "round " << round;
        EXPECT_GE(sent, 200);
        // A deferred deletion waits for an event loop, and none runs here any more, so the pending
        // ones are carried out by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(window) << "a closed wait window is deleted";
    }
}
