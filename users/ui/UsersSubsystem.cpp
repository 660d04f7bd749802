/*
 * Connects the users code to the client: it supplies the services, prepares the stores, names the
 * table fillers, lists the windows and installs the card text jobs. attach has to run before
 * provideServices, because it creates the user directory whose pointer is handed out there. The
 * services are given as plain pointers to members, so the subsystem must outlive those who use
 * them.
 */
#include "users/ui/UsersSubsystem.h"

#include "users/DepartmentStore.h"
#include "users/UserStore.h"
#include "users/ui/CCardEdit.h"
#include "users/ui/CardTextJobs.h"
#include "users/ui/DlgCardTextFormat.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"

#include <QStyle>

void UsersSubsystem::attach(CClientApp& app, const ClientModes&)
{
    m_listServices.attach(&app);
    m_rangeTransfers.attach(&app);
    // The event list reads users through the application's store.
    m_users = std::make_unique<StoreUserDirectory>(app);
}

void UsersSubsystem::provideServices(CClientApp&, ServiceTable& services)
{
    services.provide<UserDirectory>(m_users.get());
    services.provide<DepartmentLists>(&m_departments);
    services.provide<DepartmentDirectory>(&m_departmentNames);
    services.provide<NextUserPicker>(&m_listServices);
    services.provide<CardTextFormatDialog>(&m_listServices);
    services.provide<UserCardSelector>(&m_listServices);
    services.provide<CardRangeTransfers>(&m_rangeTransfers);
}

void UsersSubsystem::initStores(CClientApp& app)
{
    // Before the storage mode is chosen: the files are brought to their current form whatever
    // the mode will be.
    UserStore users = UserStore::forApp(app);
    // Converted first, so that the load and the count below work on the converted file.
    users.ConvertUserFile();
    UserRecord first;
    users.LoadUserRecord(0, first);
    app.addTrace(QStringLiteral("users:%1").arg(users.CountActiveUsers()));
    DepartmentStore::forApp(app).InitDepartments();
}

void UsersSubsystem::schema(CClientApp& app, SchemaFillers& f)
{
    // The fillers keep a reference to app and open their store only when called, so app must still
    // exist at that time.
    f.fill(QStringLiteral("Tbl_Department"), [&app] { DepartmentStore::forApp(app).InitDepartments(); });
    f.fill(QStringLiteral("Tbl_users_picture"), [&app] { UserStore::forApp(app).SaveUserPicture(); });
    f.fill(QStringLiteral("Tbl_users_profile"), [&app] { UserStore::forApp(app).ConvertUserFile(); });
}

void UsersSubsystem::loadData(CClientApp& app)
{
    DepartmentStore deps = DepartmentStore::forApp(app);
    // The lists are filled in place: the service pointer given out earlier and m_departmentNames,
    // which was built over m_departments, refer to this same object.
    deps.LoadDepartments(1, m_departments.first);
    deps.LoadDepartments(2, m_departments.second);
}

void UsersSubsystem::windows(CClientApp&, std::vector<WindowEntry>& out)
{
    WindowEntry e;
    e.command = cmd::UserCard;
    e.kind = WindowEntry::Editor;
    e.title = 10290;
    e.menu = MenuSlot::EditStores;
    e.menuRank = 10;
    e.toolBarRank = 10;
    e.toolBarIcon = QStyle::SP_FileDialogDetailedView;
    e.closeOrder = 1;
    // The lists show the users' names: they are recomputed when the editor closes.
    e.refreshesDocumentsOnClose = true;
    // The entry holds a function and not a widget; each call makes a new editor.
    e.make = [](CClientApp& app, QWidget* frame) -> QWidget* { return new CCardEdit(app, frame); };
    out.push_back(std::move(e));
    // The event list's "Import/Export Format of Card".
    WindowEntry format;
    format.command = DlgCardTextFormat::kTemplate;
    format.kind = WindowEntry::Dialog;
    format.make = [](CClientApp&, QWidget* frame) -> QWidget* {
        // A frame of another class leaves main null, and the dialog then gets no worker.
        auto* main = qobject_cast<CMainFrame*>(frame);
        return new DlgCardTextFormat(frame, main ? main->worker() : nullptr);
    };
    out.push_back(std::move(format));
}

void UsersSubsystem::workerJobs(CClientApp& app, TransWorker::Hooks& hooks)
{
    // Ownership is shared, so the jobs live as long as some copy of the hooks holds them.
    hooks.cards = std::make_shared<CardTextJobs>(app);
}
