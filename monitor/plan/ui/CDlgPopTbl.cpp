/*
 * Edits the table that ties events to floor-plan files, working on a copy (m_table) and storing it
 * only on Exit. ShowRow puts a row in the fields and remembers it as m_current; ReadRow turns the
 * fields back into a row, which Add appends and Update writes over m_current. List lines and table
 * rows share their indexes, so each handler changes the table first and then the matching line.
 * The event type decides which of the 32 condition boxes are enabled and which bits are kept.
 */
#include "monitor/plan/ui/CDlgPopTbl.h"

#include "core/DataFolder.h"
#include "core/ui/FieldRefusal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace plan;

namespace {

// The position is the stored kind, so the order is fixed. Below, a kind of 6 or more is listed
// with an empty type and shown in the fields as the first type.
const char* const kTypes[] = {"Digital IO", "Analog IO", "Reader", "Interphone", "Mailbox", "Elevator"};

template <class W>
W* named(W* w, int id)
{
    w->setObjectName(QStringLiteral("c%1").arg(id));
    return w;
}

// Bits 16 to 23 are zones 1 to 8 and bits 24 to 31 the extension zones 1 to 8: bit 18 gives "Zone3
// Alarm" and bit 26 "Ext_Zone3". OnEventType may replace the labels of the first four.
QString boxLabel(int bit)
{
    static const char* const kFirst[] = {"DIO_ON",        "DIO_OFF",     "AIO.Lo/DI Break", "AIO_HI",
                                         "AIO_RTN",       "Door Status", "Reader Access",   "Reader Arming",
                                         "Reader Egress", "Alarm",       "Zone Arming",     "Zone Disarming",
                                         "Panic Alarm",   "Emergency",   "Fire Alarm",      "Temp Alarm"};
    if (bit < 16)
        return QString::fromLatin1(kFirst[bit]);
    if (bit < 24)
        return QStringLiteral("Zone%1 Alarm").arg(bit - 15);
    return QStringLiteral("Ext_Zone%1").arg(bit - 23);
}

}  // namespace

// The bits of a row's mask that have a meaning for its type: 0x1E0 is bits 5 to 8 for a Reader,
// 0xB is bits 0, 1 and 3 for a Mailbox. An Elevator has none, so its mask is stored as 0.
uint32_t CDlgPopTbl::typeMask(int type)
{
    switch (type) {
    case 0: return 0x7;
    case 1: return 0x1C;
    case 2: return 0x1E0;
    case 3: return 0xFFFFFC00u;
    case 4: return 0xB;
    default: return 0;
    }
}

// The low bits are shared: bit 2 serves both Digital IO and Analog IO, bit 3 both Analog IO and
// Mailbox. What a set bit means therefore depends on the row's kind.
bool CDlgPopTbl::boxEnabled(int bit, int type)
{
    switch (bit) {
    case 0:
    case 1: return type == 0 || type == 4;
    case 2: return type == 0 || type == 1;
    case 3: return type == 1 || type == 4;
    case 4: return type == 1;
    case 5:
    case 6:
    case 7:
    case 8: return type == 2;
    default: return type == 3;  // bits 9 to 31
    }
}

