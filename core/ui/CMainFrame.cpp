#include "core/ui/CMainFrame.h"
#include "core/CoreState.h"

#include "core/AppCommands.h"
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/ControllerPolling.h"
#include "core/DataFolder.h"
#include "core/MainTimer.h"
#include "core/TransWorker.h"
#include "core/ui/CAboutDlg.h"
#include "core/ui/CAccess.h"
#include "core/ui/CDlgBackup.h"
#include "core/ui/CLogin.h"
#include "core/ui/CPassword.h"
#include "core/ui/CProject.h"
#include "core/ui/CSystemPara.h"
#include "core/ui/CXTTrayIconEx.h"
#include "core/ui/CommandTarget.h"
#include "core/ui/PlanWindowProperty.h"
#include "widgets/COXTabClientWnd.h"

#include "core/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "platform/gui/GuiResources.h"
#include "platform/gui/QtMessageService.h"
#include "res/Resources.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <utility>

namespace {

constexpr uint32_t kMenu = 128;
constexpr uint32_t kTrayMenu = 1708;
constexpr uint32_t kSeparator = 0;

// A place in the skeleton where the subsystems' window commands of one group stand.
constexpr uint32_t kSlotMark = 0xFFFF0000u;
constexpr uint32_t slot(MenuSlot s) { return kSlotMark | uint32_t(s); }

// The menu skeleton: the popups, the core's own commands and those of the current child window
// (which the resources and the language libraries fix), the separators, and the slots where the
// subsystems' window commands go.
struct MenuDef {
    uint32_t popupId;
    std::vector<uint32_t> items;
};

const std::vector<MenuDef>& menuDefs()
{
    static const std::vector<MenuDef> defs = {
        {1,
         {cmd::NewGraphic, cmd::OpenGraphic, cmd::FileSave, cmd::FileSaveAs, kSeparator, cmd::Print, cmd::PrintDirect,
          cmd::PrintPreview, kSeparator, cmd::ProjectFile, cmd::Backup, kSeparator, cmd::Login, cmd::Password,
          cmd::AccessLevel, kSeparator, cmd::Exit}},
        {2,
         {slot(MenuSlot::EditStores), kSeparator, slot(MenuSlot::EditDevices), kSeparator,
          slot(MenuSlot::EditDownload)}},
        {3,
         {cmd::Transactions,
          cmd::MultiDayView,
          cmd::UserStatus,
          kSeparator,
          slot(MenuSlot::MonitorOptions),
          cmd::GraphicContents,
          cmd::PopIOScan,
          cmd::ClearAllIOs,
          slot(MenuSlot::MonitorWindows),
          kSeparator,
          cmd::ListFont,
          cmd::PreviousDay,
          cmd::NextDay,
          cmd::ReloadDaily,
          cmd::SystemParameter,
          cmd::MonitorFormat,
          cmd::CardTextFormat,
          cmd::AccessReport,
          cmd::AttendanceExportFormat,
          cmd::SaveToText,
          cmd::FilesToText}},
        {4,
         {cmd::DailyReport, cmd::MonthReport, cmd::SumReport, cmd::InsuranceReport, cmd::RecordSearch, kSeparator,
          slot(MenuSlot::ReportWindows)}},
        {5, {cmd::StartPolling, cmd::PausePolling}},
        {6, {cmd::About}},
    };
    return defs;
}

// The standard tool bar: the window commands that ask for a place there stand in the slot.
constexpr uint32_t kToolBarSlot = kSlotMark;
const uint32_t kToolBar[] = {cmd::NewGraphic, cmd::OpenGraphic,  kSeparator,       kToolBarSlot,
                             kSeparator,      cmd::Transactions, cmd::DailyReport, cmd::MonthReport,
                             kSeparator,      cmd::Login,        cmd::About};

// The window entries of a menu slot (of the tool bar with MenuSlot::None), in their order.
std::vector<const WindowEntry*> slotted(const std::vector<WindowEntry>& entries, MenuSlot s, bool toolBar)
{
    std::vector<const WindowEntry*> out;
    for (const WindowEntry& e : entries)
        if (toolBar ? e.toolBarRank > 0 : e.menu == s)
            out.push_back(&e);
    std::stable_sort(out.begin(), out.end(), [toolBar](const WindowEntry* a, const WindowEntry* b) {
        return toolBar ? a->toolBarRank < b->toolBarRank : a->menuRank < b->menuRank;
    });
    return out;
}

// A child window of the event-list kind: the file it shows and its view mode.
constexpr const char* kPathProperty = "dorielPath";
constexpr const char* kModeProperty = "dorielViewMode";
// A child window of the floor-plan kind: its plan file (empty for a new plan).
constexpr const char* kPlanProperty = kFloorPlanPathProperty;

}  // namespace

