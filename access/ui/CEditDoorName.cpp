/*
 * Lists the named doors and lets the operator add, rename and delete them, each change going to
 * the store at once, one name at a time. A list row is the window's only note of which door it
 * stands for: entryText writes the area and number at fixed columns and entryAt reads them back,
 * so the two must change together. Add and Rename take their input from CEditDoorNameToolbar. Save
 * As builds its file from the store, not from the rows.
 */
#include "access/ui/CEditDoorName.h"
#include "access/ui/CEditDoorNameToolbar.h"

#include "access/DoorNameTable.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/DialogLayout.h"

#include "platform/Bytes.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

CEditDoorName::CEditDoorName(CClientApp& app, AccessStore& store, QWidget* frame)
    : AccessWindow(app, store, kTemplate, cmd::DoorName, frame), m_lastArea(app.modes().HugeDoorGroupMode ? 0 : 1)
{
    setWindowTitle(res::str(10289));
    auto* v = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("2134"));
    // The rows line up as columns only in a fixed-width font, since entryText pads with spaces.
    m_list->setFont(QFont(QStringLiteral("Monospace")));
    v->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    QPushButton* add = dlg::button(this, kTemplate, 1407);
    m_delete = dlg::button(this, kTemplate, 2136);
    m_rename = dlg::button(this, kTemplate, 2137);
    QPushButton* saveAs = dlg::button(this, kTemplate, 1306);
    QPushButton* exit = dlg::button(this, kTemplate, 2);
    for (QPushButton* b : {add, m_delete, m_rename, saveAs, exit})
        buttons->addWidget(b);
    v->addLayout(buttons);

    // Areas 0 to 15 in the many-area mode, area 1 alone otherwise; a door with an empty name gets
    // no row.
    const bool many = m_app.modes().HugeDoorGroupMode != 0;
    for (int a = many ? 0 : 1; a <= (many ? 15 : 1); ++a)
        for (int d = 0; d < 256; ++d) {
            const QString name = m_store.LoadDoorName(a, d);
            if (!name.isEmpty())
                m_list->addItem(entryText(a, d, name));
        }
    // Filling the list selects no row, and the signal below reports only changes, so both buttons
    // start disabled here. Deleting the last row left gives row -1 and disables them again.
    m_delete->setEnabled(false);
    m_rename->setEnabled(false);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        m_delete->setEnabled(row >= 0);
        m_rename->setEnabled(row >= 0);
    });
    connect(add, &QPushButton::clicked, this, &CEditDoorName::OnAddDoor);
    connect(m_delete, &QPushButton::clicked, this, &CEditDoorName::OnDelete);
    connect(m_rename, &QPushButton::clicked, this, &CEditDoorName::OnRename);
    connect(saveAs, &QPushButton::clicked, this, &CEditDoorName::OnSaveAs);
    connect(exit, &QPushButton::clicked, this, &CEditDoorName::reject);
}

// Area 3, door 17 starts "03.017" in the many-area mode, and door 17 starts "017" otherwise;
// entryAt depends on these positions.
QString CEditDoorName::entryText(int area, int door, const QString& name) const
{
    if (m_app.modes().HugeDoorGroupMode)
        return QString::asprintf("%02d.%03d  ", area, door) + areaName(area) + QLatin1Char('.') +
               name.leftJustified(20);
    return QString::asprintf("%03d  ", door) + name.leftJustified(20);
}

// Parses the key back out of the row's text: characters 0-1 are the area and 3-5 the door in the
// many-area mode, else 0-2 are the door and the area is 1. On false, area and door are left as
// they were.
bool CEditDoorName::entryAt(int row, int& area, int& door) const
{
    if (row < 0 || row >= m_list->count())
        return false;
    const QString t = m_list->item(row)->text();
    if (m_app.modes().HugeDoorGroupMode) {
        area = std::min(t.left(2).toInt(), 16);
        door = t.mid(3, 3).toInt();
    } else {
        area = 1;
        door = t.left(3).toInt();
    }
    return true;
}