CDlgPopTbl::CDlgPopTbl(CPopGraRec& table, const QString& dataFolder, QWidget* parent)
    : QDialog(parent), m_store(table), m_dataFolder(dataFolder)
{
    // Shown as stored now (another station may have saved since this one started), edited in a
    // copy: the station's table changes only by what Exit stores.
    m_store.Reload();
    m_table = m_store;
    // Kept unchanged while the dialog is open, so that OnExit can pass on both the rows as read
    // and the rows as edited.
    m_read = m_table.rows();
    setWindowTitle(QStringLiteral("POP IO table"));
    auto* grid = new QGridLayout(this);
    m_list = named(new QTreeWidget, 1416);
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels({QStringLiteral("Event Type"), QStringLiteral("Area/Node"), QStringLiteral("IO Num"),
                             QStringLiteral("FileName")});
    m_list->setColumnWidth(0, 150);
    m_list->setColumnWidth(1, 120);
    m_list->setColumnWidth(2, 90);
    m_list->setMinimumWidth(560);
    grid->addWidget(m_list, 0, 0, 2, 1);

    auto* form = new QFormLayout;
    m_area = named(new QComboBox, 1398);
    for (int a = 0; a < 16; ++a)
        m_area->addItem(QString::asprintf("Area%02d", a));
    m_node = named(new QLineEdit, 2148);
    m_point = named(new QLineEdit, 2149);
    m_typeCombo = named(new QComboBox, 2150);
    for (const char* t : kTypes)
        m_typeCombo->addItem(QString::fromLatin1(t));
    m_layout = named(new QLineEdit, 1422);
    m_layout->setMaxLength(40);
    auto* change = named(new QPushButton(QStringLiteral("Change")), 1424);
    auto* file = new QHBoxLayout;
    file->addWidget(m_layout, 1);
    file->addWidget(change);
    form->addRow(QStringLiteral("Area"), m_area);
    form->addRow(QStringLiteral("Node"), m_node);
    form->addRow(QStringLiteral("IO Num"), m_point);
    form->addRow(QStringLiteral("Event Type"), m_typeCombo);
    form->addRow(QStringLiteral("Plane File"), file);
    grid->addLayout(form, 0, 1);
    auto* conds = new QGridLayout;
    // The index of a box is its bit in the mask. The boxes fill two columns of 16: bit 18 is in
    // the second column, third from the top, and is named "c2170".
    for (int b = 0; b < 32; ++b) {
        m_boxes[size_t(b)] = named(new QCheckBox(boxLabel(b)), 2152 + b);
        conds->addWidget(m_boxes[size_t(b)], b % 16, b / 16);
    }
    grid->addLayout(conds, 1, 1);
    auto* buttons = new QHBoxLayout;
    auto* add = named(new QPushButton(QStringLiteral("Add New Event")), 1407);
    m_update = named(new QPushButton(QStringLiteral("Update")), 1408);
    m_remove = named(new QPushButton(QStringLiteral("Remove")), 1410);
    auto* exit = named(new QPushButton(QStringLiteral("Exit")), 2);
    for (QPushButton* b : {add, m_update, m_remove, exit})
        buttons->addWidget(b);
    grid->addLayout(buttons, 2, 0, 1, 2);

    // Adding the lines in table order is what makes a line's index usable as a table index later
    // on.
    for (size_t i = 0; i < m_table.count(); ++i)
        addLine(m_table.GetRow(i));
    OnEventType(0);
    ShowRow(0);
    refreshButtons();

    connect(m_typeCombo, &QComboBox::currentIndexChanged, this, &CDlgPopTbl::OnEventType);
    connect(add, &QPushButton::clicked, this, &CDlgPopTbl::OnAdd);
    connect(m_update, &QPushButton::clicked, this, &CDlgPopTbl::OnUpdate);
    connect(m_remove, &QPushButton::clicked, this, &CDlgPopTbl::OnRemove);
    connect(exit, &QPushButton::clicked, this, &CDlgPopTbl::OnExit);
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        if (item)
            ShowRow(m_list->indexOfTopLevelItem(item));
        refreshButtons();
    });
    connect(change, &QPushButton::clicked, this, [this] {
        const QString f =
            QFileDialog::getOpenFileName(this, QString(), m_dataFolder, QStringLiteral("Floor plane layout(*.pic)"));
        if (!f.isEmpty())
            m_layout->setText(QFileInfo(f).fileName());
    });
}

// Without a position the line goes to the end. With one, it replaces the line there, so the
// indexes of the other lines do not move.
void CDlgPopTbl::addLine(const PopUpEntry& e, int at)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromLatin1(e.kind < 6 ? kTypes[e.kind] : ""));
    item->setText(1, QString::asprintf("%02d:%03d", e.area, e.node));
    item->setText(2, QString::asprintf("%03u", e.point));
    item->setText(3, QString::fromStdU16String(e.layout));
    if (at < 0)
        m_list->addTopLevelItem(item);
    else {
        delete m_list->takeTopLevelItem(at);
        m_list->insertTopLevelItem(at, item);
    }
}

// Called by the combo and by ShowRow, hence the blocked signals while the combo is set. Boxes that
// the type does not use are disabled but keep their ticks; ReadRow drops those bits.
void CDlgPopTbl::OnEventType(int type)
{
    m_type = type;
    {
        QSignalBlocker b(m_typeCombo);
        m_typeCombo->setCurrentIndex(type);
    }
    // The labels a type puts on the shared boxes; they stay when the type changes again.
    const std::pair<int, const char*> relabel[][4] = {
        {{0, "DIO-On"}, {1, "DIO_OFF"}, {2, "DI Break/DO Blank"}, {-1, nullptr}},
        {{2, "AIO Low"}, {3, "AIO Hi"}, {-1, nullptr}, {-1, nullptr}},
        {{-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}},
        {{-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}},
        {{0, "Open"}, {1, "New"}, {2, "---"}, {3, "ALarm"}},
        {{-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}},
    };
    // Entries of -1 only fill up the table. A box that several types enable is relabelled by each
    // of them, so a label left over from another type is seen only on a disabled box.
    if (type >= 0 && type < 6)
        for (const auto& [bit, text] : relabel[type])
            if (bit >= 0)
                m_boxes[size_t(bit)]->setText(QString::fromLatin1(text));
    for (int b = 0; b < 32; ++b)
        m_boxes[size_t(b)]->setEnabled(boxEnabled(b, type));
}