// The frame's child windows as the application's commands see them.
class CMainFrame::Documents : public DocumentWindows {
public:
    explicit Documents(CMainFrame& f) : m_frame(f) {}
    std::vector<Entry> documents() override
    {
        std::vector<Entry> out;
        m_subs.clear();
        if (!m_frame.m_mdi)
            return out;
        for (QMdiSubWindow* w : m_frame.m_mdi->subWindowList()) {
            if (w->property(kPathProperty).isValid())
                out.push_back(
                    {Kind::EventList, w->property(kPathProperty).toString(), w->property(kModeProperty).toInt()});
            else if (w->property(kPlanProperty).isValid())
                out.push_back({Kind::FloorPlan, w->property(kPlanProperty).toString(), 0});
            else
                continue;
            m_subs.push_back(w);
        }
        return out;
    }
    void activate(size_t i) override
    {
        if (i < m_subs.size() && m_subs[i])
            m_frame.m_mdi->setActiveSubWindow(m_subs[i]);
    }
    void close(size_t i) override
    {
        if (i < m_subs.size() && m_subs[i])
            m_subs[i]->close();
    }
    void openEvent(const QString& path, int viewMode) override { m_frame.openEventWindow(path, viewMode); }
    void openPlan(const QString& path) override { m_frame.openFloorPlanWindow(path); }

private:
    CMainFrame& m_frame;
    std::vector<QPointer<QMdiSubWindow>> m_subs;
};

void CMainFrame::onStartPolling()
{
    if (!m_pollingOps) {
        platform::logLine("frame", QStringLiteral("no server link to poll through"));
        return;
    }
    const PollingLinkOps ops = m_pollingOps(m_app, this);
    StartControllerPolling(m_app, ops);
}

CMainFrame::CMainFrame(CClientApp& app) : m_app(app)
{
    ProgramFlags::instance().load();
    for (const auto& sub : m_app.subsystems())
        sub->windows(m_app, m_windowList);
    // Two entries of one command, or two editors closing at one rank, are a fault of the build.
    if (const QStringList conflicts = windowEntryConflicts(m_windowList); !conflicts.isEmpty())
        qFatal("window entries collide: %s", qPrintable(conflicts.join(QStringLiteral("; "))));
    int nextCloseMessage = MsgFirstWindowClosed;
    for (const WindowEntry& e : m_windowList) {
        m_entries.insert(e.command, e);
        if (e.kind == WindowEntry::Editor)
            m_closeMessages.insert(nextCloseMessage++, e.command);
    }
    for (const auto& sub : m_app.subsystems())
        sub->commandHooks(m_app, m_hooks);
    m_documents = std::make_unique<Documents>(*this);
    m_commands = std::make_unique<AppCommands>(m_app, *m_documents, [this](const FileQuestion& q) {
        return platform::ChooserService::current().openFile(
            this, QString(), DataFolder::join(q.startFolder, q.fileName), AppCommands::chooserFilter(q.filter));
    });
    for (const auto& [command, step] : m_hooks.steps)
        m_commands->setStep(command, [this, step = step] { step(m_app, this); });
    setObjectName(QStringLiteral("128"));
    setAttribute(Qt::WA_DeleteOnClose, false);
}

CMainFrame::~CMainFrame()
{
    // The modeless editors are windows of their own, without a parent: they go with the frame
    // that opened them (they refer to its client), not later with the process.
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        if (it->kind == WindowEntry::Editor)
            if (QWidget* w = editor(it.key())) {
                m_app.windows().remove(cmd::windowRole(it.key()), w);
                delete w;
            }
    // The child area outlives this object's own part while QWidget tears it down.
    if (m_mdi)
        m_mdi->disconnect(this);
    if (m_tabs)
        m_tabs->Detach();
    if (m_secondTimer)
        m_secondTimer->stop();
    if (m_worker)
        m_worker->Stop();
}

bool CMainFrame::create()
{
    setWindowTitle(res::str(57344).isEmpty() ? QStringLiteral("DorielClient") : res::str(57344));
    const QPixmap icon = platform::iconPixmap(1722);
    setWindowIcon(icon.isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : QIcon(icon));
    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName(QStringLiteral("MDIClient"));
    setCentralWidget(m_mdi);
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] { updateCommands(); });

    buildStatusBar();
    buildMenus();
    buildToolBar();

    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QString::number(kTrayMenu));
    for (uint32_t id : {cmd::About, cmd::Run, cmd::Exit}) {
        QAction* a = m_trayMenu->addAction(res::menuText(kTrayMenu, id));
        a->setObjectName(QString::number(id));
        connect(a, &QAction::triggered, this, [this, id] { runCommand(id); });
        if (id == cmd::Run) {
            QFont f = a->font();
            f.setBold(true);
            a->setFont(f);
        }
    }
    m_tray = new CXTTrayIconEx(this);
    m_tray->create(m_trayMenu);
    // Queued: the log-in that "Run" may ask runs after the tray's own click handling.
    connect(
        m_tray, &CXTTrayIconEx::runRequested, this, [this] { runCommand(cmd::Run); }, Qt::QueuedConnection);

    m_timer = std::make_unique<MainTimer>();
    m_secondTimer = new QTimer(this);
    m_secondTimer->setInterval(1000);
    connect(m_secondTimer, &QTimer::timeout, this, &CMainFrame::tick);
    m_secondTimer->start();

    // Tabs over the child windows.
    m_tabs = std::make_unique<COXTabClientWnd>();
    if (!m_tabs->Attach(this))
        return false;
    m_mdi->setTabsClosable(true);
    m_mdi->setTabsMovable(true);

    ReadColorDepth();

    TransWorker::Hooks hooks;
    // Whatever a pass would ask goes to the log: nobody waits at the worker.
    for (const auto& sub : m_app.subsystems())
        sub->workerJobs(m_app, hooks);
    hooks.onThreadStart = [] { platform::setThreadUnattended(true); };
    m_worker = std::make_unique<TransWorker>(std::move(hooks));
    m_worker->Start();
    updateCommands();
    return true;
}

