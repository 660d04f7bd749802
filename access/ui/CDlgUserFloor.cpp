#include "access/ui/CDlgUserFloor.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "core/contracts/UserServices.h"
#include "core/ui/DialogLayout.h"
#include "core/ui/FieldRefusal.h"

#include "platform/Bytes.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"
#include "users/UserRecord.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using dlg::WaitCursor;

using dlg::combo;

}  // namespace

CDlgUserFloor::CDlgUserFloor(CClientApp& app, QWidget* parent) : QDialog(parent), m_app(app)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    m_bypass = settings::kLiftDirectBypass.get();
    m_start = uint32_t(std::max(0, settings::kCardLoopStart.get()));
    m_end = uint32_t(std::max(0, settings::kCardLoopEnd.get()));
    for (int i = 0; i < floorfiles::kLiftSlots; ++i)
        m_sel[size_t(i)] = uint32_t(std::clamp(settings::kLiftSel[size_t(i)].get(), 0, 36));

    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* right = new QGridLayout;
    top->addLayout(left);
    top->addLayout(right);

    // User, its name and card, the floors of the shown bank.
    auto* userRow = new QHBoxLayout;
    m_users = combo(this, 1172);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("1878"));
    m_name->setMinimumWidth(160);
    m_card = new QLabel(this);
    m_card->setObjectName(QStringLiteral("2100"));
    userRow->addWidget(new QLabel(res::controlText(kTemplate, 1172)));
    userRow->addWidget(m_users);
    userRow->addWidget(m_name);
    userRow->addWidget(m_card);
    left->addLayout(userRow);
    auto* bankRow = new QHBoxLayout;
    auto* bankGroup = new QButtonGroup(this);
    for (int b = 0; b < 4; ++b) {
        m_banks[size_t(b)] = dlg::radio(this, kTemplate, uint32_t(2206 + b));
        bankGroup->addButton(m_banks[size_t(b)]);
        bankRow->addWidget(m_banks[size_t(b)]);
        connect(m_banks[size_t(b)], &QRadioButton::clicked, this, [this, b] { OnShowRange(b); });
    }
    left->addLayout(bankRow);
    auto* floors = new QGridLayout;
    for (int k = 0; k < 16; ++k) {
        m_checks[size_t(k)] = new QCheckBox(this);
        m_checks[size_t(k)]->setObjectName(QString::number(kCheckIds[size_t(k)]));
        m_floorNames[size_t(k)] = new QLabel(this);
        m_floorNames[size_t(k)]->setObjectName(QString::number(1879 + k));
        floors->addWidget(m_checks[size_t(k)], k % 8, (k / 8) * 2);
        floors->addWidget(m_floorNames[size_t(k)], k % 8, (k / 8) * 2 + 1);
    }
    left->addLayout(floors);
    auto* rangeRow = new QHBoxLayout;
    m_areas = combo(this, 1398);
    m_from = dlg::edit(this, 2210, 5);
    m_to = dlg::edit(this, 2211, 5);
    rangeRow->addWidget(new QLabel(res::controlText(kTemplate, 1398)));
    rangeRow->addWidget(m_areas);
    rangeRow->addWidget(new QLabel(res::controlText(kTemplate, 2210)));
    rangeRow->addWidget(m_from);
    rangeRow->addWidget(new QLabel(res::controlText(kTemplate, 2211)));
    rangeRow->addWidget(m_to);
    left->addLayout(rangeRow);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("1380"));
    m_progress->setTextVisible(false);
    left->addWidget(m_progress);
    auto* buttons = new QGridLayout;
    const int ids[] = {1679, 1680, 2096, 2095, 1681, 1, 1307, 2099, 2};
    int n = 0;
    for (int id : ids) {
        QPushButton* b = dlg::button(this, kTemplate, uint32_t(id));
        b->setAutoDefault(false);
        buttons->addWidget(b, n / 3, n % 3);
        ++n;
        if (id == 1679)
            m_writeRange = b;
        connect(b, &QPushButton::clicked, this, [this, id] {
            switch (id) {
            case 1679: OnWriteRange(); break;
            case 1680: OnReadRange(); break;
            case 2096: OnReadOne(); break;
            case 2095: OnWriteOne(); break;
            case 1681: OnLoadFile(); break;
            case 1: OnOK(); break;
            case 1307: OnSaveText(); break;
            case 2099: OnReadText(); break;
            default: reject(); break;
            }
        });
    }
    left->addLayout(buttons);

    // Route, via node, capacity row and the 36 lift slots.
    m_direct = dlg::radio(this, kTemplate, 2105);
    m_viaRadio = dlg::radio(this, kTemplate, 2106);
    auto* routeGroup = new QButtonGroup(this);
    routeGroup->addButton(m_direct);
    routeGroup->addButton(m_viaRadio);
    right->addWidget(m_direct, 0, 0, 1, 6);
    right->addWidget(m_viaRadio, 1, 0, 1, 6);
    m_via = combo(this, 1678);
    m_capacity = combo(this, 1688);
    right->addWidget(new QLabel(res::controlText(kTemplate, 1678)), 2, 0);
    right->addWidget(m_via, 2, 1);
    right->addWidget(new QLabel(res::controlText(kTemplate, 1688)), 2, 2);
    right->addWidget(m_capacity, 2, 3, 1, 2);
    for (int s = 0; s < floorfiles::kLiftSlots; ++s) {
        m_lifts[size_t(s)] = combo(this, liftListId(s));
        right->addWidget(new QLabel(QString::asprintf("%02d", s + 1)), 3 + s % 12, (s / 12) * 2);
        right->addWidget(m_lifts[size_t(s)], 3 + s % 12, (s / 12) * 2 + 1);
        connect(m_lifts[size_t(s)], &QComboBox::activated, this, [this, s](int i) { OnSelectLift(s, i); });
    }

    // Dialog start.
    WaitCursor wait;
    m_table = std::make_unique<FloorMaskTable>();
    m_from->setText(QString::number(m_start));
    m_to->setText(QString::number(m_end));
    for (int b = 0; b < 4; ++b)
        m_banks[size_t(b)]->setText(QString::asprintf("%02d~%02d", 16 * b + 1, 16 * b + 16));
    m_banks[0]->setChecked(true);
    for (int k = 0; k < 16; ++k)
        m_checks[size_t(k)]->setText(QString::asprintf("%02d", k + 1));
    AreaNodeTable* nodes = m_app.services().get<AreaNodeTable>();
    for (int a = 0; a < 16; ++a)
        m_areas->addItem(QString::asprintf("%02d:", a) + (nodes ? nodes->areaName(size_t(a)) : QString()));
    m_areas->setCurrentIndex(0);
    QStringList users;
    // Users beyond the floor table have no floors to edit.
    const int capacity = std::clamp(m_app.modes().userCapacity, 1, FloorMaskTable::kUsers);
    users.reserve(capacity);
    for (int u = 0; u < capacity; ++u)
        users << QString::asprintf("%05d", u);
    m_users->addItems(users);
    m_users->setCurrentIndex(0);
    for (int v = 1; v <= 254; ++v)
        m_via->addItem(QString::asprintf("%03d", v));
    m_via->setCurrentIndex(0);
    LoadLiftNames();
    for (int r = 0; r < 4; ++r)
        m_capacity->addItem(lift::capacityRowText(r, m_app.modes().userCapacity));
    m_capacity->setCurrentIndex(1);
    (m_bypass ? m_viaRadio : m_direct)->setChecked(true);
    LoadTargetFloorFile();
    ShowFloorNames();
    ShowUser();

    connect(m_users, &QComboBox::activated, this, &CDlgUserFloor::OnSelectUser);
    connect(m_via, &QComboBox::activated, this, &CDlgUserFloor::OnSelectViaNode);
    connect(m_areas, &QComboBox::activated, this, &CDlgUserFloor::OnSelectArea);
}

