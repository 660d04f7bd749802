// The event window's show state and stored placement.
#include "tests/monitor/MonitorTestSupport.h"

#include "monitor/ui/CMsgFrame.h"

#include "core/ShowStates.h"

#include <QMdiArea>
#include <QMdiSubWindow>

using namespace monitortest;

namespace {

QMdiSubWindow* openFrame(QMdiArea& area, const Site& site, MemoryUserDirectory& users)
{
    CMsgDoc::Env de;
    de.dataFolder = de.serverFolder = site.folder();
    de.userCapacity = 10;
    de.users = &users;
    auto doc = std::make_unique<CMsgDoc>(de, 0);
    EXPECT_TRUE(doc->OnOpenDocument(site.folder() + "20260302.msg"));
    MonitorEnv env;
    env.store.serverFolder = site.folder();
    auto* frame = new CMsgFrame(env, std::move(doc));
    QMdiSubWindow* sub = area.addSubWindow(frame);
    sub->show();
    frame->ActivateFrame(-1);
    QApplication::processEvents();
    return sub;
}

}  // namespace

TEST(CMsgFrame, ShowStateAndPlacement)
{
    Site site;
    MemoryUserDirectory users;
    auto& r = platform::Registry::instance();
    ShowStates::instance() = ShowStates{};
    QMdiArea area;
    area.resize(1000, 700);
    area.show();

    // A first start opens event windows maximised; one never shown normal stores nothing.
    QMdiSubWindow* first = openFrame(area, site, users);
    EXPECT_TRUE(first->isMaximized());
    EXPECT_EQ("TRANSACTION RECORDS2026/03/02", first->windowTitle().toStdString());
    first->close();
    QApplication::processEvents();
    EXPECT_FALSE(r.contains("Settings", "MsgViewLeft"));

    // A run that read ShowMsg 1 opens them normal: the stored rectangle's defaults, kept when
    // the window closes.
    ShowStates::instance().events = ShowStates::instance().storedEvents = CMsgFrame::ShowNormal;
    QMdiSubWindow* normal = openFrame(area, site, users);
    EXPECT_FALSE(normal->isMaximized());
    EXPECT_EQ(QRect(50, 100, 350, 100), normal->geometry());
    normal->setGeometry(60, 110, 400, 300);
    QApplication::processEvents();
    normal->close();
    QApplication::processEvents();
    EXPECT_EQ(60u, r.getInt("Settings", "MsgViewLeft").value_or(0));
    EXPECT_EQ(410u, r.getInt("Settings", "MsgViewBottom").value_or(0));
    EXPECT_EQ(0u, r.getInt("Settings", "MsgViewMax").value_or(9));

    // Maximising one makes the later ones open maximised, and the state is kept at exit.
    QMdiSubWindow* again = openFrame(area, site, users);
    EXPECT_EQ(QRect(60, 110, 400, 300), again->geometry());
    again->showMaximized();
    QApplication::processEvents();
    EXPECT_EQ(CMsgFrame::ShowMaximized, CMsgFrame::showState());
    ShowStates::instance().save();
    EXPECT_EQ(3u, r.getInt("Settings", "ShowMsg").value_or(0));
    ShowStates::instance() = ShowStates{};
}
