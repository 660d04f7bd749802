// The access subsystem plugged into a whole client against the stand-in server: its stores
// are made at the data-files step, door names are loaded once the storage mode is known, and
// the Setup commands open its editors, which close through the frame.
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "access/ui/AccessSubsystem.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"

#include "platform/MessageService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace clienttest;

TEST(AccessClient, StoresAtStartUpAndEditorsFromTheFrame)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    // The demo's access rules, as the run command seeds them.
    std::filesystem::create_directories(site.data());
    const auto seeded = testsupport::run({testsupport::python(), (testsupport::sourceDir() / "scripts/demo-access.py").string(),
                                          site.data().string()});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;

    auto access = std::make_unique<AccessSubsystem>();
    AccessSubsystem* a = access.get();
    SubsystemList list;
    list.push_back(std::move(access));
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));

    const auto& trace = runner.app().trace();
    auto at = [&](const char* step) { return std::find(trace.begin(), trace.end(), QString(step)) - trace.begin(); };
    EXPECT_LT(at("access:stores"), at("data-files"));
    EXPECT_LT(at("storage:files"), at("access:door-names"));
    EXPECT_LT(at("access:door-names"), at("subsystem-data"));
    for (const char* file : {"Default.zon", "Default.grp", "Default.dgn", "Default.usrDoorMap"})
        EXPECT_TRUE(std::filesystem::exists(site.data() / file)) << file;
    EXPECT_EQ(a->store().LoadDoorName(5, 1), "Front door");
    TimeZoneTable zones;
    ASSERT_EQ(a->store().LoadTimeZones(zones), 1);
    EXPECT_EQ(zones.zone(3).linkByte(), 0x81);
    DoorGroupNameTable names;
    ASSERT_EQ(a->store().LoadDoorGroupNames(names), 1);
    EXPECT_EQ(names.names[2], "Office entrance");
    EXPECT_TRUE(a->store().LoadAreaDoorGroup(3)->door(1, 6));
    EXPECT_EQ(runner.app().services().get<AccessStore>(), &a->store());

    CMainFrame& frame = *runner.frame();
    const std::pair<uint32_t, const char*> editors[] = {
        {cmd::TimeZone, "Time Zone"}, {cmd::DoorGroup, "Door Group"}, {cmd::Holidays, "Holidays"}, {cmd::DoorName, "Door Name"}};
    for (const auto& [id, entry] : editors) {
        testsupport::chooseMenu(&frame, {"Setup", entry});
        QPointer<QWidget> editor = frame.editor(id);
        ASSERT_TRUE(editor) << id;
        testsupport::chooseMenu(&frame, {"Setup", entry});
        EXPECT_EQ(frame.editor(id), editor.data()) << id;
        editor->grab().save(QString::fromStdString((testsupport::artifactsDir() / ("access-frame-" + std::to_string(id) + ".png")).string()));
        // Exit goes through the frame, which destroys the window.
        QMetaObject::invokeMethod(editor.data(), "reject");
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(editor) << id;
        EXPECT_EQ(frame.editor(id), nullptr) << id;
    }
    // No store reported a failure (the one box is the core's missing floor plan).
    for (const auto& b : boxes.boxes())
        EXPECT_TRUE(b.caption.endsWith("Default.pic")) << b.text.toStdString();
    runner.finish();
}

TEST(AccessClient, DownloadCommandOpensTheDownloadDialog)
{
    Site site;
    Standin standin("model", demoSite());
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    std::filesystem::create_directories(site.data());
    const auto seeded = testsupport::run({testsupport::python(), (testsupport::sourceDir() / "scripts/demo-download.py").string(),
                                          site.data().string()});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;

    SubsystemList list;
    list.push_back(std::make_unique<AccessSubsystem>());
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    QString area, node1;
    bool shown = false;
    onNextModal([&](QWidget* w) {
        shown = w->objectName() == "1018";
        if (auto* combo = w->findChild<QComboBox*>("2263"))
            area = combo->currentText();
        if (auto* box = w->findChild<QCheckBox*>("2052"))
            node1 = box->isChecked() ? box->text() : QString();
        w->grab().save(QString::fromStdString((testsupport::artifactsDir() / "access-frame-download.png").string()));
        QMetaObject::invokeMethod(w, "reject");
    });
    testsupport::chooseMenu(runner.frame(), {"Setup", "Download"});
    EXPECT_TRUE(shown);
    EXPECT_EQ(area, "00:Main");
    EXPECT_EQ(node1, "001");
    runner.finish();
}

