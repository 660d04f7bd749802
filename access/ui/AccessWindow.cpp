/*
 * Shared behaviour of the access editors: closing through the main frame, the right to write, and
 * area and node look-ups that try the table service first, then the application's own table, then
 * give an empty answer.
 */
#include "access/ui/AccessWindow.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/ui/CMainFrame.h"

#include "res/Resources.h"

AccessWindow::AccessWindow(CClientApp& app, AccessStore& store, uint32_t templateId, uint32_t command, QWidget* frame)
    : QDialog(nullptr), m_app(app), m_store(store), m_template(templateId), m_command(command), m_frame(frame)
{
    setObjectName(QString::number(templateId));
    setWindowTitle(res::dialogCaption(templateId));
    setModal(false);
}

void AccessWindow::reject()
{
    // A frame with a close message for this command takes over the closing, so the window must not
    // also delete itself.
    if (auto* f = qobject_cast<CMainFrame*>(m_frame.data()); f && f->closeMessage(m_command)) {
        f->postFrameMessage(f->closeMessage(m_command), this, 2);
        return;
    }
    hide();
    deleteLater();
}

bool AccessWindow::canWrite(int row) const
{
    return m_app.operators().currentLevel() >= m_app.requiredLevels().cell(row, 2);
}

QString AccessWindow::areaName(int area) const
{
    if (auto* t = m_app.services().get<AreaNodeTable>())
        return t->areaName(size_t(area));
    if (m_app.areaNodeTable())
        return AreaNodeTable(m_app.areaNodeTable()).areaName(size_t(area));
    return {};
}

uint8_t AccessWindow::nodeModel(int area, int node) const
{
    if (auto* t = m_app.services().get<AreaNodeTable>())
        return t->netFamily(size_t(area), size_t(node));
    if (m_app.areaNodeTable())
        return AreaNodeTable(m_app.areaNodeTable()).netFamily(size_t(area), size_t(node));
    // Without a table the model is 0, the same value CCardAnti falls back to when it has no table.
    return 0;
}

CJsonClient* AccessWindow::link() const { return m_app.services().get<CJsonClient>(); }