void CMainFrame::buildStatusBar()
{
    QStatusBar* sb = statusBar();
    sb->setObjectName(QString::number(0xE801));
    auto pane = [sb](const QString& id, const QString& text) {
        auto* l = new QLabel(text, sb);
        l->setObjectName(id);
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        sb->addPermanentWidget(l);
        return l;
    };
    pane(QStringLiteral("caps"), QStringLiteral("CAP"));
    pane(QStringLiteral("num"), QStringLiteral("NUM"));
    m_clock = pane(QStringLiteral("33043"), QStringLiteral("00:00:00"));
    sb->showMessage(res::str(57344));
    tick();
}

QAction* CMainFrame::addCommand(QMenu* menu, uint32_t id)
{
    QAction* a = m_actions.value(id);
    if (!a) {
        const auto entry = m_entries.constFind(id);
        const bool hasEntry = entry != m_entries.constEnd();
        QString text = res::menuText(kMenu, id);
        if (text.isNull() && hasEntry)
            text = entry->text;
        QString shortcut;
        if (int tab = text.indexOf(QLatin1Char('\t')); tab >= 0) {
            shortcut = text.mid(tab + 1);
            text = text.left(tab);
        }
        a = new QAction(text, this);
        a->setObjectName(QString::number(id));
        QList<QKeySequence> keys;
        if (!shortcut.isEmpty())
            keys << QKeySequence(shortcut);
        if (hasEntry && !entry->accelerator.isEmpty())
            keys << QKeySequence(entry->accelerator);
        if (!keys.isEmpty())
            a->setShortcuts(keys);
        connect(a, &QAction::triggered, this, [this, id] { runCommand(id); });
        m_actions.insert(id, a);
    }
    menu->addAction(a);
    return a;
}

void CMainFrame::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("Menu Bar"));
    for (const MenuDef& d : menuDefs()) {
        QMenu* m = bar->addMenu(res::menuText(kMenu, d.popupId));
        m->setObjectName(QStringLiteral("popup%1").arg(d.popupId));
        for (uint32_t id : d.items) {
            if (id == kSeparator)
                m->addSeparator();
            else if ((id & kSlotMark) == kSlotMark)
                for (const WindowEntry* e : slotted(m_windowList, MenuSlot(id & ~kSlotMark), false))
                    addCommand(m, e->command);
            else
                addCommand(m, id);
        }
        connect(m, &QMenu::aboutToShow, this, &CMainFrame::updateCommands);
    }
}

void CMainFrame::buildToolBar()
{
    QToolBar* tb = addToolBar(QStringLiteral("Standard"));
    tb->setObjectName(QStringLiteral("Standard"));
    tb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QStyle* s = style();
    const QHash<uint32_t, QStyle::StandardPixmap> icons = {
        {cmd::NewGraphic, QStyle::SP_FileIcon},
        {cmd::OpenGraphic, QStyle::SP_DialogOpenButton},
        {cmd::Transactions, QStyle::SP_FileDialogListView},
        {cmd::DailyReport, QStyle::SP_FileDialogContentsView},
        {cmd::MonthReport, QStyle::SP_DriveFDIcon},
        {cmd::Login, QStyle::SP_DialogYesButton},
        {cmd::About, QStyle::SP_MessageBoxInformation},
    };
    tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const auto add = [&](uint32_t id, QStyle::StandardPixmap icon) {
        if (QAction* a = m_actions.value(id)) {
            a->setIcon(s->standardIcon(icon));
            tb->addAction(a);
        }
    };
    for (uint32_t id : kToolBar) {
        if (id == kSeparator)
            tb->addSeparator();
        else if (id == kToolBarSlot)
            for (const WindowEntry* e : slotted(m_windowList, MenuSlot::None, true))
                add(e->command, QStyle::StandardPixmap(e->toolBarIcon));
        else
            add(id, icons.value(id, QStyle::SP_FileIcon));
    }
}

CommandTarget* CMainFrame::currentTarget() const
{
    QMdiSubWindow* sub = m_mdi ? m_mdi->currentSubWindow() : nullptr;
    if (!sub || !sub->widget())
        return nullptr;
    if (auto* t = dynamic_cast<CommandTarget*>(sub->widget()))
        return t;
    for (QWidget* w : sub->widget()->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<CommandTarget*>(w))
            return t;
    return nullptr;
}

