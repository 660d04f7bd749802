#pragma once
// The main window: menus, the standard tool bar, a status bar with the clock, the child
// windows as tabs, the tray icon; the 1 s timer and the transaction worker; commands enabled
// by the operator's rights; log-out on minimise and log-in on restore.
#include "core/ControllerPolling.h"
#include "core/Subsystem.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AppCommands;
class CClientApp;
class CXTTrayIconEx;
class CommandTarget;
class COXTabClientWnd;
class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;
class TransWorker;
class MainTimer;

// The frame's own messages; a modeless window's close message is its WindowEntry's.
enum FrameMessage : int {
    MsgAlertPopup = 0x400 + 201,
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // The log-in prompt (the CLogin dialog unless replaced): true when an operator logged in.
    using LoginPrompt = std::function<bool(CMainFrame&)>;
    void setLoginPrompt(LoginPrompt p) { m_loginPrompt = std::move(p); }
    // The server link's operations for "Start Controller Polling".
    using PollingOpsFactory = std::function<PollingLinkOps(CClientApp&, QWidget* frame)>;
    void setPollingOps(PollingOpsFactory f) { m_pollingOps = std::move(f); }

    explicit CMainFrame(CClientApp& app);
    ~CMainFrame() override;

    // Creation steps; false when one fails.
    bool create();
    // Shows with the saved placement when there is one.
    void ShowMainFrame(Qt::WindowState state = Qt::WindowNoState, bool normal = true);

    QAction* action(uint32_t id) const { return m_actions.value(id); }
    void updateCommands();
    // Whether a command is enabled now: the current child window's answer, else the
    // frame's rule (a child window's command is off without one).
    bool commandEnabled(uint32_t id) const;
    // Whether the operator logged in now may use the command: its window entry's rule, else
    // the core's table (no current window asked).
    bool commandAllowed(uint32_t id) const;
    // The message the editor a command opened posts when it closes (numbered by the frame
    // from MsgFirstWindowClosed); 0 for a command that opens no editor.
    int closeMessage(uint32_t command) const;
    // Runs a command as the menu would (ignored when disabled).
    void runCommand(uint32_t id);
    QMdiArea* mdiArea() const { return m_mdi; }
    CXTTrayIconEx* tray() const { return m_tray; }
    QMenu* trayMenu() const { return m_trayMenu; }
    QLabel* clockPane() const { return m_clock; }
    // The open window a command made (modeless editor or picture), or null.
    QWidget* editor(uint32_t commandId) const;
    TransWorker* worker() const { return m_worker.get(); }
    MainTimer* mainTimer() const { return m_timer.get(); }

    // A modeless window tells the frame it closes.
    void postFrameMessage(int message, QWidget* sender, int wParam = 0);
    void SetInfoStrings(const QString& title, const QString& text, const QString& sound);
    // What a long operation has done ("12 users read from ..."), in the status bar of the main
    // window until the next such text, and in the log. Any thread may call it.
    static void showDone(const QString& text);

    // Log-in logic of the size handler and the "&Login" command.
    void onMinimized();
    void onRestored();
    bool loginPrompt();
    // Every way back to a visible frame other than the window's own restore (the tray's
    // "Run" and double-click, a second start, the event view's pop-up) comes through here:
    // when nobody is logged in, the log-in is asked before the frame shows; cancelled, the
    // frame stays minimised or hidden.
    void comeForward();
    // Whether showing the frame now asks for a log-in first.
    bool loginNeeded() const;
    // While nobody is logged in the frame shows no child windows and offers only the
    // commands that lead out or back in.
    bool locked() const { return m_locked; }
    bool minimizedFlag() const { return m_minimized; }
    bool loggedOutByMinimise() const { return m_loggedOutByMinimise; }
    // The event list's idle watch keeps these program-wide flags too.
    void setMinimizedFlag(bool v) { m_minimized = v; }
    void clearLoggedOutByMinimise() { m_loggedOutByMinimise = false; }

