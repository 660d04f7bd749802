/*
 * Collects the condition and ranges for a door report into one request structure. The constructor
 * fills the lists from the application's services and the department names, building a door table
 * in parallel with the door list. On OK, accept() reads the widgets, forces the numbers into range
 * rather than refusing them, and looks the chosen door up in that table. The request keeps its
 * defaults until then, so it is to be read after acceptance.
 */
#include "users/ui/CDlgUserAccessDoor.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/contracts/AccessServices.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include "widgets/COXBitmapButton.h"

#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The validator limits typing but lets unfinished text such as an empty field stand, which is why
// accept() clamps the values again.
QLineEdit* numberEdit(QWidget* parent, uint32_t id, int value, int max)
{
    auto* e = new QLineEdit(QString::number(value), parent);
    e->setObjectName(QString::number(id));
    e->setValidator(new QIntValidator(0, max, e));
    return e;
}

}  // namespace

CDlgUserAccessDoor::CDlgUserAccessDoor(CClientApp& app, const DepartmentNames& departments, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(QStringLiteral("Available Door of User"));
    auto* top = new QVBoxLayout(this);
    const char* texts[4] = {"All User On Department", "User Range on Address", "Available User On Door", "Asign Area"};
    auto* grid = new QGridLayout;
    for (int i = 0; i < 4; ++i) {
        m_condition[i] = new QRadioButton(QString::fromLatin1(texts[i]), this);
        // The buttons get the names 2037 to 2040 in row order, and accept() uses the same row
        // number as the condition, so the rows cannot be reordered alone.
        m_condition[i]->setObjectName(QString::number(2037 + i));
        grid->addWidget(m_condition[i], i, 0);
    }
    m_condition[0]->setChecked(true);
    m_from = numberEdit(this, 1259, 0, 49999);
    m_to = numberEdit(this, 1260, 100, 49999);
    m_doorFrom = numberEdit(this, 1261, 0, 255);
    m_doorTo = numberEdit(this, 1262, 31, 255);
    m_department = new QComboBox(this);
    m_department->setObjectName(QStringLiteral("1803"));
    m_door = new QComboBox(this);
    m_door->setObjectName(QStringLiteral("1804"));
    m_area = new QComboBox(this);
    m_area->setObjectName(QStringLiteral("1805"));
    grid->addWidget(m_department, 0, 1, 1, 2);
    grid->addWidget(m_from, 1, 1);
    grid->addWidget(m_to, 1, 2);
    grid->addWidget(m_door, 2, 1, 1, 2);
    grid->addWidget(m_area, 3, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Door"), this), 4, 0);
    grid->addWidget(m_doorFrom, 4, 1);
    grid->addWidget(m_doorTo, 4, 2);
    top->addLayout(grid);

    // Without this mode only area 0 is listed, and door labels leave out the area prefix.
    const bool huge = app.modes().HugeDoorGroupMode != 0;
    const int areas = huge ? 16 : 1;
    const AreaNodeTable* table = app.services().get<AreaNodeTable>();
    DoorDirectory* doors = app.services().get<DoorDirectory>();
    for (int a = 0; a < areas; ++a) {
        // Without an area table the label is just the number, such as "02:".
        const QString label = QString::asprintf("%02d:", a) + (table ? table->areaName(size_t(a)) : QString());
        m_area->addItem(label);
        // Without a door directory the loop ends at once and the door list stays empty. Unnamed
        // doors are skipped, so a list row is not a door number.
        for (int d = 0; d < 256 && doors; ++d) {
            const QString name = doors->doorName(a, d);
            if (name.isEmpty())
                continue;
            // Padding to 20 characters is for display only; the table below keeps the plain name.
            const QString padded = name.size() >= 20 ? name : name + QString(20 - name.size(), QLatin1Char(' '));
            m_door->addItem(huge ? label + QString::asprintf(".%03d:", d) + padded
                                 : QString::asprintf("%03d:", d) + padded);
            // Added in step with the list item, so the row of m_door is the index into m_doors.
            // Sorting or filtering one without the other would select the wrong door.
            m_doors.push_back({uint8_t(a), uint8_t(d), name});
        }
    }
    // Slots with an empty name are added too, which keeps the row equal to the department's slot
    // number.
    for (int i = 0; i < DepartmentNames::kSlots; ++i)
        m_department->addItem(departments.name(i));
    for (QComboBox* c : {m_department, m_door, m_area})
        c->setCurrentIndex(c->count() ? 0 : -1);

    auto* buttons = new QHBoxLayout;
    auto* ok = new COXBitmapButton(QStringLiteral("OK"), this);
    ok->LoadIcon(1032);
    ok->setObjectName(QStringLiteral("1"));
    auto* exit = new COXBitmapButton(QStringLiteral("Exit"), this);
    exit->LoadIcon(1050);
    exit->setObjectName(QStringLiteral("2"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(exit);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &CDlgUserAccessDoor::accept);
    connect(exit, &QPushButton::clicked, this, &CDlgUserAccessDoor::reject);
}

void CDlgUserAccessDoor::accept()
{
    UserDoorReportRequest& q = m_request;
    // The buttons share a parent and exclude each other, and the first is ticked at the start, so
    // exactly one matches.
    for (int i = 0; i < 4; ++i)
        if (m_condition[i]->isChecked())
            q.condition = i;
    // Text that is no number reads as 0, and larger values are cut to the limit: 60000 becomes
    // 49999.
    q.from = std::clamp(m_from->text().toInt(), 0, 49999);
    q.to = std::clamp(m_to->text().toInt(), 0, 49999);
    // The upper end wins here: 500 to 100 becomes 100 to 100.
    if (q.from > q.to)
        q.from = q.to;  // corrected, not refused
    q.doorFrom = std::clamp(m_doorFrom->text().toInt(), 0, 255);
    q.doorTo = std::clamp(m_doorTo->text().toInt(), 0, 255);
    // An empty selection has index -1 and is taken as department 0.
    q.department = std::max(m_department->currentIndex(), 0);
    const int d = m_door->currentIndex();
    // With no door listed the index is -1, and the request's door and door name stay as they were.
    if (d >= 0 && size_t(d) < m_doors.size()) {
        q.area = m_doors[size_t(d)].area;
        q.door = m_doors[size_t(d)].door;
        q.doorName = m_doors[size_t(d)].name;
    }
    if (q.condition == UserDoorReportRequest::OnArea && m_area->currentIndex() >= 0 && d < 0)
        q.area = m_area->currentIndex();
    QDialog::accept();
}