bool CMainFrame::commandEnabled(uint32_t id) const
{
    if (m_locked && id != cmd::Exit && id != cmd::Run && id != cmd::About && id != cmd::Login)
        return false;
    CommandTarget* t = currentTarget();
    if (t)
        if (const std::optional<bool> v = t->commandEnabled(id))
            return *v;
    if (cmd::childCommand(id))
        return false;
    return commandAllowed(id);
}

bool CMainFrame::commandAllowed(uint32_t id) const
{
    const cmd::Context ctx{m_app.operators(), m_app.requiredLevels(), m_app.modes().SqlDatabaseMode != 0};
    if (const auto it = m_entries.constFind(id); it != m_entries.constEnd() && it->rule)
        return cmd::isEnabled(*it->rule, ctx);
    return cmd::isEnabled(id, ctx);
}

int CMainFrame::closeMessage(uint32_t command) const { return m_closeMessages.key(command, 0); }

void CMainFrame::updateCommands()
{
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it)
        it.value()->setEnabled(commandEnabled(it.key()));
    if (m_trayMenu)
        for (QAction* a : m_trayMenu->actions())
            a->setEnabled(commandAllowed(a->objectName().toUInt()));
}

void CMainFrame::runCommand(uint32_t id)
{
    if (!commandEnabled(id))
        return;
    // The current list answers its own commands first.
    if (CommandTarget* t = currentTarget(); t && t->handleCommand(id)) {
        emit commandRun(id);
        updateCommands();
        return;
    }
    onCommand(id);
    emit commandRun(id);
    updateCommands();
}

QWidget* CMainFrame::editor(uint32_t commandId) const
{
    return m_app.windows().find<QWidget>(cmd::windowRole(commandId));
}

bool CMainFrame::openWindow(uint32_t id)
{
    const auto it = m_entries.constFind(id);
    if (it == m_entries.constEnd())
        return false;
    if (it->available && !it->available())
        return true;
    if (QWidget* w = editor(id)) {
        w->showNormal();
        w->raise();
        w->activateWindow();
        return true;
    }
    if (!it->make)
        return true;
    QWidget* w = it->make(m_app, this);
    if (!w)
        return true;
    if (auto* d = qobject_cast<QDialog*>(w); d && it->kind == WindowEntry::Dialog) {
        const bool refresh = it->refreshesDocumentsOnClose;
        d->exec();
        delete d;
        if (refresh)
            refreshDocuments();
        return true;
    }
    // A modeless window: kept by its role until it closes.
    if (it->title)
        w->setWindowTitle(res::str(it->title));
    m_app.windows().add(cmd::windowRole(id), w);
    w->show();
    return true;
}

void CMainFrame::closeWindow(QWidget* w)
{
    w->hide();
    w->deleteLater();
}

void CMainFrame::onCommand(uint32_t id)
{
    if (openWindow(id))
        return;
    if (m_commands->run(id))
        return;
    switch (id) {
    case cmd::About: {
        CAboutDlg dlg(m_app.modes().SqlDatabaseMode != 0, this);
        dlg.exec();
        return;
    }
    case cmd::ProjectFile: {
        CProject dlg(
            m_app, [this] { closeStoreEditors(); }, this);
        dlg.exec();
        return;
    }
    case cmd::Backup: {
        // The windows hold stores open while the files are copied: they close before the
        // dialog opens and come back (with what a restore brought) when it has closed. A changed
        // plan is asked about first; Cancel there leaves the windows open and copies nothing.
        std::optional<ClosedWindows> closed = closeEditorsAndDocuments();
        if (!closed)
            return;
        {
            const int count = int(closed->editors.size() + closed->documents.size());
            CDlgBackup dlg(
                m_app, [count] { return count; }, this);
            dlg.exec();
        }
        reopenWindows(*closed);
        return;
    }
    case cmd::Password: onPassword(); return;
    case cmd::AccessLevel: onAccessLevel(); return;
    case cmd::Login: onLoginCommand(); return;
    case cmd::SystemParameter: {
        CSystemPara dlg(m_app, this);
        dlg.exec();
        return;
    }
    case cmd::StartPolling: onStartPolling(); return;
    case cmd::PausePolling:
        // The controllers are polled by the communication server, not by the client: the
        // command changes nothing here, and says so.
        platform::AfxMessageBox(
            QStringLiteral("The controllers are polled by DorielServer (%1, port %2), not by this client: nothing was "
                           "paused here. Pause the polling on DorielServer itself.")
                .arg(coreState(m_app).serverIp, coreState(m_app).serverPort),
            platform::MB_ICONINFORMATION);
        return;
    case cmd::Run: comeForward(); return;
    case cmd::Exit:
        if (!plansClosed())
            return;
        // The program ends with its main window, hidden or minimised as it may be (a
        // pop-up still standing does not keep it running).
        if (close())
            QCoreApplication::quit();
        return;
    default: break;
    }
    platform::logLine("frame", QStringLiteral("command %1 is not part of this build yet").arg(id));
}