// The dialog reloads the site from the server first. A server slow to answer holds neither the
// window (its timers run on while the reload is under way) nor the operator: the wait window's
// Cancel stops the reload in the request under way, says so, and no dialog opens on tables
// read only in part. (As written, the reload runs on the window thread and cannot be stopped.)
TEST(AccessClient, DownloadReloadLeavesTheWindowRunningAndCancels_NotAsWritten)
{
    Site site;
    std::string fixture = demoSite();
    // Area 0's table answers 3 s late twice: at start-up and in the dialog's reload.
    fixture.insert(fixture.rfind('}'),
                   R"(, "faults": [{"cmd": 1001, "area": 0, "has": "PollNode", "times": 2, "action": "slow", "delay_ms": 3000}])");
    Standin standin("model", fixture);
    site.configure(standin.port());
    platform::ScriptedMessageService boxes;
    std::filesystem::create_directories(site.data());
    const auto seeded = testsupport::run({testsupport::python(), (testsupport::sourceDir() / "scripts/demo-download.py").string(),
                                          site.data().string()});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;

    SubsystemList list;
    list.push_back(std::make_unique<AccessSubsystem>());
    ClientRunner runner(std::move(list));
    ASSERT_TRUE(runner.start({"tandreviel", "tandreviel"}));
    const auto tableRequests = [&] {
        int n = 0;
        for (const Json::Value& r : standin.requests())
            for (const Json::Value& c : r["cmd_array"])
                n += c["c_cmd"].asInt() == 1001;
        return n;
    };
    const int atStartUp = tableRequests();

    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    bool cancelOffered = false, windowRan = false, dialogShown = false;
    // The operator at the wait window: a look, then Cancel.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* wait = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("SearchDlg") && w->isVisible())
                wait = w;
        if (!wait)
            return;
        look.stop();
        auto* cancel = wait->findChild<QPushButton*>();
        cancelOffered = cancel && cancel->text() == QStringLiteral("Cancel") && cancel->isVisible();
        wait->grab().save(QString::fromStdString((testsupport::artifactsDir() / "download-reload-wait.png").string()));
        const int before = ticks;
        windowRan = pumpUntil([&] { return ticks >= before + 5; }, 60000);
        if (cancel)
            QTest::mouseClick(cancel, Qt::LeftButton);
    });
    look.start(20);
    // A Download dialog that opened all the same is seen and closed (the test does not hang on it).
    QTimer modal;
    QObject::connect(&modal, &QTimer::timeout, [&] {
        if (QWidget* w = QApplication::activeModalWidget(); w && w->objectName() == "1018") {
            dialogShown = true;
            QMetaObject::invokeMethod(w, "reject");
        }
    });
    modal.start(20);
    testsupport::chooseMenu(runner.frame(), {"Setup", "Download"});
    EXPECT_TRUE(cancelOffered);
    EXPECT_TRUE(windowRan) << "the window's timers ran while the reload was under way";
    EXPECT_FALSE(dialogShown) << "a cancelled reload opens no Download dialog";
    EXPECT_LT(tableRequests() - atStartUp, atStartUp) << "the reload stopped before its end";
    int cancelled = 0;
    for (const auto& b : boxes.boxes()) {
        cancelled += b.text.contains("was cancelled");
        EXPECT_TRUE(b.caption.endsWith("Default.pic") || b.text.contains("was cancelled")) << b.text.toStdString();
    }
    EXPECT_EQ(cancelled, 1);
    runner.finish();
}
