/*
 * Shows and edits the anti-passback states of one controller, 50 users at a time. Choosing a
 * controller reads its configuration and then a page of states into m_map. The boxes and the
 * inside list are drawn from m_map, and a write compares the boxes with it to find what changed.
 * Each exchange goes through link(), which takes the area, node, model and lot in force at that
 * moment, so these members must be set before it is called. m_readDone becomes true only after a
 * page was read, and writing depends on it.
 */
#include "access/ui/CCardAnti.h"

#include "access/DoorControl.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/CommandTable.h"
#include "core/contracts/AccessServices.h"
#include "core/contracts/UserServices.h"
#include "core/ui/DialogLayout.h"

#include "platform/Bytes.h"
#include "platform/MessageService.h"
#include "res/Resources.h"
#include "users/UserRecord.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

using dlg::combo;

Qt::CheckState checkOf(AntiPassMap::State s)
{
    // Partly checked stands for a state the map does not know. OnWrite turns the boxes back with
    // the same pairing, so the two must change together.
    return s == AntiPassMap::Inside ? Qt::Checked : s == AntiPassMap::Unknown ? Qt::PartiallyChecked : Qt::Unchecked;
}

}  // namespace

CCardAnti::CCardAnti(CClientApp& app, QWidget* parent) : QDialog(parent), m_app(app)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* top = new QVBoxLayout(this);
    auto* choose = new QGridLayout;
    m_areas = combo(this, 1201);
    m_nodes = combo(this, 1202);
    m_range = combo(this, 1197);
    m_lots = combo(this, 1203);
    dlg::row(choose, 0, kTemplate, 1201, m_areas, 0);
    dlg::row(choose, 0, kTemplate, 1202, m_nodes, 2);
    dlg::row(choose, 0, kTemplate, 1197, m_range, 4);
    dlg::row(choose, 0, kTemplate, 1203, m_lots, 6);
    top->addLayout(choose);

    auto* legend = new QHBoxLayout;
    // The legend shows one disabled box for each of the three states. Tristate must be on for the
    // partly checked sample to be a regular state of its box.
    for (auto [id, state] : {std::pair{1386, Qt::Checked}, {1387, Qt::Unchecked}, {1389, Qt::PartiallyChecked}}) {
        QCheckBox* c = dlg::check(this, kTemplate, uint32_t(id));
        c->setTristate(true);
        c->setCheckState(state);
        c->setEnabled(false);
        legend->addWidget(c);
    }
    legend->addStretch();
    m_inside = dlg::edit(this, 1385, 6);
    m_inside->setReadOnly(true);
    m_space = new QLabel(this);
    m_space->setObjectName(QStringLiteral("1391"));
    legend->addWidget(new QLabel(res::controlText(kTemplate, 1385)));
    legend->addWidget(m_inside);
    legend->addWidget(new QLabel(res::controlText(kTemplate, 1391)));
    legend->addWidget(m_space);
    top->addLayout(legend);

    auto* grid = new QGridLayout;
    for (int i = 0; i < kPage; ++i) {
        auto* c = new QCheckBox(this);
        // Box i carries the object name 1098 + i and shows user first() + i; the grid holds ten
        // boxes a row, so box 23 sits in row 2, column 3.
        c->setObjectName(QString::number(1098 + i));
        c->setTristate(true);
        m_boxes[size_t(i)] = c;
        grid->addWidget(c, i / 10, i % 10);
    }
    top->addLayout(grid);
    m_hint = new QLabel(res::str(10028), this);
    m_hint->setObjectName(QStringLiteral("1368"));
    top->addWidget(m_hint);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("2197"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("Station"), QStringLiteral("Num"), QStringLiteral("Name")});
    m_list->setColumnWidth(0, 80);
    m_list->setColumnWidth(1, 60);
    m_list->setColumnWidth(2, 150);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setMinimumHeight(120);
    top->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    m_write = dlg::button(this, kTemplate, 1348, 1067);
    QPushButton* read = dlg::button(this, kTemplate, 1347, 1068);
    m_reset = dlg::button(this, kTemplate, 1330, 1069);
    QPushButton* exit = dlg::button(this, kTemplate, 2, 1050);
    for (QPushButton* b : {m_write, read, m_reset, exit}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    top->addLayout(buttons);
    connect(m_write, &QPushButton::clicked, this, &CCardAnti::OnWrite);
    connect(read, &QPushButton::clicked, this, [this] {
        // Read on a controller that keeps no map answers as the reader dialog does.
        if (!AntiPassLink::served(link().model))
            platform::AfxMessageBox(DoorControl::unsupportedText() + QLatin1Char('\n') + unservedText(),
                                    platform::MB_ICONERROR);
        OnRead();
    });
    connect(m_reset, &QPushButton::clicked, this, &CCardAnti::OnReset);
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);

    AreaNodeTable* nodes = m_app.services().get<AreaNodeTable>();
    for (int a = 0; a < 16; ++a)
        m_areas->addItem(QString::asprintf("%02d:", a) + (nodes ? nodes->areaName(size_t(a)) : QString()));
    for (int n = 1; n <= 253; ++n)
        m_nodes->addItem(QString::asprintf("%03d", n));
    // Item p covers the users p * 50 to p * 50 + 49, for example item 3 reads 0150-0199. The item
    // index is used directly as m_page.
    for (int p = 0; p < AntiPassMap::kUsers / kPage; ++p)
        m_range->addItem(QString::asprintf("%04d-%04d", p * kPage, p * kPage + kPage - 1));
    // Item 0 is labelled 16 and items 1 to 15 carry their own number, so the index stays within
    // 0..15 while the operator sees lots 1 to 16.
    for (int l = 0; l < 16; ++l)
        m_lots->addItem(QString::asprintf("%02d", l == 0 ? 16 : l));
    m_lots->setCurrentIndex(m_lot);
    const cmd::Command* c = cmd::find(cmd::AntiPassMap);
    // Write and Reset need the operator level in column 2 of the command's row; Read is not tied
    // to a level here.
    const bool mayWrite = !c || m_app.operators().currentLevel() >= m_app.requiredLevels().cell(c->row, 2);
    m_write->setEnabled(mayWrite);
    m_reset->setEnabled(mayWrite);
    connect(m_areas, &QComboBox::activated, this, &CCardAnti::OnSelectArea);
    connect(m_nodes, &QComboBox::activated, this, &CCardAnti::OnSelectController);
    connect(m_range, &QComboBox::activated, this, &CCardAnti::OnSelectRange);
    connect(m_lots, &QComboBox::activated, this, &CCardAnti::OnSelectLot);
    // Comes last because it fills the counts, boxes and list, which must all exist by now. The
    // combos report through activated, which fires only on a user's choice, so setting an index in
    // code does not start a second read.
    OnSelectController(0);
}