void CMainFrame::postFrameMessage(int message, QWidget* sender, int)
{
    if (message == MsgAlertPopup) {
        if (m_tray)
            m_tray->showAlertPopup(m_infoTitle, m_infoText, m_infoSound);
        return;
    }
    const uint32_t id = m_closeMessages.value(message);
    if (!id)
        return;
    // The message acts on the window that sent it; the registry forgets the role only when
    // it is that window, so a late message never destroys a newer editor.
    QWidget* target = sender ? sender : editor(id);
    if (!target)
        return;
    m_app.windows().remove(cmd::windowRole(id), target);
    closeWindow(target);
    if (m_entries.value(id).refreshesDocumentsOnClose)
        refreshDocuments();
}

void CMainFrame::refreshDocuments()
{
    // What the documents are computed from may have changed.
    if (!m_mdi)
        return;
    for (QMdiSubWindow* sub : m_mdi->subWindowList()) {
        if (!sub->widget())
            continue;
        QList<QWidget*> widgets = sub->widget()->findChildren<QWidget*>();
        widgets.prepend(sub->widget());
        for (QWidget* w : widgets)
            if (auto* t = dynamic_cast<CommandTarget*>(w))
                t->updateDocument();
    }
}

void CMainFrame::showDone(const QString& text)
{
    platform::logLine("frame", text);
    if (!qApp)
        return;
    // The window thread shows it; a worker's text waits there for the event loop.
    QMetaObject::invokeMethod(qApp, [text] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* frame = qobject_cast<CMainFrame*>(w))
                frame->statusBar()->showMessage(text);
    });
}

void CMainFrame::SetInfoStrings(const QString& title, const QString& text, const QString& sound)
{
    m_infoTitle = title;
    m_infoText = text;
    m_infoSound = sound;
}

bool CMainFrame::loginPrompt()
{
    if (m_loginPrompt)
        return m_loginPrompt(*this);
    CLogin dlg(m_app.operators(), this);
    return dlg.exec() == QDialog::Accepted;
}

void CMainFrame::onMinimized()
{
    OperatorTable& ops = m_app.operators();
    // An operator who came in through the "Login" command holds the current entry without
    // the logged-in flag; leaving still closes that log-in with its own record.
    if (ops.current() > 0 || ops.loggedIn()) {
        ops.WriteOperatorRecord(OperatorTable::ActionLogout);
        ops.setCurrent(0);
        m_loggedOutByMinimise = true;
    }
    ops.setLoggedIn(false);
    m_minimized = true;
    hideWindowsForLogout();
    setLocked(loginNeeded());
}

void CMainFrame::hideWindowsForLogout()
{
    // Nothing the operator left open may be seen by whoever restores the window: modal
    // dialogs are cancelled (nothing they hold is written), modeless windows wait hidden
    // for the next log-in.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this || !w->isVisible())
            continue;
        // The tray icon's own window stays: it is the way back.
        if (w->inherits("QSystemTrayIconSys") || w->objectName() == QLatin1String("QSystemTrayIconSys"))
            continue;
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isModal()) {
            d->reject();
            d->hide();
            continue;
        }
        if (w->isWindow() && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup) {
            m_hiddenAtLogout.append(w);
            w->hide();
        }
    }
}

void CMainFrame::restoreWindowsAfterLogin()
{
    // A window comes back only when the operator now logged in may use its command; the
    // others close as their own close button would.
    const auto open = m_app.windows().all();
    for (const QPointer<QWidget>& w : std::exchange(m_hiddenAtLogout, {})) {
        if (!w)
            continue;
        uint32_t command = 0;
        for (const auto& [role, window] : open)
            if (window == w.data())
                command = role.section(QLatin1Char('/'), 1).toUInt();
        if (command && !commandAllowed(command)) {
            m_app.windows().remove(cmd::windowRole(command), w.data());
            closeWindow(w.data());
            continue;
        }
        w->show();
    }
}

bool CMainFrame::loginNeeded() const
{
    const OperatorTable& ops = m_app.operators();
    if (ops.name(0).startsWith(QStringLiteral("NoLogin")))
        return false;
    return m_minimized || !ops.loggedIn();
}

void CMainFrame::setLocked(bool locked)
{
    m_locked = locked;
    if (m_mdi)
        m_mdi->setVisible(!locked);
    updateCommands();
}

bool CMainFrame::logIn()
{
    OperatorTable& ops = m_app.operators();
    m_inLogin = true;
    bool ok = false;
    // The command line serves the first log-in only; after a log-out by minimising the
    // operator is asked again.
    const QString name = std::exchange(coreState(m_app).commandLineName, QString());
    const QString password = std::exchange(coreState(m_app).commandLinePassword, QString());
    if (!name.isEmpty() && !password.isEmpty() && ops.LoginByName(name, password))
        ok = true;
    else
        ok = loginPrompt();
    m_inLogin = false;
    if (ok) {
        ops.WriteOperatorRecord(OperatorTable::ActionLogin);
        ops.setLoggedIn(true);
        m_minimized = false;
        setLocked(false);
        restoreWindowsAfterLogin();
    } else {
        setLocked(true);
    }
    return ok;
}

