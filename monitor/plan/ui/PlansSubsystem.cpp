/*
 * Connects floor plans to the client: it owns the pop-up table and the list of plan windows,
 * offers both as services and registers how plans are opened and which commands act on them.
 * Opening runs from the registered template through openPlan, which builds the document first and
 * the view around it, and the finished view is then entered in m_windows. The commands find their
 * target through activePlanView at the moment they are run.
 */
#include "monitor/plan/ui/PlansSubsystem.h"

#include "monitor/plan/ui/CClientView.h"
#include "monitor/plan/ui/CDlgEditPic.h"
#include "monitor/plan/ui/CDlgPopTbl.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"
#include "core/OpenServer.h"
#include "core/SettingsKeys.h"
#include "core/ShowStates.h"
#include "core/ui/MdiPlacement.h"

#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Sound.h"

#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>

// The station's pop-up table is never written back when the client ends: the dialog edits a
// copy and merges its changes into the file when it closes, so this copy can only be older.
PlansSubsystem::~PlansSubsystem() = default;

void PlansSubsystem::attach(CClientApp& app, const ClientModes&) { m_windows.attach(&app); }

void PlansSubsystem::provideServices(CClientApp&, ServiceTable& services)
{
    // The services point at members of this object, so they are good for as long as it lives.
    services.provide<plan::CPopGraRec>(&m_table);
    services.provide<FloorPlanWindows>(&m_windows);
}

QString PlansSubsystem::popGraFolder(const CClientApp& app)
{
    const QString stored = settings::kPopGraFolder.get();
    if (!stored.isEmpty())
        return DataFolder::fromStored(stored);
    return DataFolder::join(app.dataFolder(), DataFolder::defaultPopGra());
}

plan::SymbolContext PlansSubsystem::symbolContext(CClientApp& app)
{
    // The link and the area table are looked up anew for each context, while notices and beeps go
    // out through callbacks to the platform layer.
    plan::SymbolContext c;
    c.link = app.services().get<CJsonClient>();
    c.table = app.services().get<AreaNodeTable>();
    c.serverFolder = DataFolder::serverFolder();
    c.login = ServerLogin();
    c.notice = [](const QString& text) { platform::AfxMessageBox(text, platform::MB_OK); };
    c.beep = [](uint32_t freq, uint32_t ms) { platform::Beep(freq, ms); };
    c.background = true;
    return c;
}

QWidget* PlansSubsystem::openPlan(CClientApp& app, const QString& path, bool live)
{
    // The unique_ptr owns the document until the view takes it over, so each early return below
    // frees it.
    auto doc = std::make_unique<CClientDoc>(app.dataFolder());
    // A plan popped up by an event asks nothing: the event list's tick must not wait for a
    // person.
    doc->askMissingPicture = !live;
    if (path.isEmpty()) {
        if (!doc->OnNewDocument())
            return nullptr;
        // The template picture a new plan is drawn on; without it the plan starts blank.
        doc->LoadBackground();
    } else if (!doc->OnOpenDocument(path)) {
        if (doc->openFailure() == CClientDoc::OpenFailure::Refused)
            return nullptr;  // told with its name already
        const QString shown = QDir::toNativeSeparators(doc->path());
        if (doc->openFailure() == CClientDoc::OpenFailure::File) {
            const QString text = QStringLiteral("Cannot open the floor plan %1 !").arg(shown);
            if (live)
                platform::logLine("plans", text);
            else
                platform::AfxMessageBox(text, platform::MB_OK | platform::MB_ICONWARNING);
        } else if (live) {
            platform::logLine("plans", QStringLiteral("the picture of the floor plan %1 does not open").arg(shown));
        }
        return nullptr;
    }
    auto* view = new CClientView(std::move(doc), symbolContext(app), popGraFolder(app));
    const QString folder = popGraFolder(app);
    // The folder is captured by value because the editor may be opened long after this function
    // has returned.
    view->runEditor = [view, folder](CClientDoc& d) {
        CDlgEditPic dlg(d, folder, view);
        dlg.exec();
    };
    // Asked again at each call, so a change of operator counts for a plan already open. The lambda
    // holds a reference to the application, which must outlive the view.
    view->mayEdit = [&app] { return mayEditPlans(app); };
    // Runs after both callbacks are set, so they are in place for whatever it starts.
    view->OnInitialUpdate();
    // The plan frame's show state and stored placement.
    new MdiPlacement(view,
                     {settings::kClientViewIcon, settings::kClientViewMax, settings::kClientViewLeft,
                      settings::kClientViewTop, settings::kClientViewRight, settings::kClientViewBottom},
                     ShowStates::instance().floorPlan);
    return view;
}

