/*
 * Connects the door-access features to the application: one store object is bound to the app and
 * then shared by the services, the schema fillers and the editor windows. Attaching has to come
 * first, since it sets the pointers and creates the object that the later steps hand out. The
 * windows are only described here, as entries whose factories build each widget on demand.
 */
#include "access/ui/AccessSubsystem.h"

#include "access/ui/CCardAnti.h"
#include "access/ui/CDlgRdrDDC.h"
#include "access/ui/CDlgUserFloor.h"
#include "access/ui/CDownload.h"
#include "access/ui/CEditDoorName.h"
#include "access/ui/CGroupEdit.h"
#include "access/ui/CHolidayEdit.h"
#include "access/ui/CTimeZoneEdit.h"
#include "access/ui/Dlg160EDDC.h"
#include "access/ui/DlgEditIOName.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"

#include <QStyle>

void AccessSubsystem::attach(CClientApp& app, const ClientModes&)
{
    m_store.bind(app);
    m_userFloor.app = &app;
    // Both helpers borrow the subsystem's own store, so they see the same data as the editors and
    // own nothing themselves.
    m_doorSets.store = m_groupNames.store = &m_store;
    m_userDoors = std::make_unique<AccessUserDoors>(app, m_store);
}

// Services are handed out as plain pointers to members, so the subsystem must outlive every user
// of the table.
void AccessSubsystem::provideServices(CClientApp&, ServiceTable& services)
{
    services.provide<AccessStore>(&m_store);
    services.provide<DoorDirectory>(&m_doors);
    services.provide<UserFloorEditor>(&m_userFloor);
    // The user editor reaches the door-group names and the per-user door window here.
    services.provide<UserDoorAccess>(m_userDoors.get());
    // One object answers for both the users' door sets and the door-group records, so it is
    // registered once under each interface.
    services.provide<UserDoorSets>(&m_doorSets);
    services.provide<DoorGroupRecords>(&m_doorSets);
    services.provide<DoorGroupNameList>(&m_groupNames);
}

QString AccessSubsystem::GroupNames::doorGroupName(int group)
{
    // Group 0 and anything from kNames upwards give an empty name, which also keeps the index
    // below inside the table.
    if (group < 1 || group >= DoorGroupNameTable::kNames)
        return {};
    // The table is reused for up to a second, so filling a list with many names costs one load.
    // The first call always loads, because the timer is not yet valid; a call 1000 ms later still
    // uses the cache, one at 1001 ms reloads.
    if (!loaded.isValid() || loaded.elapsed() > 1000) {
        // Starting from an empty table keeps names of the previous load from surviving in it.
        table = DoorGroupNameTable{};
        store->LoadDoorGroupNames(table);
        loaded.start();
    }
    return table.names[size_t(group)];
}

void AccessSubsystem::UserFloor::openUserFloor(QWidget* parent)
{
    // The pointer is set when the subsystem is attached; before that the request is silently
    // ignored.
    if (!app)
        return;
    CDlgUserFloor dialog(*app, parent);
    dialog.exec();
}

void AccessSubsystem::initStores(CClientApp& app)
{
    app.addTrace(QStringLiteral("access:stores"));
    m_store.InitDoorNameStore();
    m_store.InitAreaDoorGroupStore();
    m_store.InitDoorGroupSetStore();
    m_store.InitHolidayStore();
    m_store.InitDoorGroupNameStore();
    m_store.InitTimeZoneStore();
}

// Pairs each table name with the same initialiser that the store start-up runs, so one table can
// be filled on its own. The lambdas keep this, so the subsystem must still exist when they are
// called.
void AccessSubsystem::schema(CClientApp&, SchemaFillers& f)
{
    f.fill(QStringLiteral("Tbl_Holiday"), [this] { m_store.InitHolidayStore(); });
    f.fill(QStringLiteral("Tbl_DoorGroupName"), [this] { m_store.InitDoorGroupNameStore(); });
    f.fill(QStringLiteral("Tbl_TimeZone"), [this] { m_store.InitTimeZoneStore(); });
    f.fill(QStringLiteral("Tbl_AreaDoorName"), [this] { m_store.InitDoorNameStore(); });
    f.fill(QStringLiteral("Tbl_AreaDoorGroup"), [this] { m_store.InitAreaDoorGroupStore(); });
    f.fill(QStringLiteral("Tbl_DoorGroupSet"), [this] { m_store.InitDoorGroupSetStore(); });
}