void CMainFrame::onRestored()
{
    // Queued by a restore: when the frame has been minimised or hidden again since, that
    // restore is over and nothing is asked for it.
    if (m_inLogin || isMinimized() || !isVisible())
        return;
    const bool ask = loginNeeded();
    m_minimized = false;
    m_app.settings.confirm.hidingCountdown = settings::kWaitHiding.get() * 5;
    if (!ask) {
        setLocked(false);
        return;
    }
    setLocked(true);
    if (!logIn())
        leaveLoggedOut();
    updateCommands();
}

void CMainFrame::comeForward()
{
    if (m_inLogin)
        return;  // the log-in box is up: it answers first
    if (loginNeeded() && !logIn()) {
        updateCommands();
        return;  // nobody came in: the frame stays where it was
    }
    m_minimized = false;
    m_app.settings.confirm.hidingCountdown = settings::kWaitHiding.get() * 5;
    setLocked(false);
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void CMainFrame::onLoginCommand()
{
    OperatorTable& ops = m_app.operators();
    // Whoever was in is out first (with operator 0's own log-out too, as minimising does);
    // until the prompt succeeds nobody is logged in, so "Exit" is offered again.
    if (ops.current() > 0 || ops.loggedIn()) {
        ops.WriteOperatorRecord(OperatorTable::ActionLogout);
        ops.setCurrent(0);
    }
    ops.setLoggedIn(false);
    // Nobody is in while the box is up: what the last operator left open waits hidden.
    const bool ask = loginNeeded();
    if (ask) {
        hideWindowsForLogout();
        setLocked(true);
    }
    updateCommands();
    if (loginPrompt()) {
        ops.WriteOperatorRecord(OperatorTable::ActionLogin);
        ops.setLoggedIn(true);
        m_minimized = false;
        setLocked(false);
        restoreWindowsAfterLogin();
        // Somebody is in: a frame that waited minimised or in the tray is shown again.
        if (isMinimized() || !isVisible()) {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
        }
        return;
    }
    if (!ask)
        return;
    // A cancelled log-in leaves the frame as a cancelled restore does.
    leaveLoggedOut();
    updateCommands();
}

void CMainFrame::leaveLoggedOut()
{
    // Out of sight where the tray can bring it back (its way back asks for the log-in). Without
    // a tray the frame stays in sight, locked: minimised, every restore would show the log-in
    // box alone, and File -> Exit, offered now that nobody is in, could never be reached.
    if (m_tray && m_tray->available()) {
        m_minimized = true;
        showMinimized();
        hide();
    }
}

void CMainFrame::onPassword()
{
    OperatorTable& operators = m_app.operators();
    // Shown as stored now, not as read at this station's start: a slot another station filled
    // since is not offered as free.
    operators.RefreshFromFile();
    const auto before = operators.bytes();
    CPassword dlg(operators, this);
    // Only the operators changed here are written: another station's save meanwhile stays, and
    // one it made to an operator changed here too is overwritten only when the operator says so.
    if (dlg.exec() == QDialog::Accepted)
        operators.SaveChangedOperators(before, dlg.table(), [](int index) {
            return platform::AfxMessageBox(
                       QStringLiteral("Operator %1 was changed by another station since this window read it.\n\n"
                                      "Yes: overwrite it with what this window shows.\n"
                                      "No: keep what the other station saved.")
                           .arg(index, 2, 10, QChar(u'0')),
                       platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2) == platform::IDYES;
        });
}

void CMainFrame::onAccessLevel()
{
    CAccess dlg(m_app, this);
    dlg.exec();
}

void CMainFrame::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
    auto* sc = static_cast<QWindowStateChangeEvent*>(e);
    const bool wasMin = sc->oldState() & Qt::WindowMinimized;
    if (isMinimized() && !wasMin) {
        onMinimized();
    } else if (!isMinimized() && wasMin && isVisible()) {
        // Nothing of the frame is usable until the log-in that follows has succeeded.
        if (!m_inLogin && loginNeeded())
            setLocked(true);
        QTimer::singleShot(0, this, [this] { onRestored(); });
    }
}

void CMainFrame::tick()
{
    const platform::LocalTime t = platform::Clock::current().now();
    if (m_clock)
        m_clock->setText(QString::asprintf("%02d:%02d:%02d", t.hour, t.minute, t.second));
    if (!m_timer)
        return;
    MainTimer::Ops ops;
    ops.sqlMode = m_app.modes().SqlDatabaseMode != 0;
    QList<QMdiSubWindow*> subs;
    ops.documents = [&] {
        std::vector<MainTimer::OpenDocument> docs;
        subs.clear();
        for (QMdiSubWindow* w : m_mdi->subWindowList()) {
            if (!w->property(kPathProperty).isValid())
                continue;
            subs.append(w);
            docs.push_back({w->property(kPathProperty).toString(), w->property(kModeProperty).toInt()});
        }
        return docs;
    };
    ops.close = [&](int i) { subs.at(i)->close(); };
    ops.open = [this](const QString& path) { openEventWindow(path, 0); };
    m_timer->tick(ops);
}

QMdiSubWindow* CMainFrame::openEventWindow(const QString& path, int viewMode)
{
    return openEventWindow(path, viewMode, {});
}

