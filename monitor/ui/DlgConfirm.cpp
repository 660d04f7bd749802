/*
 * Builds two small confirmation dialogs from one shared layout, where build() creates the picture
 * and the wired OK button and each constructor then gives that button its own animation or icon.
 */
#include "monitor/ui/DlgConfirm.h"

#include "widgets/COXBitmapButton.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The common layout: the picture above the OK button (control 1), an empty caption.
COXBitmapButton* build(QDialog* dlg, uint32_t templateId, uint32_t picture)
{
    dlg->setObjectName(QString::number(templateId));
    dlg->setWindowTitle(QString());
    auto* layout = new QVBoxLayout(dlg);
    auto* pic = new QLabel(dlg);
    pic->setObjectName(QStringLiteral("picture"));
    // The number picks the resource: 12 would load ":/icons/12.png".
    pic->setPixmap(QPixmap(QStringLiteral(":/icons/%1.png").arg(picture)));
    pic->setAlignment(Qt::AlignCenter);
    layout->addWidget(pic);
    auto* ok = new COXBitmapButton(dlg);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
    // The dialog is the button's parent and deletes it; callers only keep the pointer to finish
    // its look.
    return ok;
}

}  // namespace

DlgConfirmAlarm::DlgConfirmAlarm(QWidget* parent) : QDialog(parent)
{
    m_ok = build(this, kTemplate, kPicture);
    m_ok->LoadAvi(kAnimation);
    m_ok->setMinimumSize(48, 40);
}

DlgConfirmError::DlgConfirmError(QWidget* parent) : QDialog(parent)
{
    m_ok = build(this, kTemplate, kPicture);
    // The icon size follows the current style instead of a fixed pixel count.
    const int icon = QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
    m_ok->LoadIcon(kIcon, true, icon, icon);
}