void PlansSubsystem::registerTemplates(CClientApp&, DocumentTemplates& templates)
{
    templates.floorPlan = [this](CClientApp& app, const QString& path) -> QWidget* {
        // openingLive() is true just while PlanWindows::open is on the stack, so a plan opened in
        // another way may still ask and show its messages.
        QWidget* w = openPlan(app, path, m_windows.openingLive());
        // A plan that did not open gives null here and is not listed.
        if (auto* v = qobject_cast<CClientView*>(w))
            m_windows.opened(v);
        return w;
    };
}

CClientView* PlansSubsystem::activePlanView(QWidget* frame)
{
    const auto* mdi = frame ? frame->findChild<QMdiArea*>() : nullptr;
    const QMdiSubWindow* sub = mdi ? mdi->activeSubWindow() : nullptr;
    return sub ? qobject_cast<CClientView*>(sub->widget()) : nullptr;
}

bool PlansSubsystem::mayEditPlans(const CClientApp& app)
{
    // An equal level is enough: with a required level of 3, an operator at 3 may edit and one at 2
    // may not.
    return app.operators().currentLevel() >= app.requiredLevels().cell(RequiredLevels::CardPop, 3);
}

void PlansSubsystem::windows(CClientApp&, std::vector<WindowEntry>& entries)
{
    WindowEntry e;
    e.command = cmd::PopUpParameters;
    e.kind = WindowEntry::Dialog;
    e.menu = MenuSlot::MonitorOptions;
    e.menuRank = 20;
    e.make = [this](CClientApp& app, QWidget* frame) -> QWidget* {
        // The level counts here when a plan view is active; with no plan active the dialog opens
        // without this check.
        if (activePlanView(frame) && !mayEditPlans(app))
            return nullptr;
        // The dialog gets m_table itself by reference, the same table the services hand out, so
        // its changes show there too.
        return new CDlgPopTbl(m_table, app.dataFolder(), frame);
    };
    entries.push_back(std::move(e));
    // The active plan view's own commands: they act on it and open no window of their own.
    WindowEntry edit;
    edit.command = plancmd::GraphicContents;
    edit.kind = WindowEntry::Dialog;
    edit.make = [](CClientApp& app, QWidget* frame) -> QWidget* {
        // The work is done inside make, and the null result tells the caller that there is no
        // window to show.
        if (CClientView* v = activePlanView(frame); v && mayEditPlans(app))
            v->OnGraphicContents();
        return nullptr;
    };
    entries.push_back(std::move(edit));
    WindowEntry scan;
    scan.command = plancmd::PopIOScan;
    scan.kind = WindowEntry::Dialog;
    scan.make = [](CClientApp&, QWidget* frame) -> QWidget* {
        // Skipped while the view's timer is already armed, so repeating the command does not start
        // a second scan.
        if (CClientView* v = activePlanView(frame); v && !v->timerArmed() && v->scanEnabled())
            v->OnPopIOScan();
        return nullptr;
    };
    entries.push_back(std::move(scan));
}

void PlansSubsystem::loadPopupTable(CClientApp& app)
{
    // encodeName turns the folder into the bytes the file system uses for names, which keeps
    // letters outside ASCII intact in the std::string.
    m_table.Load(QFile::encodeName(popGraFolder(app)).toStdString());
}