AntiPassLink CCardAnti::link()
{
    CJsonClient* l = m_app.services().get<CJsonClient>();
    // The first byte of the frame is also passed on as the node to address. Without a server link
    // the sender returns -1, so callers need no null check of their own.
    AntiPassLink a([l](uint8_t area, const uint8_t* f, uint8_t* reply, size_t cap,
                       size_t* len) { return l ? l->SendFrameWhole(area, f[0], f, reply, cap, 3, len) : -1; },
                   [](int ms) { QThread::msleep(ulong(ms)); });
    a.area = m_area;
    a.node = m_node;
    AreaNodeTable* nodes = m_app.services().get<AreaNodeTable>();
    a.model = nodes ? nodes->netFamily(size_t(m_area), size_t(m_node)) : 0;
    a.lot = m_lot;
    return a;
}

bool CCardAnti::ReadPage()
{
    // A controller of another model keeps no map: nothing is read, and the dialog says so in
    // place of the user boxes instead of showing everybody as unknown.
    if (!AntiPassLink::served(link().model)) {
        m_readDone = false;
        for (QCheckBox* b : m_boxes)
            b->setVisible(false);
        m_hint->setText(unservedText());
        m_hint->setVisible(true);
        return false;
    }
    m_hint->setText(res::str(10028));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Cleared before the exchange, so that the states of an earlier page cannot pass for the one
    // now asked for. The range is inclusive: page 0 asks for users 0 to 49.
    m_readDone = false;
    const bool ok = link().ReadAntiStates(first(), first() + kPage - 1, m_map);
    QApplication::restoreOverrideCursor();
    // Boxes and hint take turns in view: after a failed read the hint replaces the boxes, and a
    // later good read brings them back.
    for (QCheckBox* b : m_boxes)
        b->setVisible(ok);
    m_hint->setVisible(!ok);
    m_readDone = ok;
    return ok;
}

void CCardAnti::ShowPage()
{
    for (int i = 0; i < kPage; ++i) {
        const int u = first() + i;
        m_boxes[size_t(i)]->setText(QString::asprintf("%04d", u));
        m_boxes[size_t(i)]->setCheckState(checkOf(m_map.state(u)));
    }
}

