/*
 * Fills its widgets from the stored settings in the constructor and writes the whole set back in
 * accept(). Between the two the widgets alone hold the edits, so leaving through reject() changes
 * no setting. The date, clock and calendar choices are stored as zero-based button positions:
 * radios() assigns these positions and picked() reads them back.
 */
#include "attendance/reportui/CDlgTitle.h"

#include "core/SettingsKeys.h"
#include "core/ui/DialogLayout.h"
#include "res/Resources.h"
#include "widgets/COXBitmapButton.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

using dlg::named;

// A radio group of consecutive ids from `first`; a stored value outside it checks nothing.
QButtonGroup* radios(QWidget* owner, QGroupBox* box, uint32_t first, std::initializer_list<const char*> labels,
                     int stored)
{
    // The group belongs to the dialog while the buttons belong to the box. Each button carries two
    // numbers: with first 1692, the third button has control id 1694 but group id 2, and the group
    // id is what gets stored.
    auto* group = new QButtonGroup(owner);
    auto* layout = new QVBoxLayout(box);
    int i = 0;
    for (const char* label : labels) {
        auto* b = named(new QRadioButton(QString::fromLatin1(label), box), first + uint32_t(i));
        group->addButton(b, i);
        layout->addWidget(b);
        if (i == stored)
            b->setChecked(true);
        ++i;
    }
    return group;
}

// The operator's pick, or the stored value when no radio is checked (an out-of-range value
// stays as it was).
int picked(const QButtonGroup* group, int stored)
{
    // checkedId() is -1 when no button is checked. A stored 9 in the six-button date group checks
    // nothing, so without a click 9 is returned and written back.
    const int id = group->checkedId();
    return id >= 0 ? id : stored;
}

}  // namespace

CDlgTitle::CDlgTitle(QWidget* parent) : QDialog(parent)
{
    using namespace settings;
    setWindowTitle(res::dialogCaption(kTemplate));
    auto* grid = new QGridLayout(this);
    m_line1 = named(new QCheckBox(res::controlText(kTemplate, 1931), this), 1931);
    m_title1 = named(new QLineEdit(this), 1933);
    m_line2 = named(new QCheckBox(res::controlText(kTemplate, 1932), this), 1932);
    m_title2 = named(new QLineEdit(this), 1934);
    m_time = named(new QCheckBox(res::controlText(kTemplate, 1935), this), 1935);
    grid->addWidget(m_line1, 0, 0);
    grid->addWidget(m_title1, 0, 1, 1, 2);
    grid->addWidget(m_line2, 1, 0);
    grid->addWidget(m_title2, 1, 1, 1, 2);
    grid->addWidget(m_time, 2, 0, 1, 3);

    // Read in the order the values are written back.
    m_line1->setChecked(kCheckLine1.get() != 0);
    m_title1->setText(kTitleLine1.get());
    m_line2->setChecked(kCheckLine2.get() != 0);
    m_title2->setText(kTitleLine2.get());
    m_time->setChecked(kCheckTime.get() != 0);

    auto* dateBox = new QGroupBox(res::controlText(kTemplate, 1691), this);
    // The order of the labels gives the stored number its meaning: 3 is YYYY-MM-DD. Moving or
    // inserting a label would change what existing settings select.
    m_date = radios(this, dateBox, 1692, {"YY-MM-DD", "MM-DD-YY", "DD-MM-YY", "YYYY-MM-DD", "MM-DD-YYYY", "DD-MM-YYYY"},
                    kYymmdd.get());
    auto* timeBox = new QGroupBox(res::controlText(kTemplate, 1797), this);
    m_clock = radios(this, timeBox, 1798, {"HH:MM", "HH:MM:SS"}, kHhmm.get());
    auto* calendarBox = new QGroupBox(res::controlText(kTemplate, 1689), this);
    m_calendar = radios(this, calendarBox, 1690, {"Standard", "TAIWAN"}, kGregorian.get());
    // Spans rows 3 and 4 because the clock and calendar boxes are stacked beside it.
    grid->addWidget(dateBox, 3, 0, 2, 1);
    grid->addWidget(timeBox, 3, 1);
    grid->addWidget(calendarBox, 4, 1);

    auto* yes = named(new COXBitmapButton(res::controlText(kTemplate, 1), this), 1);
    auto* exit = named(new COXBitmapButton(res::controlText(kTemplate, 2), this), 2);
    yes->LoadIcon(1032);
    exit->LoadIcon(1050);
    yes->setDefault(true);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(yes);
    buttons->addWidget(exit);
    buttons->addStretch();
    grid->addLayout(buttons, 3, 2, 2, 1);
    connect(yes, &QPushButton::clicked, this, &CDlgTitle::accept);
    connect(exit, &QPushButton::clicked, this, &CDlgTitle::reject);
}

void CDlgTitle::accept()
{
    using namespace settings;
    // The fallback reads the setting again at this moment, not the value seen when the dialog
    // opened.
    const int date = picked(m_date, kYymmdd.get());
    const int clock = picked(m_clock, kHhmm.get());
    const int calendar = picked(m_calendar, kGregorian.get());
    kCheckLine1.set(m_line1->isChecked() ? 1 : 0);
    kTitleLine1.set(m_title1->text());
    kCheckLine2.set(m_line2->isChecked() ? 1 : 0);
    kTitleLine2.set(m_title2->text());
    kCheckTime.set(m_time->isChecked() ? 1 : 0);
    kYymmdd.set(date);
    kHhmm.set(clock);
    kGregorian.set(calendar);
    // Comes last so that whoever is waiting for the dialog to be accepted finds the new settings
    // already in place.
    QDialog::accept();
}
