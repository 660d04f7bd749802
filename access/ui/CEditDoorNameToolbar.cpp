/*
 * Asks for one door's area, number and name, and hands them back through its getters once accept()
 * has checked them. The getters return the values passed to the constructor until then, so the
 * caller should read them only after an accepted exec().
 */
#include "access/ui/CEditDoorNameToolbar.h"

#include "access/DoorNameTable.h"

#include "core/ui/DialogLayout.h"
#include "core/ui/FieldRefusal.h"

#include "res/Resources.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CEditDoorNameToolbar::CEditDoorNameToolbar(const QStringList& areaNames, bool multiArea, bool rename, int area,
                                           int door, const QString& name, QWidget* parent)
    : QDialog(parent), m_areaValue(area), m_doorValue(door), m_nameValue(name)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* g = new QGridLayout(this);
    m_area = new QComboBox(this);
    m_area->setObjectName(QStringLiteral("2263"));
    m_area->addItems(areaNames);
    // Kept within the 16 area entries.
    m_area->setCurrentIndex(std::clamp(area, 0, 15));
    m_door = dlg::edit(this, 2139, 3);
    // The validator limits typing only: an emptied field gets past it, so accept() checks the
    // range again.
    m_door->setValidator(new QIntValidator(0, 255, m_door));
    m_door->setText(QString::number(door));
    m_name = dlg::edit(this, 2133, doornames::kNameChars);
    m_name->setText(name);
    dlg::row(g, 0, kTemplate, 2263, m_area);
    dlg::row(g, 1, kTemplate, 2139, m_door);
    dlg::row(g, 2, kTemplate, 2133, m_name);
    // Must follow the row calls, which put the label at cell (0, 0). The hidden combo keeps its
    // index, so accept() still returns the area given.
    if (!multiArea) {
        m_area->hide();
        g->itemAtPosition(0, 0)->widget()->hide();
    }
    // A rename changes the name only; area and number are the key it is stored under.
    m_area->setEnabled(!rename);
    m_door->setEnabled(!rename);
    auto* buttons = new QHBoxLayout;
    QPushButton* ok = dlg::button(this, kTemplate, 1);
    QPushButton* cancel = dlg::button(this, kTemplate, 2);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    g->addLayout(buttons, 3, 0, 1, 2);
    connect(ok, &QPushButton::clicked, this, &CEditDoorNameToolbar::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Area and number are already filled in, which leaves the name to type.
    m_name->setFocus();
}

// The field as its label names it.
static QString fieldName(uint32_t id, const char* fallback)
{
    // A label "&Name:" becomes "Name"; the fallback serves when nothing is left.
    QString label = res::controlText(CEditDoorNameToolbar::kTemplate, id).remove(QLatin1Char('&')).trimmed();
    while (label.endsWith(QLatin1Char(':')))
        label.chop(1);
    return label.isEmpty() ? QString::fromLatin1(fallback) : label;
}

void CEditDoorNameToolbar::accept()
{
    int64_t door = 0;
    if (!dlg::integerOrTell(m_door, fieldName(2139, "Door Number"), 0, 255, door))
        return;
    // A door without a name would add nothing, and a rename to nothing would delete the door's
    // name, which is Delete's work: said here, while the dialog is still open.
    if (m_name->text().trimmed().isEmpty()) {
        dlg::refuseField(m_name, fieldName(2133, "Door Name"),
                         QStringLiteral("Please enter a name of 1 to %1 characters.").arg(doornames::kNameChars));
        return;
    }
    // Copied only after both checks pass, so a refused entry leaves the old values in place.
    m_doorValue = int(door);
    m_areaValue = m_area->currentIndex();
    // The trim above is for the test alone: spaces typed around a name are kept.
    m_nameValue = m_name->text().left(doornames::kNameChars);
    QDialog::accept();
}
