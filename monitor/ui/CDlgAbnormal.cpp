/*
 * Lets the operator edit which events count as abnormal and keeps the choices in the settings. The
 * constructor builds the controls and fills them from the stored values; accept() checks the
 * interval and then writes everything back, while Cancel goes to reject() and writes nothing.
 * Controls and settings are paired only by their place in parallel arrays, so the lists in both
 * methods must keep the same order.
 */
#include "monitor/ui/CDlgAbnormal.h"

#include "core/ui/DialogLayout.h"

#include "core/SettingsKeys.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "res/Resources.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

namespace {

// The reverse of addTime: 13:45 gives 13 * 60 + 45 = 825. The result lies between 0 and 1439.
int minutesOf(const QTimeEdit* t) { return t->time().hour() * 60 + t->time().minute(); }

}  // namespace

QCheckBox* CDlgAbnormal::addCheck(uint32_t id) { return dlg::check(this, kTemplate, id); }

// Splits the minutes into hour and minute, so 825 shows as 13:45. The clamps keep the QTime valid
// when the setting holds a value outside the day: 1500 gives hour 25, cut to 23, and minute 0, so
// 23:00; a negative value shows as 00:00.
QTimeEdit* CDlgAbnormal::addTime(uint32_t id, int minutes)
{
    auto* t = new QTimeEdit(this);
    t->setObjectName(QString::number(id));
    t->setDisplayFormat(QStringLiteral("HH:mm"));
    t->setTime(QTime(std::clamp(minutes / 60, 0, 23), std::clamp(minutes % 60, 0, 59)));
    return t;
}

CDlgAbnormal::CDlgAbnormal(QWidget* parent) : QDialog(parent)
{
    using namespace settings;
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* grid = new QGridLayout;
    // Index i here is index i of m_single, and accept() lists the same keys again in this order; a
    // key moved in one list alone would save a tick under another event.
    const std::array<std::pair<uint32_t, IntKey>, 6> singles{{{2070, kEventChkInvalidCard},
                                                              {2079, kEventChkExpiry},
                                                              {2074, kEventChkOpenTooLong},
                                                              {2075, kEventChkForceOpen},
                                                              {2076, kEventChkFpError},
                                                              {2077, kEventChkOffLine}}};
    for (size_t i = 0; i < singles.size(); ++i) {
        m_single[i] = addCheck(singles[i].first);
        m_single[i]->setChecked(singles[i].second.get() != 0);
        // Three checks to a row, each two columns wide: i = 4 goes to row 1, column 2.
        grid->addWidget(m_single[i], int(i / 3), int(i % 3) * 2, 1, 2);
    }
    // Entry i of these arrays and of the indexed settings belongs to one span. The spans take rows
    // 2 to 5, below the two rows of single checks.
    const uint32_t zoneChecks[] = {2071, 2072, 2082, 2083};
    const uint32_t zoneStarts[] = {1566, 1567, 1568, 1569};
    const uint32_t zoneEnds[] = {1559, 1560, 1561, 1562};
    const uint32_t prompts[] = {2080, 2081, 2085, 2087};
    for (size_t i = 0; i < 4; ++i) {
        const int r = 2 + int(i);
        m_zone[i] = addCheck(zoneChecks[i]);
        m_zone[i]->setChecked(kEventChkZone[i].get() != 0);
        m_zoneStart[i] = addTime(zoneStarts[i], kEventZoneStr[i].get());
        m_zoneEnd[i] = addTime(zoneEnds[i], kEventZoneEnd[i].get());
        m_prompt[i] = dlg::edit(this, prompts[i], 255);
        m_prompt[i]->setText(kEventPrompt[i].get());
        grid->addWidget(m_zone[i], r, 0);
        grid->addWidget(m_zoneStart[i], r, 1);
        grid->addWidget(m_zoneEnd[i], r, 2);
        grid->addWidget(m_prompt[i], r, 3, 1, 3);
    }
    m_interval = addCheck(2073);
    m_interval->setChecked(kEventChkInterval.get() != 0);
    m_intervalMinutes = dlg::edit(this, 2078, 4);
    m_intervalMinutes->setText(QString::number(kEventInterval.get()));
    m_intervalPrompt = dlg::edit(this, 2086, 255);
    m_intervalPrompt->setText(kEventIntervalPrompt.get());
    grid->addWidget(m_interval, 6, 0);
    grid->addWidget(m_intervalMinutes, 6, 1);
    grid->addWidget(m_intervalPrompt, 6, 2, 1, 4);
    auto* monitoring = new QLabel(res::controlText(kTemplate, 2092), this);
    m_interStart = addTime(2092, kEventInterStr.get());
    m_interEnd = addTime(2093, kEventInterEnd.get());
    grid->addWidget(monitoring, 7, 0);
    grid->addWidget(m_interStart, 7, 1);
    grid->addWidget(m_interEnd, 7, 2);

    auto* ok = dlg::button(this, kTemplate, 1, 1032);
    auto* cancel = dlg::button(this, kTemplate, 2, 1050);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CDlgAbnormal::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgAbnormal::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
}

void CDlgAbnormal::accept()
{
    using namespace settings;
    bool ok = false;
    // Text that is empty or not a whole number leaves ok false and is refused like a number out of
    // range; 0 and 1440 themselves pass.
    const int interval = m_intervalMinutes->text().trimmed().toInt(&ok);
    // A refused interval keeps the dialog open and writes nothing.
    if (!ok || interval < 0 || interval > 1440) {
        platform::AfxMessageBox(QStringLiteral("Please enter an integer between 0 and 1440."), platform::MB_OK);
        m_intervalMinutes->setFocus();
        return;
    }
    // Opened only once the interval has passed, and alive until the method returns, so every set()
    // below falls inside it.
    platform::Registry::Batch batch(platform::Registry::instance());
    const std::array<IntKey, 6> singles{kEventChkInvalidCard, kEventChkExpiry,  kEventChkOpenTooLong,
                                        kEventChkForceOpen,   kEventChkFpError, kEventChkOffLine};
    for (size_t i = 0; i < singles.size(); ++i)
        singles[i].set(m_single[i]->isChecked() ? 1 : 0);
    kEventChkInterval.set(m_interval->isChecked() ? 1 : 0);
    kEventInterval.set(interval);
    kEventIntervalPrompt.set(m_intervalPrompt->text());
    for (size_t i = 0; i < 4; ++i) {
        kEventChkZone[i].set(m_zone[i]->isChecked() ? 1 : 0);
        kEventZoneStr[i].set(minutesOf(m_zoneStart[i]));
        kEventZoneEnd[i].set(minutesOf(m_zoneEnd[i]));
        kEventPrompt[i].set(m_prompt[i]->text());
    }
    kEventInterStr.set(minutesOf(m_interStart));
    kEventInterEnd.set(minutesOf(m_interEnd));
    QDialog::accept();
}
