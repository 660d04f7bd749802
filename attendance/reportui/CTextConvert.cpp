/*
 * Asks for a start and an end date, proposes the range held in the settings, and delivers the
 * choice in six public integers. accept() copies both pickers into these and closes the dialog
 * only if the range check passes. The settings are read here but not written.
 */
#include "attendance/reportui/CTextConvert.h"

#include "core/SettingsKeys.h"
#include "core/ui/DateRange.h"
#include "core/ui/DialogLayout.h"
#include "res/Resources.h"
#include "widgets/COXBitmapButton.h"

#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QProgressBar>

namespace {

using dlg::named;

}  // namespace

CTextConvert::CTextConvert(QWidget* parent) : QDialog(parent)
{
    using namespace settings;
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* form = new QFormLayout(this);
    m_start = named(new QDateEdit(this), 1534);
    m_end = named(new QDateEdit(this), 1533);
    m_start->setCalendarPopup(true);
    m_end->setCalendarPopup(true);
    form->addRow(res::controlText(kTemplate, 1536), m_start);
    form->addRow(res::controlText(kTemplate, 1535), m_end);
    auto* progress = named(new QProgressBar(this), 1380);
    progress->setRange(0, 100);
    progress->setValue(0);
    form->addRow(progress);
    auto* start = named(new COXBitmapButton(res::controlText(kTemplate, 1), this), 1);
    auto* exit = named(new COXBitmapButton(res::controlText(kTemplate, 2), this), 2);
    start->LoadIcon(1032);
    exit->LoadIcon(1050);
    start->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start);
    buttons->addWidget(exit);
    form->addRow(buttons);
    connect(start, &QPushButton::clicked, this, &CTextConvert::accept);
    connect(exit, &QPushButton::clicked, this, &CTextConvert::reject);

    // Taken over as stored, even when they form no real date; accept() replaces them with what the
    // pickers show.
    fromYear = kYearStr.get();
    toYear = kYearEnd.get();
    fromMonth = kMonthStr.get();
    toMonth = kMonthEnd.get();
    fromDay = kDayStr.get();
    toDay = kDayEnd.get();
    // A stored date the calendar lacks leaves the picker at its own default.
    if (const QDate d(fromYear, fromMonth, fromDay); d.isValid())
        m_start->setDate(d);
    // Each end is judged alone: a stored start of 31 February is skipped while a valid end is
    // still shown.
    if (const QDate d(toYear, toMonth, toDay); d.isValid())
        m_end->setDate(d);
    // Works on the pickers, so both must be filled first.
    dlg::proposeForwardRange(m_start, m_end);
}

void CTextConvert::accept()
{
    // The integers are overwritten before the range is checked. After a refused Start they hold
    // the refused range, so read them only once the dialog was accepted.
    const QDate s = m_start->date(), e = m_end->date();
    fromYear = s.year();
    fromMonth = s.month();
    fromDay = s.day();
    toYear = e.year();
    toMonth = e.month();
    toDay = e.day();
    // The dialog stays open; the operator is told why nothing ran.
    if (!dlg::forwardRangeOrTell(m_start, m_end))
        return;
    QDialog::accept();
}
