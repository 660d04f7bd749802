// The demo's client on a data folder operators share, for the tests in which another local
// account (uid 65534, "nobody") plants files and links there: its users and the attendance days
// before today from its own seed scripts, the stand-in on its site, the data folder shared
// (0777) and an administrator logged in, driven through the menus.
#pragma once

#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "app/Subsystems.h"

#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDate>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace demosite {

namespace fs = std::filesystem;

using testsupport::asNobody;
using testsupport::kNobody;

// Every name under a folder (links not followed), with what it holds when it is a file.
inline std::map<std::string, std::string> tree(const fs::path& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path p = it->path();
        out[p.lexically_relative(root).string()] =
            it->is_regular_file() && !it->is_symlink() ? testsupport::readFile(p) : "";
    }
    return out;
}

inline void settle() { clienttest::pumpFor(50, true); }

struct DemoSiteClient : ::testing::Test {
    testsupport::TempDir top;
    std::optional<clienttest::Site> site;
    std::unique_ptr<Standin> standin;
    platform::ScriptedMessageService boxes;
    platform::ScriptedChooserService chooser;
    std::unique_ptr<ClientRunner> runner;
    QDate today = QDate::currentDate();

    // The site made (a failure is fatal: call it under ASSERT_NO_FATAL_FAILURE), not started.
    void makeSite()
    {
        using namespace testsupport;
        site.emplace();
        standin = std::make_unique<Standin>("model", readFile(sourceDir() / "tests/peers/standin/demo-site.json"));
        site->configure(standin->port());
        fs::create_directories(site->data());
        const RunResult users =
            run({python(), (sourceDir() / "scripts/seed-demo-users.py").string(), site->data().string()});
        ASSERT_EQ(users.exitCode, 0) << users.err;
        const RunResult days =
            run({python(), (sourceDir() / "scripts/demo-reports.py").string(), site->server().string(), "5000"});
        ASSERT_EQ(days.exitCode, 0) << days.err;
        // The site's folders are the operators' to share; the account planting can reach them.
        fs::permissions(site->dir(), fs::perms(0711));
        fs::permissions(site->data(), fs::perms(0777));
    }
    void TearDown() override
    {
        if (runner)
            runner->finish();
    }
    void start()
    {
        runner = std::make_unique<ClientRunner>(app::subsystems());
        ASSERT_TRUE(runner->start({"tandreviel", "tandreviel"}));
        settle();
    }
    CMainFrame& frame() { return *runner->frame(); }
    bool choose(const QStringList& path)
    {
        const bool ok = testsupport::chooseMenu(&frame(), path);
        settle();
        return ok;
    }
    QString q(const fs::path& p) const { return QString::fromStdString(p.string()); }
    // The user editor through Setup > User Card.
    QWidget* userEditor()
    {
        if (!frame().editor(cmd::UserCard))
            choose({"Setup", "User Card"});
        return frame().editor(cmd::UserCard);
    }
    // An entry of the user editor's Tools Box (the pop-up menu under its button).
    bool toolsBox(const char* entry)
    {
        QWidget* editor = userEditor();
        auto* button = editor ? editor->findChild<QAbstractButton*>(QStringLiteral("1083")) : nullptr;
        return button && testsupport::choosePopup([button] { button->click(); }, QString::fromLatin1(entry));
    }
};

}  // namespace demosite