// An empty table or an index outside it shows the defaults for a new row and sets m_current to 0.
// That is why OnUpdate and OnRemove test for an empty list before they use m_current.
void CDlgPopTbl::ShowRow(int index)
{
    PopUpEntry e;
    if (m_list->topLevelItemCount() > 0 && index >= 0 && size_t(index) < m_table.count()) {
        e = m_table.GetRow(size_t(index));
    } else {
        e.node = 1;
        e.point = 1;
        e.layout = DataFolder::defaultFloorPlan().toStdU16String();
        index = 0;
    }
    m_area->setCurrentIndex(e.area < 16 ? e.area : 0);
    m_node->setText(QString::number(e.node));
    m_point->setText(QString::number(e.point));
    if (e.kind != m_typeCombo->currentIndex() || m_type != e.kind)
        OnEventType(e.kind < 6 ? e.kind : 0);
    m_layout->setText(QString::fromStdU16String(e.layout));
    // The stored bits are shown as they are, including those whose box the type has disabled.
    for (int b = 0; b < 32; ++b)
        m_boxes[size_t(b)]->setChecked((e.mask >> b) & 1);
    m_current = index;
}

// All checks come before the first write to row, so a refused entry leaves the caller's row as it
// was. The limit of 255 lets the node fit its eight bits.
bool CDlgPopTbl::ReadRow(PopUpEntry& row, bool adding)
{
    int64_t node = 0, point = 0;
    if (!dlg::integerOrTell(m_node, QStringLiteral("Node"), 0, 255, node) ||
        !dlg::integerOrTell(m_point, QStringLiteral("IO Num"), 0, 999999999, point))
        return false;
    const QString layout = m_layout->text();
    if (layout.size() < 3 || layout.size() > m_layout->maxLength())
        return dlg::refuseField(
            m_layout, QStringLiteral("Plane File"),
            QStringLiteral("Please enter a name of 3 to %1 characters.").arg(m_layout->maxLength()));
    // A full table refuses a new row; an existing one can still be changed.
    if (adding && m_table.count() >= CPopGraRec::kRows)
        return false;
    row = PopUpEntry{};
    row.layout = layout.left(20).toStdU16String();
    row.area = uint8_t(m_area->currentIndex());
    row.node = uint8_t(node);
    row.point = uint32_t(point);
    row.kind = uint16_t(m_typeCombo->currentIndex());
    uint32_t mask = 0;
    for (int b = 0; b < 32; ++b)
        if (m_boxes[size_t(b)]->isChecked())
            mask |= 1u << b;
    // Digital IO with boxes 0 and 2 ticked, and box 9 still ticked from an earlier row, gives
    // 0x205; masked with 0x7 it is stored as 0x5.
    row.mask = mask & typeMask(row.kind);
    return true;
}

// The line is made from the row read back from the table, so the list shows what the table holds.
// ShowRow then makes the new row the one that Update and Remove act on.
void CDlgPopTbl::OnAdd()
{
    PopUpEntry e;
    if (!ReadRow(e, true) || !m_table.AddRow(m_table.count(), e))
        return;
    addLine(m_table.GetRow(m_table.count() - 1));
    ShowRow(int(m_table.count()) - 1);
    refreshButtons();
}

// The list line changes only once the table has accepted the row, so the two cannot drift apart.
void CDlgPopTbl::OnUpdate()
{
    PopUpEntry e;
    if (m_list->topLevelItemCount() == 0 || !ReadRow(e, false))
        return;
    if (!m_table.SetRow(size_t(m_current), e))
        return;
    addLine(e, m_current);
}

// The table row goes first and the line follows only if that worked, keeping the indexes paired.
// The last remaining row is shown next, or the defaults when none is left.
void CDlgPopTbl::OnRemove()
{
    if (m_list->topLevelItemCount() == 0 || !m_table.DeleteRow(size_t(m_current)))
        return;
    delete m_list->takeTopLevelItem(m_current);
    ShowRow(m_table.count() > 0 ? int(m_table.count()) - 1 : 0);
    refreshButtons();
}

// The only place that writes the edits to m_store; leaving the dialog by Escape drops the edited
// copy.
void CDlgPopTbl::OnExit()
{
    // A save that failed (told) keeps the dialog open with the rows edited.
    if (!m_store.SaveChanges(m_read, m_table.rows()))
        return;
    accept();
}

// No line is current when the dialog opens, so both buttons start disabled although the first row
// is already in the fields.
void CDlgPopTbl::refreshButtons()
{
    const bool selected = m_list->currentItem() && m_list->currentItem()->isSelected();
    m_update->setEnabled(selected);
    m_remove->setEnabled(selected);
}
