#pragma once
// Small helpers for dialogs laid out in code: every control's objectName is its control id,
// and captions come from the resources by (template, control).
#include <QString>

#include <cstdint>
#include <initializer_list>

class QCheckBox;
class QComboBox;
class QDialog;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace dlg {

QLineEdit* edit(QWidget* parent, uint32_t id, int maxLength);
QCheckBox* check(QWidget* parent, uint32_t templ, uint32_t id);
QRadioButton* radio(QWidget* parent, uint32_t templ, uint32_t id);
QComboBox* combo(QWidget* parent, uint32_t id, int first, int last);  // items "%02d"
QComboBox* combo(QWidget* parent, uint32_t id);                       // empty
// A bitmap push button with the icon of iconId (0: text only).
QPushButton* button(QWidget* parent, uint32_t templ, uint32_t id, uint32_t iconId = 0);
// A row "label | control" in a grid, the label taken from (templ, id).
void row(QGridLayout* g, int r, uint32_t templ, uint32_t id, QWidget* control, int column = 0);
// A control made elsewhere, named by its id.
template <class T>
T* named(T* w, uint32_t id)
{
    w->setObjectName(QString::number(id));
    return w;
}
// Save As onto a store in use would put this window's copy, read before other stations' saves,
// in place of what they saved: true, after a box naming the file (what: "users file"), when
// path reaches one of live under any spelling.
bool refuseStoreInUse(const QString& path, std::initializer_list<QString> live, const QString& what);
// The wait cursor while a scope lasts.
struct WaitCursor {
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace dlg