// Entry a must stay at position a, because the dialog returns the combo's index as the area.
QStringList CEditDoorName::areaEntries() const
{
    QStringList out;
    for (int a = 0; a < 16; ++a)
        out << QString::asprintf("%02d:", a) + areaName(a);
    return out;
}

void CEditDoorName::OnAddDoor()
{
    // Offers the number after the last one, stopping at 255, the highest door of an area.
    if (m_lastDoor < 255)
        ++m_lastDoor;
    CEditDoorNameToolbar t(areaEntries(), m_app.modes().HugeDoorGroupMode != 0, false, m_lastArea, m_lastDoor,
                           QString(), this);
    if (t.exec() != QDialog::Accepted || t.name().isEmpty())
        return;
    const int area = m_app.modes().HugeDoorGroupMode ? t.area() : 1;
    const int door = t.door();
    // A door may have one row only, so a number already listed is refused before the list or the
    // store is touched.
    for (int i = 0; i < m_list->count(); ++i) {
        int a = 0, d = 0;
        if (entryAt(i, a, d) && a == area && d == door) {
            platform::MessageBox(QStringLiteral("Door Existed !"), QStringLiteral("Error"));
            return;
        }
    }
    m_list->addItem(entryText(area, door, t.name()));
    m_store.SaveDoorName(area, door, t.name());
    m_lastArea = area;
    m_lastDoor = door;
}

void CEditDoorName::OnRename()
{
    const int row = m_list->currentRow();
    int area = 0, door = 0;
    if (!entryAt(row, area, door))
        return;
    // The old name comes from the store because the row holds it padded and joined to other text.
    CEditDoorNameToolbar t(areaEntries(), m_app.modes().HugeDoorGroupMode != 0, true, area, door,
                           m_store.LoadDoorName(area, door), this);
    if (t.exec() != QDialog::Accepted)
        return;
    m_list->item(row)->setText(entryText(area, door, t.name()));
    m_list->setCurrentRow(row);
    m_store.SaveDoorName(area, door, t.name());
}

void CEditDoorName::OnDelete()
{
    const int row = m_list->currentRow();
    int area = 0, door = 0;
    if (!entryAt(row, area, door))
        return;
    // An empty name is how the store marks a door as unnamed, so the door is not listed at the
    // next opening.
    m_store.SaveDoorName(area, door, QString());
    // takeItem hands the row over to the caller, which has to delete it.
    delete m_list->takeItem(row);
}

void CEditDoorName::OnSaveAs()
{
    // The file in use is saved one name at a time: the program's copy of every name put over it
    // would take back what another station saved since. Refused as the name is chosen, before
    // the chooser asks whether to replace the file. (In SQL mode the store is the table, and the
    // file a copy like any other.)
    const auto path = platform::ChooserService::current().saveFileUnlessRefused(
        this, res::str(10289), dataFolder() + "*.dor", QStringLiteral("Door Name(*.dor)"), [this](const QString& p) {
            return !m_app.modes().SqlDatabaseMode &&
                   dlg::refuseStoreInUse(p, {m_store.doorNamePath()}, QStringLiteral("door name file"));
        });
    if (!path)
        return;
    // The store's own form, so the file can serve as a door-name file.
    QByteArray file(int(doornames::kFileSize), '\0');
    for (int a = 0; a < doornames::kAreas; ++a)
        for (int d = 0; d < doornames::kDoors; ++d) {
            // Cut one unit short of the entry, so that at least one zero unit of the zero-filled
            // file ends each name.
            const QString n = m_store.StoredDoorName(a, d).left(doornames::kEntryUnits - 1);
            // Entries run by area, then door: area 1, door 5 is entry 261. Unnamed doors stay all
            // zeros.
            auto* p = reinterpret_cast<uint8_t*>(file.data()) + (a * 256 + d) * doornames::kEntryBytes;
            for (int k = 0; k < n.size(); ++k)
                rec::putLe16(p, size_t(2 * k), n.at(k).unicode());
        }
    platform::storefile::replace(*path, file);
}