void CCardAnti::FillInsideList(int from, int to)
{
    m_list->clear();
    // The lot index is turned into a position in the door array: item 3 (lot 03) uses doors[2],
    // and item 0 (lot 16) uses doors[15].
    const int door = m_config.doors[size_t(m_lot == 0 ? 15 : m_lot - 1)];
    DoorDirectory* doors = m_app.services().get<DoorDirectory>();
    const QString station = doors ? doors->doorName(m_area, door) : QString();
    UserDirectory* users = m_app.services().get<UserDirectory>();
    for (int u = from; u <= to; ++u) {
        // The user record is loaded only for users inside; the others are passed over before the
        // directory is asked. A user without a record is still listed, with an empty name.
        if (!m_map.isInside(u))
            continue;
        QString name;
        if (users)
            if (const auto r = users->LoadUserRecord(u))
                name = QString::fromStdU16String(rec::utf16Field(r->data(), UserRecord::Name, UserRecord::NameChars));
        m_list->addTopLevelItem(new QTreeWidgetItem({station, QString::asprintf("%04d", u), name}));
    }
}

void CCardAnti::ShowCounts()
{
    int space = m_config.space, inside = m_config.inside;
    // A car park counts each lot apart, so the totals of the controller are replaced by those of
    // the chosen lot. The lot arrays are indexed by m_lot itself, unlike the door array.
    if (m_config.carPark()) {
        space = m_config.lotSpace[size_t(m_lot)];
        inside = m_config.lotInside[size_t(m_lot)];
    }
    m_inside->setText(QString::number(inside));
    m_space->setText(QString::number(space));
}

QString CCardAnti::unservedText() const
{
    return QString::asprintf(
        "Controller %02d:%03d keeps no anti-passback map: choose a controller that keeps one "
        "(models 13 and 22).",
        m_area, m_node);
}

void CCardAnti::OnRead()
{
    ReadPage();
    ShowPage();
    FillInsideList(first(), first() + kPage - 1);
}

void CCardAnti::OnWrite()
{
    // Without a page read there is nothing to compare the boxes with, and hidden boxes could be
    // taken for changes.
    if (!m_readDone)
        return;
    AntiPassLink l = link();
    for (int i = 0; i < kPage; ++i) {
        const int u = first() + i;
        const AntiPassMap::State now = m_map.state(u);
        AntiPassMap::State want = now;
        switch (m_boxes[size_t(i)]->checkState()) {
        case Qt::Unchecked: want = AntiPassMap::Outside; break;
        case Qt::Checked: want = AntiPassMap::Inside; break;
        default: want = AntiPassMap::Unknown; break;
        }
        // Only users whose box differs from the map are sent. If users 0007 and 0012 were changed
        // on page 0, two calls are made instead of fifty.
        if (want == now)
            continue;
        m_map.setState(u, want);
        l.SetUserAntiState(u, want);
    }
    ShowPage();
}

void CCardAnti::OnReset()
{
    // The reset covers the users of the shown page, not the whole controller. The page is then
    // read again, so that the boxes show what the controller holds.
    link().Reset(first(), first() + kPage - 1);
    OnRead();
}

void CCardAnti::OnSelectArea(int index) { m_area = std::clamp(index, 0, 15); }

void CCardAnti::OnSelectRange(int index)
{
    m_page = std::clamp(index, 0, AntiPassMap::kUsers / kPage - 1);
    m_range->setCurrentIndex(m_page);
    OnRead();
}

void CCardAnti::OnSelectLot(int index)
{
    m_lot = std::clamp(index, 0, 15);
    m_lots->setCurrentIndex(m_lot);
    // The lot travels with link(), so the states are read again for it before the counts are taken
    // from the configuration already held.
    OnRead();
    ShowCounts();
}

void CCardAnti::OnSelectController(int index)
{
    // The map read belongs to the controller it came from.
    m_readDone = false;
    // The combo index runs from 0 to 252 and the nodes from 1 to 253, so index 0 is node 1.
    m_node = std::clamp(index, 0, 252) + 1;
    m_nodes->setCurrentIndex(m_node - 1);
    AntiPassLink l = link();
    // Starts from an empty configuration, so that counts and doors of the controller chosen before
    // do not stay behind if this one gives none.
    m_config = AntiPassLink::Config{};
    if (l.model == 13) {
        if (l.ReadConfig(m_config)) {
            m_lots->setEnabled(m_config.carPark());
            if (!m_config.carPark()) {
                // Without a car park there are no lots to choose from, so the lot goes back to
                // item 0 before the counts and the page are read.
                m_lot = 0;
                m_lots->setCurrentIndex(0);
            }
        }
    } else if (l.model == 22) {
        if (!l.ReadConfig(m_config))
            return;
        m_lot = 0;
        m_lots->setCurrentIndex(0);
        m_lots->setEnabled(false);
        m_inside->setEnabled(false);
    }
    ShowCounts();
    OnRead();
}
