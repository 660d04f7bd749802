/*
 * Edits the title, the headings and the twenty enter and exit doors of the user-status list. The
 * constructor gathers the named doors into m_list and gives each combo box the same items, "none"
 * first, so item n stands for m_list[n - 1]. Loading finds the item for a stored number, and
 * accept() turns items back into numbers, so m_list must not change while the dialog is open.
 */
#include "monitor/ui/CDlgDoorMonitor.h"

#include "core/SettingsKeys.h"
#include "core/contracts/AccessServices.h"
#include "core/ui/DialogLayout.h"

#include "platform/Registry.h"
#include "res/Resources.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace settings;

namespace {
// Combo ids of slots 1 to 20.
constexpr std::array<uint32_t, 20> kEnterIds{1709, 1711, 1712, 1713, 1714, 1715, 1716, 1717, 1725, 1726,
                                             1727, 1728, 1729, 1730, 1731, 1732, 1733, 1734, 1735, 1736};
constexpr std::array<uint32_t, 20> kExitIds{1710, 1718, 1719, 1720, 1721, 1722, 1723, 1724, 1737, 1738,
                                            1739, 1740, 1741, 1742, 1743, 1744, 1745, 1746, 1747, 1748};
}  // namespace

CDlgDoorMonitor::CDlgDoorMonitor(DoorDirectory* doors, bool huge, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(res::dialogCaption(kTemplate));
    setObjectName(QString::number(kTemplate));
    m_title = dlg::edit(this, 1706, 255);
    m_left = dlg::edit(this, 1707, 255);
    m_right = dlg::edit(this, 1708, 255);
    m_title->setText(kTitleString.get());
    m_left->setText(kLeftDoorString.get());
    m_right->setText(kRightDoorString.get());

    QStringList names{QStringLiteral("none")};
    const int areas = huge ? 16 : 1;
    // Outside huge mode only area 0 is scanned. Sixteen areas of 256 doors make 4096, exactly
    // kMaxDoors, so the bound cuts nothing off unless the area count grows.
    for (int area = 0; area < areas && m_list.size() < kMaxDoors; ++area)
        for (int door = 0; door <= 255 && m_list.size() < kMaxDoors; ++door) {
            // With no directory each name is empty and the boxes offer "none" alone. Unnamed doors
            // are left out of both m_list and names, which keeps the two in step.
            const QString name = doors ? doors->doorName(area, door) : QString();
            if (name.isEmpty())
                continue;
            m_list.push_back({area, door});
            names << name;
        }
    // Finds the item of a stored number: 517 splits into area 2 and door 5. A door that no longer
    // has a name is not in m_list, so it shows as "none", and OK then stores 0 for it.
    auto select = [this](QComboBox* c, int value) {
        int item = 0;
        for (size_t k = 0; k < m_list.size(); ++k)
            if (m_list[k] == std::make_pair(value / 256, value % 256)) {
                item = int(k) + 1;
                break;
            }
        c->setCurrentIndex(item);
    };
    auto* grid = new QGridLayout;
    dlg::row(grid, 0, kTemplate, 1706, m_title, 0);
    dlg::row(grid, 1, kTemplate, 1707, m_left, 0);
    dlg::row(grid, 1, kTemplate, 1708, m_right, 2);
    for (size_t i = 0; i < 20; ++i) {
        // Handles the enter box and then the exit box of one slot. The tuples hold pointers to the
        // member arrays, so the assignment through combos fills m_enter or m_exit itself. The
        // number label sits in the column before its box, and rows start at 2, below title and
        // headings.
        for (auto [combos, ids, value, column] : {std::tuple{&m_enter, &kEnterIds, kLeftDoorMonitor[i].get(), 1},
                                                  std::tuple{&m_exit, &kExitIds, kRightDoorMonitor[i].get(), 3}}) {
            auto* c = new QComboBox(this);
            c->setObjectName(QString::number((*ids)[i]));
            c->addItems(names);
            select(c, value);
            (*combos)[i] = c;
            grid->addWidget(new QLabel(QString::number(i + 1), this), int(i) + 2, column - 1);
            grid->addWidget(c, int(i) + 2, column);
        }
    }
    auto* ok = dlg::button(this, kTemplate, 1, 1032);
    auto* cancel = dlg::button(this, kTemplate, 2, 1050);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CDlgDoorMonitor::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgDoorMonitor::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
}

void CDlgDoorMonitor::accept()
{
    platform::Registry::Batch batch(platform::Registry::instance());
    // The reverse of select: item 0, or -1 when nothing is chosen, gives 0; otherwise the item
    // less one indexes m_list, and area 2, door 5 gives 517.
    auto value = [this](QComboBox* c) {
        const int item = c->currentIndex();
        if (item <= 0 || size_t(item) > m_list.size())
            return 0;
        const auto [area, door] = m_list[size_t(item) - 1];
        return area * 256 + door;
    };
    for (size_t i = 0; i < 20; ++i) {
        kLeftDoorMonitor[i].set(value(m_enter[i]));
        kRightDoorMonitor[i].set(value(m_exit[i]));
    }
    kTitleString.set(m_title->text());
    kLeftDoorString.set(m_left->text());
    kRightDoorString.set(m_right->text());
    QDialog::accept();
}
