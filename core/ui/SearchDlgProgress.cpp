#include "core/ui/SearchDlgProgress.h"

#include "core/SettingsKeys.h"
#include "widgets/SearchDlg.h"

#include <QApplication>
#include <QThread>

SearchDlgProgress::SearchDlgProgress() : m_dlg(new SearchDlg(nullptr, settings::kDataPath.get())) { m_dlg->Create(); }

SearchDlgProgress::~SearchDlgProgress()
{
    if (m_dlg)
        m_dlg->DestroyWindow();
}

void SearchDlgProgress::setText(const QString& text)
{
    if (!m_dlg)
        return;
    m_dlg->m_message = text;
    m_dlg->UpdateData(false);
    // The exchange holds the UI thread; let the window paint its new text.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

SearchDlg* SearchDlgProgress::dialog() const { return m_dlg.data(); }

std::unique_ptr<OpenServerProgress> SearchDlgProgress::make()
{
    if (!qApp || QThread::currentThread() != qApp->thread())
        return nullptr;
    return std::make_unique<SearchDlgProgress>();
}
