#include "access/ui/CDlgUserDoorGroupSet.h"
#include "access/ui/CDlgUserDoorGroupSetToolbar.h"

#include "access/AccessStore.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/DialogLayout.h"

#include "res/Resources.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

CDlgUserDoorGroupSet::CDlgUserDoorGroupSet(CClientApp& app, AccessStore& store, int user, QWidget* owner,
                                           QWidget* frame)
    : QDialog(nullptr), m_app(app), m_store(store), m_user(user), m_owner(owner), m_frame(frame)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::str(10364));
    setModal(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* v = new QVBoxLayout(this);
    m_userLabel = new QLabel(this);
    m_userLabel->setObjectName(QStringLiteral("2145"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("2141"));
    m_list->setFont(QFont(QStringLiteral("Monospace")));
    v->addWidget(m_userLabel);
    v->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    QPushButton* erase = dlg::button(this, kTemplate, 2030);
    QPushButton* copy = dlg::button(this, kTemplate, 2031);
    QPushButton* paste = dlg::button(this, kTemplate, 2032);
    m_modifyZone = dlg::button(this, kTemplate, 2146);
    QPushButton* exit = dlg::button(this, kTemplate, 1623);
    for (QPushButton* b : {erase, copy, paste, m_modifyZone, exit})
        buttons->addWidget(b);
    v->addLayout(buttons);

    const bool many = m_app.modes().HugeDoorGroupMode != 0;
    for (int a = many ? 0 : 1; a <= (many ? 15 : 1); ++a)
        for (int d = 0; d < 256; ++d) {
            const QString name = m_store.LoadDoorName(a, d);
            if (!name.isEmpty())
                m_entries.push_back({a, d, name});
        }
    FillDoorList();
    m_clipboard = m_store.LoadUserDoorGroupSet(m_user);
    placeBesideOwner();
    QApplication::restoreOverrideCursor();

    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) { m_modifyZone->setEnabled(row >= 0); });
    connect(erase, &QPushButton::clicked, this, &CDlgUserDoorGroupSet::OnEraseAll);
    connect(copy, &QPushButton::clicked, this, &CDlgUserDoorGroupSet::OnCopy);
    connect(paste, &QPushButton::clicked, this, &CDlgUserDoorGroupSet::OnPaste);
    connect(m_modifyZone, &QPushButton::clicked, this, &CDlgUserDoorGroupSet::OnModifyZone);
    connect(exit, &QPushButton::clicked, this, &CDlgUserDoorGroupSet::reject);
}

QString CDlgUserDoorGroupSet::areaName(int area) const
{
    if (auto* t = m_app.services().get<AreaNodeTable>())
        return t->areaName(size_t(area));
    if (m_app.areaNodeTable())
        return AreaNodeTable(m_app.areaNodeTable()).areaName(size_t(area));
    return {};
}

void CDlgUserDoorGroupSet::SetUser(int user)
{
    m_user = user;
    FillDoorList();
}

void CDlgUserDoorGroupSet::FillDoorList()
{
    m_userLabel->setText(QString::asprintf("%05d", m_user));
    m_list->clear();
    const UserDoorGroupSet set = m_store.LoadUserDoorGroupSet(m_user);
    for (const Entry& e : m_entries) {
        const int z = set.zone(e.area, e.door);
        const QString zone = z >= 1 && z <= 63 ? QString::asprintf("Zone(%04d)", z) : QStringLiteral("Zone(Free)");
        auto* item = new QListWidgetItem(QString::asprintf("%02d.%03d ", e.area, e.door) + areaName(e.area) +
                                             QLatin1Char('.') + e.name.leftJustified(10) + QLatin1Char(' ') + zone,
                                         m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(set.door(e.area, e.door) ? Qt::Checked : Qt::Unchecked);
    }
    m_modifyZone->setEnabled(m_list->currentRow() >= 0);
}

void CDlgUserDoorGroupSet::StoreDoorChecks()
{
    // The set is read again for this user: a download may have left another user's set in
    // the store's buffer since the list was filled.
    UserDoorGroupSet set = m_store.LoadUserDoorGroupSet(m_user);
    for (int i = 0; i < m_list->count() && size_t(i) < m_entries.size(); ++i)
        set.setDoor(m_entries[size_t(i)].area, m_entries[size_t(i)].door, m_list->item(i)->checkState() == Qt::Checked);
    m_store.SaveUserDoorGroupSet(m_user, set);
}

void CDlgUserDoorGroupSet::OnCopy()
{
    StoreDoorChecks();
    m_clipboard = m_store.LoadUserDoorGroupSet(m_user);
}

void CDlgUserDoorGroupSet::OnPaste()
{
    m_store.SaveUserDoorGroupSet(m_user, m_clipboard);
    FillDoorList();
}

void CDlgUserDoorGroupSet::OnEraseAll()
{
    m_store.SaveUserDoorGroupSet(m_user, UserDoorGroupSet{});
    FillDoorList();
}

void CDlgUserDoorGroupSet::OnModifyZone()
{
    const int row = m_list->currentRow();
    if (row < 0 || size_t(row) >= m_entries.size())
        return;
    const Entry e = m_entries[size_t(row)];
    UserDoorGroupSet set = m_store.LoadUserDoorGroupSet(m_user);
    CDlgUserDoorGroupSetToolbar t(set.zone(e.area, e.door), this);
    if (t.exec() == QDialog::Accepted) {
        set = m_store.LoadUserDoorGroupSet(m_user);
        set.setZone(e.area, e.door, uint8_t(t.zone()));
        m_store.SaveUserDoorGroupSet(m_user, set);
        StoreDoorChecks();
    }
    FillDoorList();
    m_list->setCurrentRow(row);
}

void CDlgUserDoorGroupSet::reject()
{
    // Under the main frame the window stays as it is until it goes, as the frame's own windows do.
    if (!qobject_cast<CMainFrame*>(m_frame.data()))
        hide();
    deleteLater();
}

void CDlgUserDoorGroupSet::placeBesideOwner()
{
    adjustSize();
    QWidget* owner = m_owner.data();
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect work = screen->availableGeometry();
    const QRect ref = owner && owner->isVisible() && !owner->isMinimized() ? owner->frameGeometry() : work;
    QRect r(QPoint(ref.right() - 8, ref.top() + 78), frameGeometry().size());
    if (r.right() > work.right())
        r.moveRight(work.right());
    if (r.bottom() > work.bottom())
        r.moveBottom(work.bottom());
    if (r.left() < work.left())
        r.moveLeft(work.left());
    if (r.top() < work.top())
        r.moveTop(work.top());
    move(r.topLeft());
}
