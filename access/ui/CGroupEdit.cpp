#include "access/ui/CGroupEdit.h"

#include "access/AccessText.h"

#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"
#include "core/RequiredLevels.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

CGroupEdit::CGroupEdit(CClientApp& app, AccessStore& store, QWidget* frame)
    : AccessWindow(app, store, kTemplate, cmd::DoorGroup, frame)
{
    setWindowTitle(res::str(10294));
    auto* g = new QGridLayout(this);
    m_name = new QComboBox(this);
    m_name->setObjectName(QStringLiteral("1265"));
    m_name->setEditable(true);
    m_name->setInsertPolicy(QComboBox::NoInsert);
    m_link = new QComboBox(this);
    m_link->setObjectName(QStringLiteral("1268"));
    m_level = dlg::combo(this, 1264, 0, 63);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("2141"));
    m_list->setFont(QFont(QStringLiteral("Monospace")));
    dlg::row(g, 0, kTemplate, 1265, m_name);
    dlg::row(g, 1, kTemplate, 1268, m_link);
    dlg::row(g, 2, kTemplate, 1264, m_level);
    g->addWidget(m_list, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    QPushButton* save = dlg::button(this, kTemplate, 1304);
    QPushButton* saveAs = dlg::button(this, kTemplate, 1306);
    QPushButton* textOut = dlg::button(this, kTemplate, 1307);
    QPushButton* import = dlg::button(this, kTemplate, 1308);
    QPushButton* exit = dlg::button(this, kTemplate, 2);
    for (QPushButton* b : {save, saveAs, textOut, import, exit})
        buttons->addWidget(b);
    g->addLayout(buttons, 4, 0, 1, 2);

    // The named doors: every area in the many-area mode, else area 1.
    const bool many = m_app.modes().HugeDoorGroupMode != 0;
    for (int a = many ? 0 : 1; a <= (many ? 15 : 1); ++a) {
        for (int d = 0; d < 256; ++d) {
            const QString name = m_store.LoadDoorName(a, d);
            if (name.isEmpty())
                continue;
            const QString line =
                many ? QString::asprintf("%02d.%03d ", a, d) + areaName(a) + QLatin1Char('.') + name.leftJustified(20)
                     : QString::asprintf("%03d ", d) + name.leftJustified(20);
            auto* item = new QListWidgetItem(line, m_list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
            m_doors.emplace_back(a, d);
        }
    }
    m_store.LoadDoorGroupNames(m_names, m_namesMark);
    for (int k = 1; k <= 254; ++k)
        m_name->addItem(m_names.names[size_t(k)]);
    m_link->addItem(QStringLiteral("END"));
    for (int k = 1; k <= 253; ++k)
        m_link->addItem(m_names.names[size_t(k)]);
    if (!canWrite(RequiredLevels::DoorGroup))
        for (QPushButton* b : {save, saveAs, textOut})
            b->setEnabled(false);
    showGroup();

    connect(m_name, &QComboBox::activated, this, &CGroupEdit::OnSelectName);
    // A typed name takes effect when the typing ends (the list opening ends it too).
    connect(m_name->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        renameFromText();
        saveNames();
    });
    connect(save, &QPushButton::clicked, this, &CGroupEdit::OnSave);
    connect(saveAs, &QPushButton::clicked, this, &CGroupEdit::OnSaveAs);
    connect(textOut, &QPushButton::clicked, this, &CGroupEdit::OnTextOut);
    connect(import, &QPushButton::clicked, this, &CGroupEdit::OnImport);
    connect(exit, &QPushButton::clicked, this, &CGroupEdit::reject);
}

CGroupEdit::~CGroupEdit()
{
    // The name's edit loses its focus while the window goes: no rename from a half-gone editor.
    disconnect(m_name->lineEdit(), nullptr, this, nullptr);
}

void CGroupEdit::showGroup()
{
    m_record = m_store.LoadAreaDoorGroup(m_group, m_recordMark).value_or(AreaDoorGroupRecord{});
    m_name->setCurrentIndex(m_group - 1);
    m_name->setEditText(m_name->itemText(m_group - 1));
    // A link or level no entry shows stays as stored unless one is chosen.
    m_level->setCurrentIndex(m_record.level() < 64 ? m_record.level() : -1);
    m_link->setCurrentIndex(m_record.linkByte() < m_link->count() ? m_record.linkByte() : -1);
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setCheckState(
            m_record.door(m_doors[size_t(i)].first, m_doors[size_t(i)].second) ? Qt::Checked : Qt::Unchecked);
}

void CGroupEdit::renameFromText()
{
    const QString text = m_name->currentText().left(127);
    if (text == m_names.names[size_t(m_group)] || text.isEmpty())
        return;
    m_names.names[size_t(m_group)] = text;
    m_name->setItemText(m_group - 1, text);
    if (m_group <= 253)
        m_link->setItemText(m_group, text);
    m_namesChanged = true;
}