CDlgUserFloor::~CDlgUserFloor() = default;

QString CDlgUserFloor::dataFolder() const { return DataFolder::fromStored(settings::kDataPath.get()); }

void CDlgUserFloor::reject()
{
    settings::kLiftDirectBypass.set(m_bypass);
    m_table.reset();
    QDialog::reject();
}

void CDlgUserFloor::TakeChecks()
{
    if (!m_table)
        return;
    uint16_t bits = 0;
    for (int k = 0; k < 16; ++k)
        if (m_checks[size_t(k)]->isChecked())
            bits = uint16_t(bits | (1u << k));
    m_table->setBank(m_user, m_bank, bits);
}

void CDlgUserFloor::TakeValues()
{
    m_start = m_from->text().toUInt();
    m_end = m_to->text().toUInt();
    m_bypass = m_viaRadio->isChecked() ? 1 : 0;
}

void CDlgUserFloor::ShowRange()
{
    m_from->setText(QString::number(m_start));
    m_to->setText(QString::number(m_end));
}

void CDlgUserFloor::ShowUser()
{
    m_name->clear();
    m_card->clear();
    if (auto* users = m_app.services().get<UserDirectory>()) {
        if (const auto r = users->LoadUserRecord(m_user)) {
            m_name->setText(
                QString::fromStdU16String(rec::utf16Field(r->data(), UserRecord::Name, UserRecord::NameChars)));
            const uint16_t card = rec::le16(r->data(), UserRecord::CardCode);
            const uint16_t site = rec::le16(r->data(), UserRecord::SiteCode);
            m_card->setText(settings::kAbaNum.get() ? QString::asprintf("%lu", (unsigned long)site * 65536ul + card)
                                                    : QString::asprintf("%5d:%5d", site, card));
        }
    }
    const uint16_t bits = m_table ? m_table->bank(m_user, m_bank) : 0;
    for (int k = 0; k < 16; ++k)
        m_checks[size_t(k)]->setChecked((bits >> k) & 1);
}