    // A child window for an open event file (the event list of today or a chosen day); null
    // when the event-list document refuses to open.
    QMdiSubWindow* openEventWindow(const QString& path, int viewMode);
    // The same, its view made by `again` (what the window showed when the frame closed it).
    QMdiSubWindow* openEventWindow(const QString& path, int viewMode, const DocumentTemplates::EventListMaker& again);
    QMdiSubWindow* openFloorPlanWindow(const QString& path);
    // Before the stores are copied or their paths change: the editors whose entries close with
    // the stores close through their own close, then every floor-plan and every event document.
    void closeStoreEditors();
    // A document window closed by closeEditorsAndDocuments, to be opened again afterwards.
    struct ClosedDocument {
        bool plan = false;
        QString path;  // empty for a plan that had no file
        int viewMode = 0;
        DocumentTemplates::EventListMaker again;  // an event window as it was (null: by path and mode)
        bool active = false;                      // the frame's current window
    };
    struct ClosedWindows {
        std::vector<std::pair<int, uint32_t>> editors;  // closing rank, command
        std::vector<ClosedDocument> documents;          // in their window order
    };
    // Before the stores are copied: every floor plan (a changed one asks its save question;
    // nullopt when the operator cancels it, and then nothing else is closed), the store editors,
    // then every event document. What closed, to open again.
    std::optional<ClosedWindows> closeEditorsAndDocuments();
    // Opens again what closeEditorsAndDocuments closed: the editors, then the documents.
    void reopenWindows(const ClosedWindows& windows);
    AppCommands& appCommands() { return *m_commands; }

    static bool parseWindowPlacement(const QString& text, uint32_t out[10]);

signals:
    void commandRun(uint32_t id);

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    CommandTarget* currentTarget() const;
    bool plansClosed();
    void buildMenus();
    void buildToolBar();
    void buildStatusBar();
    QAction* addCommand(QMenu* menu, uint32_t id);
    bool openWindow(uint32_t id);
    void closeWindow(QWidget* w);
    // Every open document recomputes what it shows (an editor changed what it is made from).
    void refreshDocuments();
    void hideWindowsForLogout();
    void restoreWindowsAfterLogin();
    // Runs the log-in (command line first, then the prompt); true when an operator is in.
    bool logIn();
    // After a log-in was cancelled: where the frame waits for the next one.
    void leaveLoggedOut();
    void setLocked(bool locked);
    void onCommand(uint32_t id);
    void onPassword();
    void onAccessLevel();
    void onLoginCommand();
    void onStartPolling();
    void tick();
    void saveWindowPlacement();
    bool loadWindowPlacement(uint32_t out[10]);
    // The screen's bits per pixel, kept in the application.
    void ReadColorDepth();

    CClientApp& m_app;
    QMdiArea* m_mdi = nullptr;
    std::unique_ptr<COXTabClientWnd> m_tabs;
    CXTTrayIconEx* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    QLabel* m_clock = nullptr;
    QTimer* m_secondTimer = nullptr;
    QHash<uint32_t, QAction*> m_actions;
    std::vector<WindowEntry> m_windowList;
    QHash<uint32_t, WindowEntry> m_entries;
    QHash<int, uint32_t> m_closeMessages;
    QList<QPointer<QWidget>> m_hiddenAtLogout;
    LoginPrompt m_loginPrompt;
    PollingOpsFactory m_pollingOps;
    std::unique_ptr<TransWorker> m_worker;
    std::unique_ptr<MainTimer> m_timer;
    class Documents;
    std::unique_ptr<Documents> m_documents;
    std::unique_ptr<AppCommands> m_commands;
    CommandHooks m_hooks;
    QString m_infoTitle, m_infoText, m_infoSound;
    bool m_minimized = false;
    bool m_loggedOutByMinimise = false;
    bool m_inLogin = false;
    bool m_locked = false;
};
