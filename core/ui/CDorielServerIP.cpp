/*
 * Asks the operator for the server's address and port, and lets worker threads ask through the UI
 * thread. The dialog starts from the stored settings and copies the edits into m_ip and m_port on
 * Connect; it does not write the settings itself. ask() is the entry point: on the UI thread it
 * runs the dialog, from a thread marked by WorkerOfWindow it passes the call over and waits, and
 * from other threads it refuses.
 */
#include "core/ui/CDorielServerIP.h"

#include "widgets/COXBitmapButton.h"

#include "core/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "res/Resources.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QVBoxLayout>

namespace {
QString controlName(int id) { return QString::number(id); }
}  // namespace

CDorielServerIP::CDorielServerIP(QWidget* owner) : QDialog(owner)
{
    setObjectName(controlName(kTemplateId));
    setWindowTitle(res::dialogCaption(kTemplateId));

    auto* grid = new QGridLayout;
    auto label = [&](int id) {
        auto* l = new QLabel(res::controlText(kTemplateId, id), this);
        l->setObjectName(controlName(id));
        return l;
    };
    m_ipEdit = new QLineEdit(this);
    m_ipEdit->setObjectName(controlName(kIpEdit));
    m_ipEdit->setMinimumWidth(200);
    m_portEdit = new QLineEdit(this);
    m_portEdit->setObjectName(controlName(kPortEdit));
    grid->addWidget(label(kIpLabel), 0, 0);
    grid->addWidget(m_ipEdit, 0, 1);
    grid->addWidget(label(kPortLabel), 1, 0);
    grid->addWidget(m_portEdit, 1, 1);

    auto button = [&](int id, int icon) {
        auto* b = new COXBitmapButton(res::controlText(kTemplateId, id), this);
        b->setObjectName(controlName(id));
        b->LoadIcon(uint32_t(icon));
        return b;
    };
    COXBitmapButton* ok = button(kConnectButton, kConnectIcon);
    COXBitmapButton* cancel = button(kCancelButton, kCancelIcon);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CDorielServerIP::onConnect);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);

    m_ip = settings::kServerIp.nonEmpty();
    m_port = settings::kServerPort.nonEmpty();
    m_ipEdit->setText(m_ip);
    m_portEdit->setText(m_port);
}

// The texts are taken before accept() ends the modal loop, because ask() reads m_ip and m_port as
// soon as DoModal() returns. They are passed on as typed, without a check.
void CDorielServerIP::onConnect()
{
    m_ip = m_ipEdit->text();
    m_port = m_portEdit->text();
    accept();
}

int CDorielServerIP::DoModal() { return exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL; }

namespace {
// One flag per thread, so marking one worker does not let the others open the dialog.
thread_local bool t_workerOfWindow = false;
}

// Must be created and destroyed on the worker itself. The flag is no counter: the end of a nested
// object would clear it for the outer one too.
DorielServerIPPrompt::WorkerOfWindow::WorkerOfWindow() { t_workerOfWindow = true; }
DorielServerIPPrompt::WorkerOfWindow::~WorkerOfWindow() { t_workerOfWindow = false; }

bool DorielServerIPPrompt::ask(QString& ip, QString& port)
{
    if (qApp && t_workerOfWindow && QThread::currentThread() != qApp->thread()) {
        bool ok = false;
        // Blocks until the UI thread has run ask() again, this time down to the dialog, so the
        // captured references stay valid. The UI thread must be free to handle events: if it were
        // waiting for this worker, both would hang.
        QMetaObject::invokeMethod(
            qApp, [&] { ok = ask(ip, port); }, Qt::BlockingQueuedConnection);
        return ok;
    }
    // Widgets may be used on the UI thread only, so an unmarked thread gets a log line and false,
    // with ip and port unchanged.
    if (!qApp || QThread::currentThread() != qApp->thread()) {
        platform::logLine("link", QStringLiteral("no connection, and no address dialog outside the UI thread"));
        return false;
    }
    CDorielServerIP dlg;
    if (dlg.DoModal() != platform::IDOK)
        return false;
    ip = dlg.m_ip;
    port = dlg.m_port;
    return true;
}
