#pragma once
// The live side of the event monitor at the client's seam: the alert e-mail account (created
// with the data stores, copied into its table in SQL mode, loaded after the storage mode is
// known), the alert sender, the live reactions of the event list, and the camera window the
// frame opens with "Show Picture".
#include "core/contracts/ListDialogs.h"
#include "monitor/EmailAccount.h"
#include "monitor/ui/AlertMailSender.h"
#include "monitor/ui/LiveReactions.h"

#include "core/contracts/MailSender.h"

#include "core/Subsystem.h"

#include <memory>

// The user editor's QR mail through the alert sender's own thread, as the alarm mails go: a
// mail server that never answers does not hold the window.
class QrMailThroughAlertSender : public QrMailSender {
public:
    explicit QrMailThroughAlertSender(AlertMailSender* sender) : m_sender(sender) {}
    bool SendMailMessage(const QString& to, const QString& subject, const QString& body,
                         const MailAttachment& picture) override
    {
        if (!m_sender)
            return false;
        m_sender->QueueOperatorMail(subject, body, to, picture);
        return true;
    }

private:
    AlertMailSender* m_sender;
};

// The event list's double-click shows the stored snapshot of the event's moment in the open
// camera window.
class SnapshotInCameraWindow : public EventSnapshotViewer {
public:
    void show(QWidget* window, int year, int month, int day, int hour, int minute, int second, const QString& name,
              int sequence) override;
};

class LiveSubsystem : public Subsystem {
public:
    QString name() const override { return QStringLiteral("live"); }
    void attach(CClientApp& app, const ClientModes& modes) override;
    void provideServices(CClientApp& app, ServiceTable& services) override;
    void initStores(CClientApp& app) override;
    void schema(CClientApp& app, SchemaFillers& f) override;
    void loadData(CClientApp& app) override;
    void windows(CClientApp& app, std::vector<WindowEntry>& entries) override;
    void exitInstance(CClientApp& app) override;

    email::AccountStorage& account() { return m_account; }

private:
    email::AccountStorage::Env env(CClientApp& app) const;

    const ClientModes* m_modes = nullptr;
    email::AccountStorage m_account{{}};
    std::unique_ptr<AlertMailSender> m_sender;
    std::unique_ptr<LiveReactions> m_reactions;
    std::unique_ptr<QrMailThroughAlertSender> m_qrMail;
    SnapshotInCameraWindow m_snapshots;
};
