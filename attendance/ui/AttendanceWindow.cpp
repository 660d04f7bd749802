#include "attendance/ui/AttendanceWindow.h"

#include "core/CClientApp.h"
#include "core/ui/CMainFrame.h"

#include "res/Resources.h"

AttendanceWindow::AttendanceWindow(CClientApp& app, uint32_t templateId, int closeMessage, QWidget* frame)
    : QDialog(nullptr), m_app(app), m_template(templateId), m_closeMessage(closeMessage), m_frame(frame)
{
    setObjectName(QString::number(templateId));
    setWindowTitle(res::dialogCaption(templateId));
    setModal(false);
}

void AttendanceWindow::reject()
{
    if (auto* f = qobject_cast<CMainFrame*>(m_frame.data()); f && m_closeMessage) {
        f->postFrameMessage(m_closeMessage, this, 2);
        return;
    }
    hide();
    deleteLater();
}

bool AttendanceWindow::canWrite(int row) const
{
    return m_app.operators().currentLevel() >= m_app.requiredLevels().cell(row, 2);
}
