/*
 * Gives the attendance windows a shared way to close and a check of the operator's level, and
 * gives the duty editors a combo whose typed text renames a duty. Typing is only remembered in
 * m_typed. The names array, which belongs to the editor, changes when the editor calls takeTyped,
 * so that call must come before the editor moves to another duty.
 */
#include "attendance/ui/AttendanceWindow.h"

#include "attendance/DutyEditing.h"

#include "core/CClientApp.h"
#include "core/ui/CMainFrame.h"

#include "res/Resources.h"

#include <QLineEdit>

AttendanceWindow::AttendanceWindow(CClientApp& app, uint32_t templateId, uint32_t command, QWidget* frame)
    : QDialog(nullptr), m_app(app), m_template(templateId), m_command(command), m_frame(frame)
{
    setObjectName(QString::number(templateId));
    setWindowTitle(res::dialogCaption(templateId));
    setModal(false);
}

void AttendanceWindow::reject()
{
    // A frame that has a close message for this command gets it posted. Without one, or once the
    // frame is destroyed and the QPointer reads null, the window removes itself.
    if (auto* f = qobject_cast<CMainFrame*>(m_frame.data()); f && f->closeMessage(m_command)) {
        f->postFrameMessage(f->closeMessage(m_command), this, 2);
        return;
    }
    hide();
    deleteLater();
}

bool AttendanceWindow::canWrite(int row) const
{
    return m_app.operators().currentLevel() >= m_app.requiredLevels().cell(row, 2);
}

DutyNameCombo::DutyNameCombo(Names& names, QWidget* parent) : QComboBox(parent), m_names(names)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) { m_typed = t; });
}

void DutyNameCombo::load(const QStringList& stored)
{
    clear();  // loaded again (a reload): the list shows the names as stored now
    m_typed.reset();
    for (int i = 0; i < kNames && i < stored.size(); ++i)
        m_names[size_t(i)] = stored[i];
    for (const QString& n : m_names)
        addItem(n);
    setCurrentIndex(0);
}

void DutyNameCombo::takeTyped(int duty)
{
    std::optional<QString> typed;
    // The swap empties m_typed before the checks, so text refused here is dropped and cannot reach
    // another duty later.
    typed.swap(m_typed);
    if (!typed || !lineEdit() || lineEdit()->isReadOnly() || duty < 0 || duty >= kNames)
        return;
    const QString name = attendance::duty::cutName(*typed);
    if (name == m_names[size_t(duty)])
        return;
    m_names[size_t(duty)] = name;
    setItemText(duty, name);
}
