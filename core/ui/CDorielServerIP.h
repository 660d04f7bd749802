#pragma once
// The server address dialog: the communication server's IP address (or host name) and port,
// pre-filled from the registry section "DorielServer". It checks nothing and writes nothing;
// the link clamps the port and stores both after a connection succeeds.
#include "core/CJsonClient.h"

#include <QDialog>
#include <QString>

class QLineEdit;

class CDorielServerIP : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 1765;
    static constexpr int kIpEdit = 1857;
    static constexpr int kPortEdit = 1858;
    static constexpr int kIpLabel = 1859;
    static constexpr int kPortLabel = 1860;
    static constexpr int kConnectButton = 1;  // IDOK
    static constexpr int kCancelButton = 2;   // IDCANCEL
    static constexpr int kConnectIcon = 1032;
    static constexpr int kCancelIcon = 1050;

    explicit CDorielServerIP(QWidget* owner = nullptr);
    // IDOK (Connect) or IDCANCEL.
    int DoModal();

    QString m_ip;
    QString m_port;

private:
    void onConnect();
    QLineEdit* m_ipEdit;
    QLineEdit* m_portEdit;
};

// The link's address prompt: the dialog on the UI thread. Another thread gets no dialog (a
// worker never shows windows); the failure is logged and the request fails. The exception is
// a worker the UI thread waits on in an event loop (the wait window's exchange): its question
// is shown on the UI thread, which is free to take it.
class DorielServerIPPrompt : public ServerAddressPrompt {
public:
    bool ask(QString& ip, QString& port) override;
    // While one lives, its thread's questions go to the UI thread.
    class WorkerOfWindow {
    public:
        WorkerOfWindow();
        ~WorkerOfWindow();
        WorkerOfWindow(const WorkerOfWindow&) = delete;
        WorkerOfWindow& operator=(const WorkerOfWindow&) = delete;
    };
};
