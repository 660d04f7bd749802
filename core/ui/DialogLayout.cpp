/*
 * Creates the controls of the dialogs with their numeric id as object name, so that a dialog can
 * find them again with findChild, and takes captions from the resource template. It also holds the
 * wait cursor guard and the check that keeps Save As off a store in use.
 */
#include "core/ui/DialogLayout.h"

#include "widgets/COXBitmapButton.h"

#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "res/Resources.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace dlg {

QLineEdit* edit(QWidget* parent, uint32_t id, int maxLength)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::number(id));
    // With 0 or less the field keeps Qt's own limit.
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    return e;
}

QCheckBox* check(QWidget* parent, uint32_t templ, uint32_t id)
{
    auto* c = new QCheckBox(res::controlText(templ, id), parent);
    c->setObjectName(QString::number(id));
    return c;
}

QRadioButton* radio(QWidget* parent, uint32_t templ, uint32_t id)
{
    auto* c = new QRadioButton(res::controlText(templ, id), parent);
    c->setObjectName(QString::number(id));
    return c;
}

QComboBox* combo(QWidget* parent, uint32_t id, int first, int last)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::number(id));
    // Both ends are included and padded to two digits: 0 to 3 gives "00" to "03". The item index
    // is the number minus first.
    for (int i = first; i <= last; ++i)
        c->addItem(QString::asprintf("%02d", i));
    return c;
}

QPushButton* button(QWidget* parent, uint32_t templ, uint32_t id, uint32_t iconId)
{
    auto* b = new COXBitmapButton(res::controlText(templ, id), parent);
    if (iconId)
        b->LoadIcon(iconId);
    b->setObjectName(QString::number(id));
    // Push buttons in a QDialog are auto-default unless told otherwise; limiting it to id 1 keeps
    // Enter from pressing another button that has the focus.
    b->setAutoDefault(id == 1);
    return b;
}

// Uses two grid columns, so a second block beside the first must start at column 2.
void row(QGridLayout* g, int r, uint32_t templ, uint32_t id, QWidget* control, int column)
{
    auto* l = new QLabel(res::controlText(templ, id));
    l->setBuddy(control);
    g->addWidget(l, r, column);
    g->addWidget(control, r, column + 1);
}

QComboBox* combo(QWidget* parent, uint32_t id)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::number(id));
    return c;
}

// Qt stacks override cursors, so guards may be nested; each destructor takes off one entry.
WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

// True means refused, and the caller must not write. The first match ends the search, so one
// message appears at most; an empty list refuses nothing.
bool refuseStoreInUse(const QString& path, std::initializer_list<QString> live, const QString& what)
{
    for (const QString& store : live)
        if (platform::storefile::sameFile(path, store)) {
            platform::AfxMessageBox(QStringLiteral("%1 is the %2 in use: Save As writes a copy of it. Nothing was "
                                                   "saved; choose another file name.")
                                        .arg(QDir::toNativeSeparators(path), what),
                                    platform::MB_ICONWARNING);
            return true;
        }
    return false;
}

}  // namespace dlg
