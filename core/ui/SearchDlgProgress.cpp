#include "core/ui/SearchDlgProgress.h"

#include "core/SettingsKeys.h"
#include "core/ui/CDorielServerIP.h"
#include "widgets/SearchDlg.h"

#include <QApplication>
#include <QEventLoop>
#include <QLayout>
#include <QPushButton>
#include <QThread>

#include <thread>

SearchDlgProgress::SearchDlgProgress()
    : m_ui(std::make_unique<QObject>()), m_dlg(new SearchDlg(nullptr, settings::kDataPath.get()))
{
    m_dlg->Create();
}

SearchDlgProgress::~SearchDlgProgress()
{
    if (m_dlg)
        m_dlg->DestroyWindow();
}

void SearchDlgProgress::setText(const QString& text)
{
    if (QThread::currentThread() != m_ui->thread()) {
        // The window thread waits in run()'s loop: each text is shown before the next request.
        QMetaObject::invokeMethod(
            m_ui.get(), [this, text] { show(text); }, Qt::BlockingQueuedConnection);
        return;
    }
    if (!m_dlg)
        return;
    m_dlg->m_message = text;
    m_dlg->UpdateData(false);
    // The exchange holds the UI thread; let the window paint its new text.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SearchDlgProgress::show(const QString& text)
{
    if (!m_dlg)
        return;
    m_dlg->m_message = text;
    m_dlg->UpdateData(false);
    m_dlg->show();
}

void SearchDlgProgress::prepare()
{
    // Only the wait window takes the operator's input meanwhile; timers run on.
    m_dlg->hide();
    m_dlg->setWindowModality(Qt::ApplicationModal);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_dlg);
    m_cancel->setAutoDefault(false);
    QObject::connect(m_cancel, &QPushButton::clicked, m_dlg, [this] {
        m_cancelled = true;
        m_cancel->setEnabled(false);
        m_worker.cancel();
    });
    // Escape or the window's close box stop it as Cancel does.
    QObject::connect(m_dlg, &QDialog::rejected, m_dlg, [this] {
        m_cancelled = true;
        m_worker.cancel();
    });
    if (m_dlg->layout())
        m_dlg->layout()->addWidget(m_cancel);
    m_dlg->adjustSize();
}

OpenServerResult SearchDlgProgress::run(const std::function<OpenServerResult()>& exchange, std::function<void()> stop)
{
    if (!m_dlg)
        return exchange();
    prepare();
    m_worker.setStopper(std::move(stop));
    // Shown again with the exchange's first text.
    OpenServerResult result;
    m_worker.run([&] { result = exchange(); });
    return result;
}

void SearchDlgProgress::runWork(const QString& text, const std::function<void()>& job, std::function<void()> stop)
{
    if (!m_dlg) {
        job();
        return;
    }
    prepare();
    show(text);
    m_worker.setStopper(std::move(stop));
    m_worker.run(job);
}

SearchDlg* SearchDlgProgress::dialog() const { return m_dlg.data(); }

QPushButton* SearchDlgProgress::cancelButton() const { return m_cancel.data(); }

std::unique_ptr<OpenServerProgress> SearchDlgProgress::make()
{
    if (!qApp || QThread::currentThread() != qApp->thread())
        return nullptr;
    return std::make_unique<SearchDlgProgress>();
}