QMdiSubWindow* CMainFrame::openEventWindow(const QString& path, int viewMode,
                                           const DocumentTemplates::EventListMaker& again)
{
    const QFileInfo fi(path);
    QWidget* view = nullptr;
    if (again || m_app.templates().eventList) {
        view = again ? again(m_app) : m_app.templates().eventList(m_app, path, viewMode);
        if (!view)
            return nullptr;  // the document refused to open: no window
    }
    if (!view) {
        // Without an event-list document: the file and how many whole records it holds.
        auto* text = new QPlainTextEdit;
        text->setReadOnly(true);
        text->setPlainText(
            QStringLiteral("%1\n%2 records").arg(path).arg(platform::storefile::size(path).value_or(0) / 100));
        view = text;
    }
    QMdiSubWindow* sub = m_mdi->addSubWindow(view);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(fi.fileName());
    sub->setProperty(kPathProperty, path);
    sub->setProperty(kModeProperty, viewMode);
    sub->showMaximized();
    return sub;
}

QMdiSubWindow* CMainFrame::openFloorPlanWindow(const QString& path)
{
    QWidget* view = nullptr;
    if (const auto& make = m_app.templates().floorPlan) {
        view = make(m_app, path);
        if (!view)
            return nullptr;  // the plan did not open: no window
    }
    if (!view) {
        auto* label = new QLabel(path);
        label->setAlignment(Qt::AlignCenter);
        view = label;
    }
    QMdiSubWindow* sub = m_mdi->addSubWindow(view);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // A new plan is named by its view until it is saved.
    sub->setWindowTitle(path.isEmpty() ? view->windowTitle() : QFileInfo(path).fileName());
    sub->setProperty(kPlanProperty, path);
    sub->showMaximized();
    return sub;
}

void CMainFrame::closeStoreEditors()
{
    std::vector<std::pair<int, uint32_t>> editors;
    for (const WindowEntry& e : m_entries)
        if (e.closeOrder > 0)
            editors.emplace_back(e.closeOrder, e.command);
    std::sort(editors.begin(), editors.end());
    for (const auto& [rank, id] : editors) {
        QWidget* w = editor(id);
        if (!w || !w->close())
            continue;
        // An editor that closed without telling the frame is forgotten here.
        if (editor(id) == w) {
            m_app.windows().remove(cmd::windowRole(id), w);
            closeWindow(w);
        }
    }
}

std::optional<CMainFrame::ClosedWindows> CMainFrame::closeEditorsAndDocuments()
{
    ClosedWindows closed;
    const QList<QMdiSubWindow*> windows = m_mdi->subWindowList();
    std::vector<std::optional<ClosedDocument>> docs(size_t(windows.size()));
    std::vector<QPointer<QMdiSubWindow>> held(windows.begin(), windows.end());
    const qsizetype current = windows.indexOf(m_mdi->currentSubWindow());
    // Plans first: a changed one asks its save question as its own close would, before
    // anything else closes. Cancel there opens again the plans already closed and stops.
    for (size_t i = 0; i < held.size(); ++i) {
        if (!held[i] || !held[i]->property(kPlanProperty).isValid())
            continue;
        if (!held[i]->close()) {
            std::vector<ClosedDocument> back;
            for (const auto& d : docs)
                if (d)
                    back.push_back(*d);
            reopenWindows({{}, back});
            return std::nullopt;
        }
        // Read after the close: a new plan saved on its question has its file now.
        docs[i] = ClosedDocument{true, held[i] ? held[i]->property(kPlanProperty).toString() : QString(), 0, {}, false};
    }
    for (const WindowEntry& e : m_entries)
        if (e.closeOrder > 0 && editor(e.command))
            closed.editors.push_back({e.closeOrder, e.command});
    std::sort(closed.editors.begin(), closed.editors.end());
    closeStoreEditors();
    std::erase_if(closed.editors, [this](const auto& e) { return editor(e.second) != nullptr; });
    // An event window is kept with what it shows, not only its file and mode: a month report's
    // card holder and days come from settings that the next report (or today's list) changes.
    const auto& keep = m_app.templates().eventListAgain;
    for (size_t i = 0; i < held.size(); ++i)
        if (held[i] && !docs[i] && held[i]->property(kPathProperty).isValid()) {
            const ClosedDocument d{false, held[i]->property(kPathProperty).toString(),
                                   held[i]->property(kModeProperty).toInt(),
                                   keep ? keep(held[i]->widget()) : DocumentTemplates::EventListMaker{}};
            if (held[i]->close())
                docs[i] = d;
        }
    if (current >= 0 && docs[size_t(current)])
        docs[size_t(current)]->active = true;
    // They come back in their window order.
    for (const auto& d : docs)
        if (d && (d->plan || !d->path.isEmpty()))
            closed.documents.push_back(*d);
    return closed;
}

