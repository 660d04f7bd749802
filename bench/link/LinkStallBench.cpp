// The window thread of the real client beside a communication server that stalls or drips,
// while bench/monitor/live_writer.py appends events to today's day file at 10 a second: the
// longest pause of a 5 ms timer on the window thread (what the status-bar clock and every other
// timer wait for), and the longest pause between rows taken by the live list.
//
//   link_stall_bench --scenario plan --seconds 60        a floor plan open on a server that takes
//                                                        every point-range request and never answers
//   link_stall_bench --scenario download --fault slow    Setup > Download on a server whose area
//                                                        tables come 5.5 s late
//   link_stall_bench --scenario download --fault drip    the same, each table reply one byte a ms
//
// The download scenario closes the download dialog once it is up (or the run ends).
//
// The operator's own commands against a server that takes every request and never answers
// (--fault drip: each reply one byte a millisecond, without end), each box of a failed exchange
// answered Cancel 300 ms after it shows (--cancel button: the command's own Cancel 1 s after the
// command instead):
//   link_stall_bench --scenario allitems [--targets 2]   Setup > Download, All Items
//   link_stall_bench --scenario dooronline               Reader Status, Open All Online
//   link_stall_bench --scenario plancommand [--poll-first]   a plan's right-click Pulse On on a
//                                                        door (after a poll went out)
// Printed: the window thread's longest pause, and the time from the command to its end and from
// the first Cancel to the end. Figures only.
#include "app/Subsystems.h"
#include "bench/common/StandinServer.h"
#include "core/CJsonClient.h"
#include "core/CoreState.h"
#include "core/DataFolder.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "monitor/plan/ui/CClientView.h"
#include "monitor/ui/CMsgView.h"
#include "widgets/SearchDlg.h"

#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/QtMessageService.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The entry of the menu bar's menu (any menu when none is named).
QAction* menuEntry(QMenuBar* bar, const QString& menu, const QString& entry)
{
    const auto plain = [](QString t) { return t.remove('&').section('\t', 0, 0); };
    for (QAction* a : bar->actions()) {
        if (!a->menu() || (!menu.isEmpty() && plain(a->text()) != menu))
            continue;
        emit a->menu()->aboutToShow();
        for (QAction* e : a->menu()->actions())
            if (plain(e->text()) == entry)
                return e;
    }
    return nullptr;
}

