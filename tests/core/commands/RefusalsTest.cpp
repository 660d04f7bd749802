// What a new operator's slips meet in the demo's client, through the menus: each refused value
// is said in a box that names the field and what it takes (each box kept as a screenshot in the
// artifacts folder), and nothing is done with it. A Time Zone download keeps its window until
// the last frame has gone, whatever keys came meanwhile.
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/SettingsKeys.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/ClientRunner.h"
#include "tests/common/ClientTestSupport.h"
#include "tests/common/MenuActions.h"

#include "app/Subsystems.h"

#include "platform/gui/QtMessageService.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

using namespace clienttest;

namespace {

template <class T>
T* child(QWidget* w, const char* id)
{
    T* c = w ? w->findChild<T*>(QString::fromLatin1(id)) : nullptr;
    EXPECT_NE(c, nullptr) << id;
    return c;
}

void click(QWidget* w, const char* id)
{
    if (auto* b = child<QAbstractButton>(w, id))
        b->click();
}

void type(QWidget* w, const char* id, const QString& text)
{
    if (auto* e = child<QLineEdit>(w, id))
        e->setText(text);
}

// The demo's client (its users, access rules and site on the stand-in), an administrator
// logged in, and every box shown as the operator sees it: its text kept, its picture saved,
// then answered with its first button.
struct Refusals : ::testing::Test {
    Site site;
    Standin standin{"model", testsupport::readFile(testsupport::sourceDir() / "tests/peers/standin/demo-site.json")};
    std::unique_ptr<ClientRunner> runner;
    std::unique_ptr<platform::QtMessageService> boxes;
    QStringList said;
    std::string shot;

    void SetUp() override
    {
        site.configure(standin.port());
        for (const char* seed : {"seed-demo-users.py", "demo-access.py"}) {
            const auto r = testsupport::run(
                {testsupport::python(), (testsupport::sourceDir() / "scripts" / seed).string(), site.data().string()});
            ASSERT_EQ(r.exitCode, 0) << seed << ": " << r.err;
        }
        runner = std::make_unique<ClientRunner>(app::subsystems());
        ASSERT_TRUE(runner->start({"tandreviel", "tandreviel"}));
        boxes = std::make_unique<platform::QtMessageService>();
        boxes->setBoxHook([this](QMessageBox& box) {
            said << box.text();
            const std::string name = shot + "-" + std::to_string(said.size()) + ".png";
            QTimer::singleShot(0, &box, [&box, name] {
                box.grab().save(QString::fromStdString((testsupport::artifactsDir() / name).string()));
                box.buttons().first()->click();
            });
        });
    }
    void TearDown() override
    {
        boxes.reset();
        if (runner)
            runner->finish();
    }
    CMainFrame& frame() { return *runner->frame(); }
};

}  // namespace