void AccessSubsystem::loadData(CClientApp& app)
{
    m_store.LoadAllDoorNames();
    app.addTrace(QStringLiteral("access:door-names"));
}

void AccessSubsystem::windows(CClientApp&, std::vector<WindowEntry>& entries)
{
    // A local copy of the pointer lets the factories capture it by value; they run later, when
    // this function has already returned.
    AccessStore* store = &m_store;
    // The store editors close with the stores in the order 3, 6, 5, 2 among all editors; the
    // lists show door names and holidays, so they are recomputed when those editors close.
    entries.push_back(
        {.command = cmd::TimeZone,
         .make = [store](CClientApp& app, QWidget* frame) -> QWidget* { return new CTimeZoneEdit(app, *store, frame); },
         .title = 10291,
         .menu = MenuSlot::EditStores,
         .menuRank = 20,
         .toolBarRank = 20,
         .toolBarIcon = QStyle::SP_BrowserReload,
         .closeOrder = 3});
    // Pushed before the holiday editor although its rank is 40 against 30, so the list order is
    // not the rank order.
    entries.push_back(
        {.command = cmd::DoorGroup,
         .make = [store](CClientApp& app, QWidget* frame) -> QWidget* { return new CGroupEdit(app, *store, frame); },
         .title = 10294,
         .menu = MenuSlot::EditStores,
         .menuRank = 40,
         .toolBarRank = 40,
         .toolBarIcon = QStyle::SP_DirIcon,
         .closeOrder = 6});
    entries.push_back(
        {.command = cmd::Holidays,
         .make = [store](CClientApp& app, QWidget* frame) -> QWidget* { return new CHolidayEdit(app, *store, frame); },
         .title = 10293,
         .menu = MenuSlot::EditStores,
         .menuRank = 30,
         .toolBarRank = 30,
         .toolBarIcon = QStyle::SP_FileDialogInfoView,
         .closeOrder = 5,
         .refreshesDocumentsOnClose = true});
    // No toolbar fields are set, so this editor keeps the entry's defaults for them.
    entries.push_back(
        {.command = cmd::DoorName,
         .make = [store](CClientApp& app, QWidget* frame) -> QWidget* { return new CEditDoorName(app, *store, frame); },
         .title = 10289,
         .menu = MenuSlot::EditStores,
         .menuRank = 50,
         .closeOrder = 2,
         .refreshesDocumentsOnClose = true});
    entries.push_back({.command = cmd::AntiPassMap,
                       .kind = WindowEntry::Dialog,
                       .make = [](CClientApp& app, QWidget* frame) -> QWidget* { return new CCardAnti(app, frame); },
                       .menu = MenuSlot::EditStores,
                       .menuRank = 70});
    // Unlike the other dialogs, this one refreshes the documents on closing, and its factory
    // passes the store but not the app.
    entries.push_back(
        {.command = cmd::IoName,
         .kind = WindowEntry::Dialog,
         .make = [store](CClientApp&, QWidget* frame) -> QWidget* { return new DlgEditIOName(*store, frame); },
         .menu = MenuSlot::EditDevices,
         .menuRank = 10,
         .refreshesDocumentsOnClose = true});
    entries.push_back({.command = cmd::ControlLabel,
                       .kind = WindowEntry::Dialog,
                       .make = [](CClientApp& app, QWidget* frame) -> QWidget* { return new Dlg160EDDC(app, frame); },
                       .menu = MenuSlot::EditDevices,
                       .menuRank = 20});
    // Rank 50 puts it after the three editors with toolbar ranks 20, 30 and 40.
    entries.push_back(
        {.command = cmd::Download,
         .kind = WindowEntry::Dialog,
         .make = [store](CClientApp& app, QWidget* frame) -> QWidget* { return new CDownload(app, *store, frame); },
         .menu = MenuSlot::EditDownload,
         .menuRank = 10,
         .toolBarRank = 50,
         .toolBarIcon = QStyle::SP_ArrowDown});
    entries.push_back({.command = cmd::ReaderStatus,
                       .kind = WindowEntry::Dialog,
                       .make = [](CClientApp& app, QWidget* frame) -> QWidget* { return new CDlgRdrDDC(app, frame); },
                       .menu = MenuSlot::MonitorWindows,
                       .menuRank = 30});
}
