#include "access/ui/CDlgUserDoorGroupSetToolbar.h"

#include "core/ui/DialogLayout.h"

#include "res/Resources.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

CDlgUserDoorGroupSetToolbar::CDlgUserDoorGroupSetToolbar(int zone, QWidget* parent)
    : QDialog(parent), m_zone(zone >= 64 || zone < 0 ? 0 : zone)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* g = new QGridLayout(this);
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("1193"));
    m_combo->addItem(QStringLiteral("Free"));
    for (int z = 1; z <= 63; ++z)
        m_combo->addItem(QString::asprintf("%02d", z));
    m_combo->setCurrentIndex(m_zone);
    dlg::row(g, 0, kTemplate, 1193, m_combo);
    auto* buttons = new QHBoxLayout;
    QPushButton* ok = dlg::button(this, kTemplate, 1);
    QPushButton* cancel = dlg::button(this, kTemplate, 2);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    g->addLayout(buttons, 1, 0, 1, 2);
    connect(ok, &QPushButton::clicked, this, &CDlgUserDoorGroupSetToolbar::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgUserDoorGroupSetToolbar::accept()
{
    m_zone = std::max(0, m_combo->currentIndex());
    QDialog::accept();
}