void CDlgUserFloor::ShowFloorNames()
{
    for (int k = 0; k < 16; ++k)
        m_floorNames[size_t(k)]->setText(m_names.floors[size_t(16 * m_bank + k)]);
}

void CDlgUserFloor::LoadLiftNames()
{
    const bool via = m_bypass != 0;
    m_names = floorfiles::readNamesFile(
        DataFolder::join(dataFolder(), floorfiles::namesFileName(via, m_viaNode, int(m_sel[0]))));
    for (int s = 0; s < floorfiles::kLiftSlots; ++s) {
        QComboBox* c = m_lifts[size_t(s)];
        c->clear();
        c->addItem(QStringLiteral("None"));
        for (int node = 1; node <= floorfiles::kLiftNames; ++node)
            c->addItem(floorfiles::liftItem(node, m_names));
        c->setCurrentIndex(int(m_sel[size_t(s)]));
    }
}

void CDlgUserFloor::LoadTargetFloorFile()
{
    if (!m_table)
        return;
    const bool via = m_bypass != 0;
    floorfiles::loadTargetFloorFile(
        DataFolder::join(dataFolder(), floorfiles::targetFloorFileName(via, m_viaNode, int(m_sel[0]))), *m_table);
}

void CDlgUserFloor::OnSelectUser(int index)
{
    TakeChecks();
    m_user = std::max(0, index);
    m_users->setCurrentIndex(m_user);
    ShowUser();
}