QPushButton* buttonOf(QWidget* w, const QString& text)
{
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text().remove(QLatin1Char('&')) == text)
            return b;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string scenario = "plan", fault = "silence", cancelBy = "box";
    double seconds = 60, rate = 10;
    int targets = 2;
    bool pollFirst = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--scenario")
            scenario = argv[i + 1];
        else if (a == "--fault")
            fault = argv[i + 1];
        else if (a == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (a == "--rate")
            rate = std::atof(argv[i + 1]);
        else if (a == "--cancel")
            cancelBy = argv[i + 1];
        else if (a == "--targets")
            targets = std::atoi(argv[i + 1]);
        else if (a == "--poll-first")
            pollFirst = std::string(argv[i + 1]) == "1";
    }
    const bool command = scenario == "allitems" || scenario == "dooronline" || scenario == "plancommand";
    if (scenario == "download" && fault == "silence")
        fault = "slow";
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("DORIEL_INSTANCE", ("stallbench-" + std::to_string(::getpid())).c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    QApplication app(argc, argv);

    const fs::path site = fs::temp_directory_path() / ("doriel-stall-" + std::to_string(::getpid()));
    fs::create_directories(site / "data/Language");
    fs::create_directories(site / "server");
    fs::copy_file(fs::path(DORIEL_BINARY_DIR) / "bin/Language/English.so", site / "data/Language/English.so",
                  fs::copy_options::overwrite_existing);
    std::string faults;
    if (scenario == "plan" || scenario == "plancommand") {
        // A floor plan of the plan tests (a door and two analog values) as the
        // client's default plan, which it opens at start.
        QProcess fixtures;
        fixtures.start(DORIEL_PYTHON, {DORIEL_SOURCE_DIR "/tests/monitor/plans/plan_fixtures.py", "view",
                                       QString::fromStdString((site / "data").string())});
        fixtures.waitForFinished(60000);
        fs::copy_file(site / "data/print.pic", site / "data" / DataFolder::defaultFloorPlan().toStdString(),
                      fs::copy_options::overwrite_existing);
        faults = fault == "drip" ? R"([{"cmd": 1002, "times": 1000000, "action": "drip", "every_ms": 1}])"
                                 : R"([{"cmd": 1002, "times": 1000000, "action": "silence"}])";
    }
    if (command) {
        // Every connection taken and never answered, or answered one byte a millisecond.
        std::string script = R"({"connections": [)";
        for (int c = 0; c < 400; ++c)
            script += std::string(c ? "," : "") +
                      (fault == "drip" ? R"([{"drip": "00", "every_ms": 1, "for_ms": 600000}])" : "[]");
        std::ofstream(site / "script.json") << script << "]}";
    } else if (scenario != "plan") {
        faults = fault == "drip"
                     ? R"([{"cmd": 1001, "has": "PollNode", "times": 1000000, "action": "drip", "every_ms": 1}])"
                     : R"([{"cmd": 1001, "has": "PollNode", "times": 1000000, "action": "slow", "delay_ms": 5500}])";
    }
    const std::string siteFile = (site / "site.json").string();
    const auto writeSite = [&](const std::string& withFaults) {
        std::ofstream(siteFile) << R"({"server": {"ServerPath": "/srv/doriel/bench"},
  "areas": [{"area": 0, "name": "Main", "flag": 3, "nodes": [
    {"node": 1, "name": "Front door", "model": 5, "ctl": 1, "online": true, "polled": true},
    {"node": 5, "model": 3, "polled": true}, {"node": 6, "model": 5, "polled": true},
    {"node": 9, "model": 22, "polled": true}]}],
  "faults": )" << withFaults << "}";
    };
    writeSite("[]");
    int status = 1;
    {
        bench::StandinServer standin(siteFile, (site / "port").string());
        platform::Registry::setInstancePath(site / "registry.ini");
        platform::WriteProfileString("Files", "Path", QString::fromStdString((site / "data").string()) + "/");
        platform::WriteProfileString("Files", "Server", QString::fromStdString((site / "server").string()) + "/");
        platform::WriteProfileString("DorielServer", "IP", "127.0.0.1");
        platform::WriteProfileString("DorielServer", "Port", QString::number(standin.port()));
        platform::WriteProfileInt("ODBC", "CANCEL", 1);
        platform::setLogSink([](const QString&, const QString&) {});
        platform::LoggingMessageService quiet;
        // The operator's commands meet real boxes, each answered 300 ms after it shows: Cancel
        // where offered (the failed exchange's Retry/Cancel), else its first button.
        QElapsedTimer clock;
        int64_t firstCancel = -1;
        QStringList boxes;
        std::unique_ptr<platform::QtMessageService> boxService;
        if (command) {
            boxService = std::make_unique<platform::QtMessageService>();
            boxService->setBoxHook([&](QMessageBox& box) {
                boxes << box.text().section('\n', 0, 0);
                QTimer::singleShot(300, &box, [&box, &firstCancel, &clock, &cancelBy] {
                    if (QAbstractButton* c = box.button(QMessageBox::Cancel); c && cancelBy == "box") {
                        if (firstCancel < 0)
                            firstCancel = clock.elapsed();
                        c->click();
                    } else if (QAbstractButton* c = box.button(QMessageBox::Cancel)) {
                        c->click();
                    } else {
                        box.buttons().first()->click();
                    }
                });
            });
        }

        ClientRunner runner(app::subsystems());
        if (standin.port() == 0 || !runner.start({"tandreviel", "tandreviel"})) {
            std::fprintf(stderr, "the client did not start\n");
            return 1;
        }
        CMsgView* list = runner.frame()->mdiArea()->findChild<CMsgView*>();
        if (!list) {
            std::fprintf(stderr, "no event list open\n");
            runner.finish();
            return 1;
        }
        // The faults from now on, on a server of their own: the start-up loaded the site cleanly.
        if (!command)
            writeSite(faults);
        const std::string faultyLog = (site / "faulty.log").string();
        bench::StandinServer faulty(command ? (site / "script.json").string() : siteFile, (site / "port2").string(),
                                    faultyLog, command ? "script" : "model");
        const auto goSilent = [&] {
            coreState(runner.app()).serverPort = QString::number(faulty.port());
            runner.link()->Disconnect();
        };
        // The operator's commands open their dialogs on the clean server first.
        if (!command)
            goSilent();

        CClientView* plan = runner.frame()->mdiArea()->findChild<CClientView*>();
        if (scenario == "plan" || scenario == "plancommand") {
            if (!plan) {
                std::fprintf(stderr, "no floor plan open\n");
                runner.finish();
                return 1;
            }
            // The operator looks at the plan: its window active, the plan in front with the focus.
            runner.frame()->show();
            runner.frame()->raise();
            runner.frame()->activateWindow();
            QElapsedTimer waited;
            waited.start();
            while (QApplication::activeWindow() != runner.frame() && waited.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            for (QMdiSubWindow* sub : runner.frame()->mdiArea()->subWindowList())
                if (sub->widget() == plan || sub->isAncestorOf(plan))
                    runner.frame()->mdiArea()->setActiveSubWindow(sub);
            plan->setFocus();
            QCoreApplication::processEvents();
        }

        clock.start();
        int64_t lastTick = 0, longestTick = 0, stalled = 0, lastRow = -1, longestRow = 0, rows = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const int64_t now = clock.elapsed();
            if (lastTick) {
                longestTick = std::max(longestTick, now - lastTick);
                if (now - lastTick > 100)
                    stalled += now - lastTick;
            }
            lastTick = now;
        });
        tick.start(5);
        QObject::connect(&list->list(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
            const int64_t now = clock.elapsed();
            if (lastRow >= 0)
                longestRow = std::max(longestRow, now - lastRow);
            lastRow = now;
            rows += last - first + 1;
        });

        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(DORIEL_PYTHON, {DORIEL_SOURCE_DIR "/bench/monitor/live_writer.py", "--rate", QString::number(rate),
                                     "--seconds", QString::number(seconds), "--folder",
                                     QString::fromStdString((site / "server").string())});
        writer.waitForStarted();

        bool dialogClosed = false;
        int64_t dialogAt = -1;
        int64_t commandAt = -1, commandEnd = -1;
        QEventLoop loop;
        // The Cancel of the command itself, 1 s after it started.
        const auto cancelButtonLater = [&] {
            if (cancelBy != "button")
                return;
            QTimer::singleShot(1000, [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible())
                        if (QPushButton* c = buttonOf(w, "Cancel"); c && c->isEnabled()) {
                            firstCancel = clock.elapsed();
                            c->click();
                            return;
                        }
            });
        };
        // Runs a command (its click returns when it has ended) and notes its times.
        const auto timed = [&](const std::function<void()>& act) {
            commandAt = clock.elapsed();
            cancelButtonLater();
            act();
            commandEnd = clock.elapsed();
        };
        if (command && scenario != "plancommand") {
            const QString entry = scenario == "allitems" ? "Download" : "Reader Status";
            QTimer::singleShot(1000, [&, entry] {
                QTimer::singleShot(300, [&] {
                    QWidget* w = QApplication::activeModalWidget();
                    if (!w) {
                        std::fprintf(stderr, "no dialog\n");
                        loop.quit();
                        return;
                    }
                    dialogAt = clock.elapsed();
                    if (scenario == "allitems") {
                        buttonOf(w, "Deselect All")->click();
                        int ticked = 0;
                        for (auto* box : w->findChildren<QCheckBox*>())
                            if (box->text().size() == 3 && ticked < targets &&
                                (box->text() == "001" || box->text() == "005" || box->text() == "006" ||
                                 box->text() == "009")) {
                                box->setChecked(true);
                                ++ticked;
                            }
                    }
                    goSilent();
                    QPushButton* go = buttonOf(w, scenario == "allitems" ? "All Items" : "Open All Online");
                    if (!go) {
                        std::fprintf(stderr, "no button\n");
                        loop.quit();
                        return;
                    }
                    timed([go] { go->click(); });
                    if (QApplication::activeModalWidget() == w)
                        QMetaObject::invokeMethod(w, "reject");
                    dialogClosed = true;
                    QTimer::singleShot(500, &loop, &QEventLoop::quit);
                });
                if (QAction* a = menuEntry(runner.frame()->menuBar(), QString(), entry))
                    a->trigger();
            });
        }
        if (scenario == "plancommand") {
            plan->chooseDoorCommand = [](const QPoint&) { return ::plan::command::PulseOn; };
            QTimer::singleShot(pollFirst ? 200 : 1000, [&] {
                goSilent();
                QTimer::singleShot(pollFirst ? 1000 : 0, [&] {
                    QPoint door;
                    for (auto& s : plan->document().symbols())
                        if (s->rec.kind == ::plan::Reader)
                            door = s->GetSymbolRect().center();
                    timed([&] {
                        QMouseEvent press(QEvent::MouseButtonPress, door, plan->mapToGlobal(door), Qt::RightButton,
                                          Qt::RightButton, {});
                        QApplication::sendEvent(plan, &press);
                    });
                    QTimer::singleShot(500, &loop, &QEventLoop::quit);
                });
            });
        }
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QWidget* w = QApplication::activeModalWidget(); w && w->objectName() == "1018") {
                dialogAt = clock.elapsed();
                dialogClosed = QMetaObject::invokeMethod(w, "reject");
            }
            if (!command && writer.state() == QProcess::NotRunning && (scenario == "plan" || dialogClosed))
                loop.quit();
            if (clock.elapsed() > int64_t(seconds * 1000) + 240000)
                loop.quit();
        });
        watch.start(50);
        if (scenario == "download") {
            QTimer::singleShot(2000, [&] {
                if (QAction* a = menuEntry(runner.frame()->menuBar(), "Setup", "Download"))
                    a->trigger();
                else
                    std::fprintf(stderr, "no Setup > Download\n");
            });
        }
        loop.exec();
        std::printf("%s, fault %s, events %.0f/s for %.0f s; load average %s", scenario.c_str(), fault.c_str(), rate,
                    seconds, [] {
                        static char buf[64] = {};
                        std::ifstream("/proc/loadavg").getline(buf, sizeof buf);
                        return buf;
                    }());
        std::printf("\n  longest pause of the window thread's 5 ms timer: %lld ms; pauses over 100 ms: %.1f s of %.1f s\n",
                    (long long)longestTick, stalled / 1000.0, clock.elapsed() / 1000.0);
        std::printf("  longest pause between rows of the live list: %lld ms (%lld rows)\n", (long long)longestRow,
                    (long long)rows);
        int requests = 0;
        {
            std::ifstream in(faultyLog);
            for (std::string line; std::getline(in, line);)
                if (getenv("STALL_DEBUG"))
                    std::fprintf(stderr, "faulty: %.200s\n", line.c_str());
                else
                    requests += line.find("\"kind\": \"json\"") != std::string::npos && line.find("\"cmds\"") != std::string::npos;
        }
        if (plan && getenv("STALL_DEBUG"))
            std::fprintf(stderr, "plan: operating %d, passes %d, timer %d, scan %d, symbols %d, link %p port %s\n",
                         plan->operating(), plan->blinkCounter(), plan->timerArmed(), plan->scanEnabled(),
                         int(plan->document().symbols().size()), (void*)plan->context().link,
                         qPrintable(coreState(runner.app()).serverPort));
        std::printf("  JSON requests the stalling server took: %d%s\n", requests,
                    plan ? (plan->hasFocus() ? " (the plan had the focus)" : " (the plan had no focus)") : "");
        if (scenario == "download")
            std::printf("  the download dialog came up %.1f s after the run started\n", dialogAt / 1000.0);
        if (command) {
            std::printf("  the command ran %.1f s; from the first Cancel (%s) to its end: %s\n",
                        (commandEnd - commandAt) / 1000.0, cancelBy.c_str(),
                        firstCancel < 0
                            ? "no Cancel"
                            : qPrintable(QString::number((commandEnd - firstCancel) / 1000.0, 'f', 1) + " s"));
            std::printf("  boxes: %lld", (long long)boxes.size());
            for (const QString& b : boxes)
                std::printf(" | %s", qPrintable(b.left(70)));
            std::printf("\n");
        }
        status = 0;
        runner.finish();
        platform::setLogSink({});
    }
    platform::Registry::setInstancePath(std::nullopt);
    std::error_code ec;
    fs::remove_all(site, ec);
    return status;
}