void CMainFrame::reopenWindows(const ClosedWindows& windows)
{
    for (const auto& [rank, command] : windows.editors)
        openWindow(command);
    // A plan that had no file opens again as a new one. They come back in their order, and
    // the one that was current is current again.
    QMdiSubWindow* current = nullptr;
    for (const ClosedDocument& d : windows.documents) {
        QMdiSubWindow* sub = d.plan ? openFloorPlanWindow(d.path) : openEventWindow(d.path, d.viewMode, d.again);
        if (d.active)
            current = sub;
    }
    // After the windows' own placement, which each applies on the next turn of the loop.
    if (current)
        QTimer::singleShot(0, m_mdi, [mdi = m_mdi, sub = QPointer<QMdiSubWindow>(current)] {
            if (sub)
                mdi->setActiveSubWindow(sub);
        });
}

void CMainFrame::ReadColorDepth()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    m_app.setColorDepth(screen ? screen->depth() : 0);
}

bool CMainFrame::parseWindowPlacement(const QString& text, uint32_t out[10])
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 10)
        return false;
    for (int i = 0; i < 10; ++i) {
        bool ok = false;
        const qint64 v = parts[i].trimmed().toLongLong(&ok);
        if (!ok)
            return false;
        out[i] = uint32_t(v);
    }
    return true;
}

bool CMainFrame::loadWindowPlacement(uint32_t out[10]) { return parseWindowPlacement(settings::kWindowPos.get(), out); }

void CMainFrame::saveWindowPlacement()
{
    const QRect r = normalGeometry().isValid() ? normalGeometry() : geometry();
    uint32_t flags = isMaximized() ? 2u : 0u;
    const uint32_t show = isMaximized() ? 3u : (isMinimized() ? 2u : 1u);
    const QString text = QString::asprintf("%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", flags, show, -1, -1, -1, -1, r.left(),
                                           r.top(), r.right() + 1, r.bottom() + 1);
    settings::kWindowPos.set(text);
}

void CMainFrame::ShowMainFrame(Qt::WindowState state, bool normal)
{
    uint32_t p[10];
    if (loadWindowPlacement(p)) {
        uint32_t cmdShow = p[1];
        if (!normal)
            cmdShow = state == Qt::WindowMaximized ? 3u : (state == Qt::WindowMinimized ? 2u : 1u);
        // The placement is stored back with the show command it is shown with.
        p[1] = cmdShow;
        settings::kWindowPos.set(QString::asprintf("%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", p[0], p[1], int(p[2]), int(p[3]),
                                                   int(p[4]), int(p[5]), int(p[6]), int(p[7]), int(p[8]), int(p[9])));
        setGeometry(QRect(QPoint(int(p[6]), int(p[7])), QPoint(int(p[8]) - 1, int(p[9]) - 1)));
        if (cmdShow == 3)
            showMaximized();
        else if (cmdShow == 2 || cmdShow == 6)
            showMinimized();
        else
            QMainWindow::show();
    } else {
        resize(1024, 700);
        if (state == Qt::WindowMaximized)
            showMaximized();
        else
            QMainWindow::show();
    }
    if (const QByteArray bars = settings::kControlBarState.get().value_or(QByteArray()); !bars.isEmpty())
        restoreState(bars);
    if (!isMinimized())
        onRestored();
    // Windows opened before the frame was first shown (today's list, a plan named on the command
    // line) come out of the area's first showing flagged active while the area names none of them
    // current, and asking for one then changes nothing: Monitor's commands would act on no list
    // until the operator clicked it. Seated again once their placement is applied, in their order
    // and state, they activate as any window opened later does; the top one is current.
    QTimer::singleShot(0, m_mdi, [mdi = QPointer<QMdiArea>(m_mdi)] {
        if (!mdi || !mdi->isVisible() || mdi->activeSubWindow() || mdi->subWindowList().isEmpty())
            return;
        const QList<QMdiSubWindow*> stacked = mdi->subWindowList(QMdiArea::StackingOrder);
        QMdiSubWindow* top = stacked.last();
        for (QMdiSubWindow* sub : mdi->subWindowList(QMdiArea::CreationOrder)) {
            const Qt::WindowStates state = sub->windowState() & ~Qt::WindowActive;
            const bool shown = sub->isVisible();
            mdi->removeSubWindow(sub);
            mdi->addSubWindow(sub);
            sub->setWindowState(state);
            if (shown)
                sub->show();
        }
        mdi->setActiveSubWindow(top);
    });
}

// A changed plan asks its save question before the program ends; false when it was cancelled
// (the program keeps running).
bool CMainFrame::plansClosed()
{
    if (m_mdi)
        for (QMdiSubWindow* sub : m_mdi->subWindowList())
            if (sub->property(kPlanProperty).isValid() && !sub->close())
                return false;
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* e)
{
    // The window's own close button (the window system's close) ends the program only when
    // File -> Exit would: a station left logged in is not ended by a passer-by. The program's
    // own closes (Exit, the end of a run) are not the window system's and pass.
    if (e->spontaneous() && !commandAllowed(cmd::Exit)) {
        platform::logLine("frame", QStringLiteral("the window's close refused: an operator is logged in"));
        e->ignore();
        return;
    }
    // The close button ends the program as File -> Exit does: a changed plan asks first.
    if (e->spontaneous() && !plansClosed()) {
        e->ignore();
        return;
    }
    saveWindowPlacement();
    settings::kControlBarState.set(saveState());
    QMainWindow::closeEvent(e);
}