void CDlgUserFloor::OnShowRange(int bank)
{
    TakeChecks();
    m_bank = std::clamp(bank, 0, 3);
    for (int k = 0; k < 16; ++k)
        m_checks[size_t(k)]->setText(QString::asprintf("%02d", 16 * m_bank + k + 1));
    for (int b = 0; b < 4; ++b)
        m_banks[size_t(b)]->setText(QString::asprintf("%02d ~ %02d", 16 * b + 1, 16 * b + 16));
    m_banks[size_t(m_bank)]->setChecked(true);
    ShowFloorNames();
    ShowUser();
}

void CDlgUserFloor::OnSelectViaNode(int index)
{
    m_viaNode = index + 1;
    LoadLiftNames();
    LoadTargetFloorFile();
    ShowFloorNames();
    ShowUser();
}

void CDlgUserFloor::OnSelectLift(int slot, int index)
{
    if (slot < 0 || slot >= floorfiles::kLiftSlots || index < 0)
        return;
    m_sel[size_t(slot)] = uint32_t(index);
    settings::kLiftSel[size_t(slot)].set(index);
    m_lifts[size_t(slot)]->setCurrentIndex(index);
}

void CDlgUserFloor::OnSelectArea(int index) { m_area = std::clamp(index, 0, 15); }

void CDlgUserFloor::OnOK()
{
    TakeValues();
    TakeChecks();
    if (!m_table)
        return;
    const auto path = platform::ChooserService::current().saveFile(
        this, QString(), DataFolder::join(dataFolder(), QStringLiteral("*.floor")),
        QStringLiteral("User Floor Data(*.floor)"));
    if (!path)
        return;
    QString p = *path;
    if (QFileInfo(p).suffix().isEmpty())
        p += QStringLiteral(".floor");
    floorfiles::saveFloorFile(p, *m_table);
    floorfiles::saveSelection(floorfiles::selectionPath(p), m_sel);
}

void CDlgUserFloor::OnLoadFile()
{
    TakeValues();
    if (!m_table)
        return;
    const auto path = platform::ChooserService::current().openFile(this, QString(), dataFolder(),
                                                                   QStringLiteral("User Floor Data(*.floor)"));
    if (!path)
        return;
    floorfiles::loadFloorFile(*path, *m_table);
    if (floorfiles::loadSelection(floorfiles::selectionPath(*path), m_sel))
        for (int s = 0; s < floorfiles::kLiftSlots; ++s)
            m_lifts[size_t(s)]->setCurrentIndex(int(m_sel[size_t(s)]));
    LoadLiftNames();
    ShowFloorNames();
    ShowUser();
    m_writeRange->setEnabled(true);
}

void CDlgUserFloor::OnSaveText()
{
    TakeChecks();
    if (!m_table)
        return;
    const auto path = platform::ChooserService::current().saveFile(
        this, QString(), DataFolder::join(dataFolder(), QStringLiteral("FloorAccess")),
        QStringLiteral("Private Floor Access(*.txt);;Excel File(*.csv)"));
    if (!path)
        return;
    QString p = *path;
    if (QFileInfo(p).suffix().isEmpty())
        p += QStringLiteral(".txt");
    // Every address the controller of lift slot 1 holds; without one, the whole table.
    int rows = FloorMaskTable::kUsers;
    if (m_sel[0] != 0) {
        AreaNodeTable* nodes = m_app.services().get<AreaNodeTable>();
        if (m_bypass) {
            const int viaModel = nodes ? nodes->netFamily(size_t(m_area), size_t(m_viaNode)) : 0;
            rows = lift::layoutForRow(std::max(0, m_capacity->currentIndex()), viaModel, m_app.modes().userCapacity)
                       .capacity;
        } else if (const auto l = lift::layoutForModel(nodes ? nodes->netFamily(size_t(m_area), size_t(m_sel[0])) : 0,
                                                       m_app.modes().userCapacity)) {
            rows = l->capacity;
        }
    }
    floorfiles::exportFloorAccess(p, *m_table, rows);
}

