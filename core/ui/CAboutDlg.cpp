/*
 * Builds the About box entirely in its constructor, with the storage mode passed in as a flag and
 * OK as the one control that acts.
 */
#include "core/ui/CAboutDlg.h"

#include "core/ui/DialogLayout.h"

#include "platform/gui/GuiResources.h"
#include "res/Resources.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

CAboutDlg::CAboutDlg(bool sqlMode, QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* g = new QGridLayout(this);
    auto* icon = new QLabel(this);
    const QPixmap pix = platform::iconPixmap(1722);
    // A null pixmap would leave the icon column blank, so the style's computer icon at 32 x 32
    // takes its place.
    icon->setPixmap(pix.isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32) : pix);
    g->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    // The two-string arg() fills %1 and %2 in one pass and the next one fills %3, giving
    // "DorielClientSQL Version 10.3 (Build 220503)".
    auto* title = new QLabel(
        QStringLiteral("%1 Version %2 (Build %3)").arg(QLatin1String(kProgram), QLatin1String(kVersion)).arg(kBuild),
        this);
    title->setObjectName(QStringLiteral("title"));
    g->addWidget(title, 0, 1);
    m_mode = new QLabel(sqlMode ? QStringLiteral("SQL Database Mode") : QStringLiteral("File System Mode"), this);
    m_mode->setObjectName(QStringLiteral("1322"));
    g->addWidget(m_mode, 1, 1);
    QPushButton* ok = dlg::button(this, kTemplate, 1, 1032);
    ok->setDefault(true);
    g->addWidget(ok, 0, 2, 2, 1, Qt::AlignTop);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString CAboutDlg::modeText() const { return m_mode->text(); }
