/*
 * Ties the live-event parts into the application's start and end. attach has to come first, since
 * it stores the modes that env reads and creates the objects that provideServices hands out as
 * plain pointers. The account storage is then given a fresh environment before each load or
 * initialisation, because the storage mode can change between those steps.
 */
#include "monitor/ui/LiveSubsystem.h"

#include "monitor/ui/CDlgPictureFrame.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "core/ui/CMainFrame.h"

email::AccountStorage::Env LiveSubsystem::env(CClientApp& app) const
{
    email::AccountStorage::Env e;
    e.record = &app.emailAccount;
    e.sql = m_modes->SqlDatabaseMode != 0;
    // The database connection is requested only in SQL mode; the file form works with a null
    // session.
    e.session = e.sql ? &app.odbc() : nullptr;
    e.dataFolder = app.dataFolder();
    return e;
}

void LiveSubsystem::attach(CClientApp& app, const ClientModes& modes)
{
    m_modes = &modes;
    m_account.setEnv(env(app));
    m_sender = std::make_unique<AlertMailSender>(&app.emailAccount);
    m_reactions = std::make_unique<LiveReactions>(app);
    // The QR mail adapter holds a plain pointer to the alert sender, so the sender must be created
    // before it and stay alive as long as it is used.
    m_qrMail = std::make_unique<QrMailThroughAlertSender>(m_sender.get());
}

void LiveSubsystem::provideServices(CClientApp&, ServiceTable& services)
{
    services.provide<EmailAccountStore>(&m_account);
    services.provide<MailSender>(m_sender.get());
    services.provide<QrMailSender>(m_qrMail.get());
    services.provide<EventReactionRunner>(m_reactions.get());
    services.provide<EventSnapshotViewer>(&m_snapshots);
}

void LiveSubsystem::exitInstance(CClientApp&)
{
    // An alarm mail in flight is ended before the mail library goes down under it.
    if (m_sender)
        m_sender->stop();
}

void SnapshotInCameraWindow::show(QWidget* window, int year, int month, int day, int hour, int minute, int second,
                                  const QString& name, int sequence)
{
    // A null window or one of another class is ignored.
    if (auto* camera = qobject_cast<CDlgPictureFrame*>(window))
        camera->ShowEventSnapshot(year, month, day, hour, minute, second, name, sequence);
}

void LiveSubsystem::initStores(CClientApp& app)
{
    // Before the storage mode is chosen: the file form.
    email::AccountStorage::Env e = env(app);
    e.sql = false;
    e.session = nullptr;
    m_account.setEnv(e);
    m_account.InitEmailAccount();
    // Puts back the environment that matches the current modes, so the forced file form lasts for
    // this one call only.
    m_account.setEnv(env(app));
}

void LiveSubsystem::schema(CClientApp& app, SchemaFillers& f)
{
    // The environment is built when the filler runs and not when it is registered, so it follows
    // the mode in force by then. The filler keeps references to this object and the application,
    // and both must outlive it.
    f.fill(QStringLiteral("Email_Account"), [this, &app] {
        m_account.setEnv(env(app));
        m_account.InitEmailAccount();
    });
}

void LiveSubsystem::loadData(CClientApp& app)
{
    m_account.setEnv(env(app));
    m_account.LoadEmailAccount();
}

void LiveSubsystem::windows(CClientApp&, std::vector<WindowEntry>& entries)
{
    WindowEntry camera;
    camera.command = cmd::ShowPicture;
    camera.kind = WindowEntry::Editor;
    camera.menu = MenuSlot::MonitorWindows;
    camera.menuRank = 10;
    camera.make = [](CClientApp& app, QWidget* frame) -> QWidget* {
        QString folder = settings::kPopGraFolder.get();
        // An empty setting means the default folder below the data folder.
        folder = folder.isEmpty() ? DataFolder::join(app.dataFolder(), DataFolder::defaultPopGra())
                                  : DataFolder::fromStored(folder);
        auto* w = new CDlgPictureFrame(frame, folder);
        // Closing the window only hides it, so the object and its state remain for the next
        // opening.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    };
    entries.push_back(std::move(camera));
}
