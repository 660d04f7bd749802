#include "users/ui/UsersSubsystem.h"

#include "users/DepartmentStore.h"
#include "users/UserStore.h"
#include "users/ui/CCardEdit.h"
#include "users/ui/CardTextJobs.h"
#include "users/ui/DlgCardTextFormat.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"

void UsersSubsystem::provideServices(ServiceTable& services)
{
    services.provide<DepartmentLists>(&m_departments);
    services.provide<DepartmentDirectory>(&m_departmentNames);
    services.provide<NextUserPicker>(&m_listServices);
    services.provide<CardTextFormatDialog>(&m_listServices);
    services.provide<UserCardSelector>(&m_listServices);
    services.provide<CardRangeTransfers>(&m_rangeTransfers);
}

void UsersSubsystem::initStores(CClientApp& app)
{
    // The event list reads users through the application's store from now on.
    m_users = std::make_unique<StoreUserDirectory>(app);
    app.services().provide<UserDirectory>(m_users.get());
    // Before the storage mode is chosen: the files are brought to their current form whatever
    // the mode will be.
    UserStore users = UserStore::forApp(app);
    users.ConvertUserFile();
    UserRecord first;
    users.LoadUserRecord(0, first);
    app.addTrace(QStringLiteral("users:%1").arg(users.CountActiveUsers()));
    DepartmentStore::forApp(app).InitDepartments();
}

void UsersSubsystem::schema(CClientApp& app, SchemaFillers& f)
{
    f.ConvertUserFile = [&app] { UserStore::forApp(app).ConvertUserFile(); };
    f.SaveUserPicture = [&app] { UserStore::forApp(app).SaveUserPicture(); };
    f.InitDepartments = [&app] { DepartmentStore::forApp(app).InitDepartments(); };
}

void UsersSubsystem::loadData(CClientApp& app)
{
    m_listServices.attach(&app);
    m_rangeTransfers.attach(&app);
    DepartmentStore deps = DepartmentStore::forApp(app);
    deps.LoadDepartments(1, m_departments.first);
    deps.LoadDepartments(2, m_departments.second);
}

void UsersSubsystem::windows(std::vector<WindowEntry>& out)
{
    WindowEntry e;
    e.command = cmd::UserCard;
    e.kind = WindowEntry::Editor;
    e.closeMessage = MsgCardEditorClosed;
    e.make = [](CClientApp& app, QWidget* frame) -> QWidget* { return new CCardEdit(app, frame); };
    out.push_back(std::move(e));
    // The event list's "Import/Export Format of Card".
    WindowEntry format;
    format.command = DlgCardTextFormat::kTemplate;
    format.kind = WindowEntry::Dialog;
    format.make = [](CClientApp&, QWidget* frame) -> QWidget* {
        auto* main = qobject_cast<CMainFrame*>(frame);
        return new DlgCardTextFormat(frame, main ? main->worker() : nullptr);
    };
    out.push_back(std::move(format));
}

void UsersSubsystem::workerJobs(TransWorker::Hooks& hooks)
{
    if (CClientApp* app = CClientApp::instance())
        hooks.cards = std::make_shared<CardTextJobs>(*app);
}
