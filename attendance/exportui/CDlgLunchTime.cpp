/*
 * Shows the six meal windows in a grid of time pickers, a start and a stop per row. The
 * constructor reads the minutes from the settings, keeps them in m_minutes and fills the pickers
 * from them. Nothing is read back from the pickers, so an edit ends with the dialog.
 */
#include "attendance/exportui/CDlgLunchTime.h"

#include "core/SettingsKeys.h"

#include "res/Resources.h"

#include "widgets/COXBitmapButton.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeEdit>
#include <QVBoxLayout>

CDlgLunchTime::CDlgLunchTime(QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    for (int k = 0; k < 6; ++k) {
        // Starts take places 0 to 5 and stops 6 to 11. The stop of row 2 is therefore at 1 * 6 + 2
        // = 8, in grid column 2, under the object name 2065.
        m_minutes[size_t(k)] = settings::kLunchStart[size_t(k)].get();
        m_minutes[size_t(6 + k)] = settings::kLunchStop[size_t(k)].get();
        auto* label = new QLabel(res::controlText(kTemplate, uint32_t(9001 + k)), this);
        label->setObjectName(QString::number(9001 + k));
        grid->addWidget(label, k, 0);
        for (int s = 0; s < 2; ++s) {
            auto* t = new QTimeEdit(this);
            t->setObjectName(QString::number(2060 + 2 * k + s));
            t->setDisplayFormat(QStringLiteral("HH:mm"));
            const int m = m_minutes[size_t(s * 6 + k)];
            // The hour is wrapped because QTime has no hour 24: 1440 minutes shows as 00:00, while
            // m_minutes keeps 1440.
            t->setTime(QTime(m / 60 % 24, m % 60, 0));
            m_pickers[size_t(s * 6 + k)] = t;
            grid->addWidget(t, k, 1 + s);
        }
    }
    auto* buttons = new QHBoxLayout;
    auto* ok = new COXBitmapButton(res::controlText(kTemplate, 1), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->LoadIcon(1032);
    ok->setDefault(true);
    auto* cancel = new COXBitmapButton(res::controlText(kTemplate, 2), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->LoadIcon(1050);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}
