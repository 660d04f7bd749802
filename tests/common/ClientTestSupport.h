#pragma once
// A client site for tests: a temporary data folder and server folder, a registry file, the
// English library in the data folder's Language folder; the stand-in server runs the demo site.
#include "core/ui/ClientRunner.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/GuiApp.h"
#include "tests/common/Standin.h"
#include "tests/common/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace clienttest {

QApplication& app();

std::string demoSite();

class Site {
public:
    Site();
    ~Site();
    std::filesystem::path dir() const { return m_dir.path(); }
    std::filesystem::path data() const { return m_dir / "data"; }
    std::filesystem::path server() const { return m_dir / "server"; }
    std::filesystem::path registryFile() const { return m_dir / "registry.ini"; }
    QString q(const std::filesystem::path& p) const { return QString::fromStdString(p.string()); }
    // Files/Path, Files/Server and the server address.
    void configure(int serverPort);

private:
    testsupport::TempDir m_dir;
};

// Finishes a started client when the test's scope ends, an assertion's early return too.
struct FinishAtEnd {
    ClientRunner& runner;
    bool started = false;
    ~FinishAtEnd()
    {
        if (started)
            runner.finish();
    }
};

// The action of a window's menu bar (searched through every submenu) whose text, without its
// '&' marks and accelerator, is text; null when there is none.
QAction* menuAction(QWidget* window, const QString& text);

// Runs the event loop until done() holds; false after ms. The bound is generous: a client in
// SQL mode on a loaded machine was seen to need minutes for its schema.
bool pumpUntil(const std::function<bool()>& done, int ms = 240000);

// Runs the event loop for ms, sleeping while nothing is pending; with deferredDeletes the
// objects whose deletion was posted go at each turn too.
void pumpFor(int ms, bool deferredDeletes = false);

// Answers the next modal dialog once it is up (polling the event loop); the wait window of a
// reload from the server is no question and is passed over. The test fails when
// none comes up within timeoutMs, and when the answered window, or a box it opened on the
// answer, stays up with nothing to answer it (that window is then closed, so the test ends
// instead of hanging); the failure names the window.
void onNextModal(std::function<void(QWidget*)> act, int timeoutMs = 10000);
// Runs `run` (File > BackUp through the menu) while the backup dialog (1704), as soon as it is
// up, is left by its Exit button, nothing copied; `up` sees it first. Whether it came up.
bool leavingBackupDialog(const std::function<void()>& run, const std::function<void(QWidget*)>& up = {});
// An operator station as a process of its own: this test program (or the test program named
// program, beside it) run again for its disabled test (test, as "Suite.DISABLED_Name"), given
// its settings in the environment (env).
std::unique_ptr<ChildProcess> startStation(const std::string& test, const std::vector<std::string>& env,
                                           const std::string& program = {});
// A station's answer to a command (its "station> " cut off; an empty command waits for the next
// answer); empty when none came within ms.
std::string askStation(ChildProcess& station, const std::string& command, int ms = 240000);
// Tells a station to quit and checks that it ended with its test passed.
void endStation(ChildProcess& station);

// A station process's answer to its parent: one "station> " line.
void stationSays(const std::string& text);
// A station process ready for its parent's commands: its stdin set non-blocking, "ready" said.
void stationReady();

// A station process's next command from its parent: one line of stdin (set non-blocking),
// read while the event loop runs; false when stdin ended or nothing came within ms.
bool nextCommand(std::string& buffer, std::string& command, int ms = 240000);

// A window as a failure names it: its class, title and what it says.
QString describeWindow(QWidget* w);

}  // namespace clienttest