void CDlgUserFloor::OnReadText()
{
    if (!m_table)
        return;
    const auto path = platform::ChooserService::current().openFile(
        this, QString(), DataFolder::join(dataFolder(), QStringLiteral("FloorAccess")),
        QStringLiteral("Text File(*.txt);;Excel File(*.csv)"));
    if (!path)
        return;
    floorfiles::importFloorAccess(*path, *m_table);
    ShowUser();
}

lift::LiftTransfer::Route CDlgUserFloor::route() const
{
    lift::LiftTransfer::Route r;
    r.area = m_area;
    r.via = m_bypass != 0;
    r.viaNode = m_viaNode;
    r.capacityRow = std::max(0, m_capacity->currentIndex());
    r.lifts = m_sel;
    return r;
}

lift::LiftTransfer CDlgUserFloor::transfer()
{
    CJsonClient* link = m_app.services().get<CJsonClient>();
    AreaNodeTable* nodes = m_app.services().get<AreaNodeTable>();
    lift::LiftTransfer t(
        [link](uint8_t area, const uint8_t* f, uint8_t* reply, size_t cap, size_t* len) {
            return link ? link->SendFrameWhole(area, f[0], f, reply, cap, 3, len) : -1;
        },
        [nodes](int area, int node) { return nodes ? nodes->netFamily(size_t(area), size_t(node)) : uint8_t(0); },
        m_app.modes().userCapacity);
    t.setProgress({[this](int maximum) {
                       m_progress->setRange(0, std::max(1, maximum));
                       m_progress->setValue(0);
                   },
                   [this] { m_progress->setValue(m_progress->value() + 1); }});
    return t;
}

bool CDlgUserFloor::WritableRangeOrTell()
{
    const auto label = [](uint32_t id) {
        QString t = res::controlText(kTemplate, id).remove(QLatin1Char('&')).trimmed();
        while (t.endsWith(QLatin1Char(':')) || t.endsWith(QLatin1Char('~')))
            t.chop(1);
        return t.trimmed().isEmpty() ? (id == 2210 ? QStringLiteral("Range start") : QStringLiteral("Range end"))
                                     : t.trimmed();
    };
    // The boxes hold five digits; an end past what a controller holds is cut to it on the way.
    constexpr int64_t kTop = 99999;
    int64_t start = 0, end = 0;
    if (!dlg::integerOrTell(m_from, label(2210), 0, kTop, start) ||
        !dlg::integerOrTell(m_to, label(2211), start, kTop, end))
        return false;
    if (std::all_of(m_sel.begin(), m_sel.end(), [](auto s) { return s == 0; }))
        return dlg::refuseField(m_lifts[0], QStringLiteral("Lift"),
                                QStringLiteral("Please choose the controller of at least one lift slot."));
    return true;
}

void CDlgUserFloor::OnWriteRange()
{
    TakeValues();
    TakeChecks();
    if (!m_table || !WritableRangeOrTell())
        return;
    WaitCursor wait;
    transfer().WriteRange(route(), *m_table, m_start, m_end);
    ShowRange();
}

void CDlgUserFloor::OnReadRange()
{
    TakeValues();
    if (!m_table)
        return;
    WaitCursor wait;
    if (transfer().ReadRange(route(), *m_table, m_start, m_end) == lift::LiftTransfer::Result::Done) {
        ShowUser();
        m_writeRange->setEnabled(true);
    }
    ShowRange();
}

void CDlgUserFloor::OnReadOne()
{
    TakeValues();
    if (!m_table)
        return;
    WaitCursor wait;
    int user = m_user;
    const auto r = transfer().ReadOne(route(), *m_table, user);
    if (user != m_user) {
        m_user = user;
        m_users->setCurrentIndex(user);
    }
    if (r == lift::LiftTransfer::Result::Done)
        ShowUser();
}

void CDlgUserFloor::OnWriteOne()
{
    TakeValues();
    TakeChecks();
    if (!m_table)
        return;
    WaitCursor wait;
    transfer().WriteOne(route(), *m_table, m_user);
}