// The refusals of the Pop Up Parameters, Door Name, card text format, user editor, Card Data
// range and user floor dialogs. The door toolbar's empty name is refused in the dialog where
// its rules end the addition without a word, and the pop-up table's short layout name is said
// where its rules refuse it without a message.
TEST_F(Refusals, EachRefusalNamesItsFieldAndWhatItTakes_EmptyDoorNameAndShortLayoutNameNotAsWritten)
{
    // The user editor's tools: a pop-up menu under its Tools Box button.
    const auto tool = [this](const char* entry) {
        QWidget* editor = frame().editor(cmd::UserCard);
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(testsupport::choosePopup([editor] { click(editor, "1083"); }, QString::fromLatin1(entry)));
    };
    struct Case {
        const char* shot;
        std::function<void()> run;
        QStringList boxes;
    };
    const Case cases[] = {
        {"refusal-popup-node",
         [&] {
             // This dialog names its controls "c<id>".
             onNextModal([](QWidget* w) {
                 auto* list = child<QTreeWidget>(w, "c1416");
                 const int rows = list ? list->topLevelItemCount() : -1;
                 type(w, "c2148", "abc");
                 click(w, "c1407");
                 EXPECT_EQ(list ? list->topLevelItemCount() : -1, rows) << "a row was added";
                 // A layout name too short for a file.
                 type(w, "c2148", "1");
                 type(w, "c1422", "ab");
                 click(w, "c1407");
                 EXPECT_EQ(list ? list->topLevelItemCount() : -1, rows) << "a row was added";
                 click(w, "c2");
             });
             EXPECT_TRUE(testsupport::chooseMenu(&frame(), {"Monitor", "Pop Up Parameters"}));
         },
         {"Node: Please enter an integer between 0 and 255.",
          "Plane File: Please enter a name of 3 to 40 characters."}},
        {"refusal-door-name",
         [&] {
             EXPECT_TRUE(testsupport::chooseMenu(&frame(), {"Setup", "Door Name"}));
             QPointer<QWidget> editor = frame().editor(cmd::DoorName);
             ASSERT_TRUE(editor);
             onNextModal([](QWidget* w) {
                 type(w, "2139", "abc");
                 click(w, "1");
                 EXPECT_TRUE(w->isVisible());
                 type(w, "2139", "77");
                 type(w, "2133", "");
                 click(w, "1");
                 EXPECT_TRUE(w->isVisible());
                 click(w, "2");
             });
             click(editor, "1407");
             QMetaObject::invokeMethod(editor.data(), "reject");
             QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         },
         {"Door Number: Please enter an integer between 0 and 255.",
          "Door Name: Please enter a name of 1 to 20 characters."}},
        {"refusal-door-rename",
         [&] {
             // Renaming a listed door to nothing would delete its name: Delete's work, not a slip's.
             EXPECT_TRUE(testsupport::chooseMenu(&frame(), {"Setup", "Door Name"}));
             QPointer<QWidget> editor = frame().editor(cmd::DoorName);
             ASSERT_TRUE(editor);
             auto* list = child<QListWidget>(editor, "2134");
             ASSERT_NE(list, nullptr);
             ASSERT_GT(list->count(), 0);
             list->setCurrentRow(0);
             const QString entry = list->item(0)->text();
             const std::string stored = testsupport::readFile(site.data() / "Default.dor");
             onNextModal([](QWidget* w) {
                 type(w, "2133", "  ");
                 w->grab().save(
                     QString::fromStdString((testsupport::artifactsDir() / "refusal-door-rename.png").string()));
                 click(w, "1");
                 EXPECT_TRUE(w->isVisible());
                 click(w, "2");
             });
             click(editor, "2137");
             EXPECT_EQ(list->count() > 0 ? list->item(0)->text() : QString(), entry);
             EXPECT_EQ(testsupport::readFile(site.data() / "Default.dor"), stored) << "the door's name was saved";
             QMetaObject::invokeMethod(editor.data(), "reject");
             QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         },
         {"Door Name: Please enter a name of 1 to 20 characters."}},
        {"refusal-card-text-range",
         [&] {
             const int start = settings::kCardImportStart.get(), end = settings::kCardImportEnd.get();
             onNextModal([](QWidget* w) {
                 child<QSpinBox>(w, "2272")->setValue(300);
                 child<QSpinBox>(w, "2273")->setValue(120);
                 click(w, "1");
                 EXPECT_TRUE(w->isVisible());
                 click(w, "2");
             });
             EXPECT_TRUE(testsupport::chooseMenu(&frame(), {"Monitor", "Import/Export Format of Card"}));
             EXPECT_EQ(settings::kCardImportStart.get(), start);
             EXPECT_EQ(settings::kCardImportEnd.get(), end);
         },
         {"Address (end): Please enter an integer between 300 and 49999."}},
        {"refusal-user-pin",
         [&] {
             EXPECT_TRUE(testsupport::chooseMenu(&frame(), {"Setup", "User Card"}));
             QWidget* editor = frame().editor(cmd::UserCard);
             ASSERT_NE(editor, nullptr);
             type(editor, "1331", "abc");
             click(editor, "1304");
             type(editor, "1331", "1234");
         },
         {"Data can't be NULL or out of range\nPIN: Please enter an integer between 0 and 99999999."}},
        {"refusal-card-data-range",
         [&] {
             onNextModal([](QWidget* w) {
                 type(w, "1259", "200");
                 type(w, "1261", "100");
                 click(w, "1");  // no type chosen yet
                 click(w, "2114");
                 click(w, "1");
                 EXPECT_TRUE(w->isVisible());
                 click(w, "2");
             });
             tool("Read/Write to Cxx");
         },
         {"Data can't be NULL or out of range\nType: Please choose a type.",
          "Data can't be NULL or out of range\nEnd: Please enter an integer between 200 and 49999."}},
        {"refusal-floor-range",
         [&] {
             onNextModal([](QWidget* w) {
                 type(w, "2210", "ab");
                 click(w, "1679");
                 type(w, "2210", "40");
                 type(w, "2211", "30");
                 click(w, "1679");
                 // The demo chose no controller for any lift slot here.
                 type(w, "2211", "50");
                 click(w, "1679");
                 click(w, "2");
             });
             tool("User Access Floor Edit");
         },
         {"From: Please enter an integer between 0 and 99999.", "To: Please enter an integer between 40 and 99999.",
          "Lift: Please choose the controller of at least one lift slot."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        said.clear();
        shot = c.shot;
        c.run();
        pumpFor(50, true);
        EXPECT_EQ(said, c.boxes);
    }
}

// Escape while the zones go out waits: the window stays to show the download's end, and every
// zone reached the controller.
TEST_F(Refusals, TimeZoneDownloadKeepsItsWindowUntilTheLastFrame)
{
    EXPECT_TRUE(testsupport::chooseMenu(&frame(), {"Setup", "Time Zone"}));
    QPointer<QWidget> editor = frame().editor(cmd::TimeZone);
    ASSERT_TRUE(editor);
    shot = "refusal-time-zone";
    // Pressed while the frames go out: it waits in the queue until the download hands back.
    QCoreApplication::postEvent(editor, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(editor, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
    click(editor, "1333");
    pumpFor(200, true);
    ASSERT_TRUE(editor) << "the window went with the Escape pressed during its download";
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(frame().editor(cmd::TimeZone), editor.data());
    int zones = 0;
    for (const Json::Value& e : standin.log())
        zones += e["cmd"].asInt() == 0x2A && e["area"].asInt() == 0 && e["node"].asInt() == 1;
    EXPECT_EQ(zones, 64);
    EXPECT_TRUE(said.isEmpty()) << said.join(" | ").toStdString();
    editor->grab().save(QString::fromStdString((testsupport::artifactsDir() / "refusal-time-zone.png").string()));
    // Afterwards Escape closes it as ever.
    QTest::keyClick(editor.data(), Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pumpFor(50, true);
    EXPECT_FALSE(editor);
}