void CGroupEdit::storeGroup()
{
    if (m_level->currentIndex() >= 0)
        m_record.bytes[1] = uint8_t(m_level->currentIndex());
    if (m_link->currentIndex() >= 0)
        m_record.bytes[0] = uint8_t(m_link->currentIndex());
    for (int i = 0; i < m_list->count(); ++i)
        m_record.setDoor(m_doors[size_t(i)].first, m_doors[size_t(i)].second,
                         m_list->item(i)->checkState() == Qt::Checked);
    renameFromText();
    saveNames();
}

void CGroupEdit::saveNames()
{
    if (!m_namesChanged)
        return;
    switch (m_store.SaveDoorGroupNames(m_names, m_namesMark)) {
    case AccessStore::SaveChoice::Failed: break;  // tried again at the next save
    case AccessStore::SaveChoice::Saved:
    case AccessStore::SaveChoice::Cancelled: m_namesChanged = false; break;
    case AccessStore::SaveChoice::Reload:
        m_namesChanged = false;
        m_store.LoadDoorGroupNames(m_names, m_namesMark);
        for (int k = 1; k <= 254; ++k)
            m_name->setItemText(k - 1, m_names.names[size_t(k)]);
        for (int k = 1; k <= 253; ++k)
            m_link->setItemText(k, m_names.names[size_t(k)]);
        m_name->setEditText(m_names.names[size_t(m_group)]);
        break;
    }
}

// The shown group saved, unless another station saved it since this window read it and the
// operator chose otherwise; false when the operator chose to reload it (it is shown again).
bool CGroupEdit::saveGroup()
{
    if (m_store.SaveAreaDoorGroup(m_group, m_record, m_recordMark) != AccessStore::SaveChoice::Reload)
        return true;
    showGroup();
    return false;
}

void CGroupEdit::OnSelectName(int index)
{
    // The text still shows the group left; its rename and save come first.
    m_name->setEditText(m_names.names[size_t(m_group)]);
    storeGroup();
    // Reloaded: the group left stays shown, as it is stored now.
    if (!saveGroup())
        return;
    m_group = std::clamp(index + 1, 1, 254);
    showGroup();
}

void CGroupEdit::OnSave()
{
    storeGroup();
    saveGroup();
}

void CGroupEdit::OnSaveAs()
{
    OnSave();
    // The file in use is saved by Save itself, one group under its mark: a copy of every group
    // put over it would take back what another station saved since they were read. Refused as
    // the name is chosen, before the chooser asks whether to replace the file. (In SQL mode the
    // store is the table, and the file a copy like any other.)
    const auto path = platform::ChooserService::current().saveFileUnlessRefused(
        this, res::str(10294), dataFolder() + "*.grp", QStringLiteral("Door Group Database(*.grp)"),
        [this](const QString& p) {
            return !m_app.modes().SqlDatabaseMode &&
                   dlg::refuseStoreInUse(p, {m_store.doorGroupPath()}, QStringLiteral("door group file"));
        });
    if (!path)
        return;
    QByteArray all;
    for (int g = 0; g < AreaDoorGroupRecord::kGroups; ++g) {
        const AreaDoorGroupRecord r = m_store.LoadAreaDoorGroup(g).value_or(AreaDoorGroupRecord{});
        all += QByteArray(reinterpret_cast<const char*>(r.bytes.data()), int(AreaDoorGroupRecord::kSize));
    }
    platform::storefile::replace(*path, all);
    showGroup();
}

void CGroupEdit::OnTextOut()
{
    const auto path = platform::ChooserService::current().saveFile(
        this, res::str(10294), DataFolder::join(dataFolder(), QStringLiteral("DoorGroup")),
        QStringLiteral("Door Group Text File(*.txt);;Excel File(*.csv)"));
    if (path)
        accesstext::exportDoorGroups(*path, m_store, [this](int a) { return areaName(a); });
}

void CGroupEdit::OnImport()
{
    const auto path = platform::ChooserService::current().openFile(
        this, res::str(10294), DataFolder::join(dataFolder(), QStringLiteral("DoorGroup")),
        QStringLiteral("Door Group Text File(*.txt);;Excel File(*.csv)"));
    if (!path)
        return;
    switch (accesstext::importDoorGroups(*path, m_store)) {
    case accesstext::ImportResult::CannotOpen:
        platform::AfxMessageBox(QStringLiteral("Cannot open Door Group file !"));
        return;
    case accesstext::ImportResult::UnknownFormat:
        platform::AfxMessageBox(QStringLiteral("Unknow File Format !"));
        break;
    case accesstext::ImportResult::Imported: break;
    }
    showGroup();
}
