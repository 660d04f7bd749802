/*
 * Builds a page of salary controls and carries one salary record between those controls and its
 * bytes. build names each editable control after its numeric id, and the show and read functions
 * look the controls up again by that name, so the id tables below tie the three together. Showing
 * can change the record, since dates are repaired on the way to the screen. Reading fills a copy
 * and hands it back only once the number fields have been accepted.
 */
#include "attendance/ui/SalaryForm.h"

#include "attendance/SalaryFields.h"

#include "platform/MessageService.h"
#include "res/Resources.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTimeEdit>

#include <algorithm>

using namespace attendance::salary;

namespace {

constexpr uint32_t kTemplate = 1406;

// Each value row: the value control, its payment and description controls (0: none).
struct Row {
    int value, payment, description;
};
constexpr Row kRows[] = {
    {1584, 1606, 1594}, {1618, 0, 0},       {1877, 1607, 1595}, {1875, 1608, 1596}, {1876, 1609, 1597},
    {1587, 1610, 1598}, {1591, 1611, 1599}, {1586, 1612, 1600}, {1592, 1613, 1601}, {1619, 1614, 1602},
    {1626, 0, 0},       {1604, 0, 0},       {1605, 0, 0},       {1628, 0, 0},       {1629, 0, 0},
    {1630, 0, 0},       {1631, 0, 0},       {1632, 0, 0},
};
struct DateControl {
    int id;
    DateField at;
};
constexpr DateControl kDates[] = {{1675, Birthday}, {1676, TakeOffice}, {1677, LeaveOffice}};
struct TimeControl {
    int id;
    TimeField at;
};
// Kept as from, to pairs: build puts entries 0 and 1 on one grid row and 2 and 3 on the next, and
// labels only the first of each pair.
constexpr TimeControl kTimes[] = {{2084, LunchFrom}, {2087, LunchTo}, {2085, DinnerFrom}, {2086, DinnerTo}};
constexpr struct {
    int id;
    GradeField at;
} kGradeCombos[] = {{1889, HealthGrade}, {1890, LabourGrade}};

template <class T>
T* child(QWidget& page, int id)
{
    // Null when the page has no control of that name and type, which the callers test for. Nested
    // children are searched too, so an id must be unique below page.
    return page.findChild<T*>(QString::number(id));
}

QLineEdit* line(QWidget& page, int id, int maxLength = 0)
{
    auto* e = new QLineEdit(&page);
    e->setObjectName(QString::number(id));
    // With maxLength 0 the line edit keeps Qt's own limit and gets no minimum width.
    if (maxLength) {
        e->setMaxLength(maxLength);
        e->setMinimumWidth(100);
    }
    e->setMaximumWidth(110);
    return e;
}

QLabel* label(QWidget& page, int id) { return new QLabel(res::controlText(kTemplate, uint32_t(id)), &page); }

// Wide enough for any date beside its spin buttons: the box's own measure takes only its first
// and last dates, whose weekdays need not be the widest.
void fitEveryDate(QDateEdit& e)
{
    const QFontMetrics fm(e.font());
    int text = 0;
    // Qt numbers weekdays 1 (Monday) to 7 (Sunday). The eights stand in for the digits of the
    // display format yyyy/MM/dd/ddd.
    for (int day = 1; day <= 7; ++day)
        text = std::max(
            text, fm.horizontalAdvance(QStringLiteral("8888/88/88/") + e.locale().dayName(day, QLocale::ShortFormat)));
    // The style adds the room for the frame and both spin buttons to the text's width, so the
    // option has to describe them.
    QStyleOptionSpinBox opt;
    opt.initFrom(&e);
    opt.frame = true;
    opt.buttonSymbols = e.buttonSymbols();
    opt.subControls =
        QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    // The line edit's own margins and cursor, as the box measures its texts.
    const QSize field(text + 2 * fm.averageCharWidth(), e.sizeHint().height());
    e.setMinimumWidth(
        std::max(e.sizeHint().width(), e.style()->sizeFromContents(QStyle::CT_SpinBox, &opt, field, &e).width()));
}

}  // namespace

namespace SalaryForm {

void build(QWidget& page, QGridLayout& g, const PayrollStore::Grades& grades)
{
    // Rows of the grid: the 18 entries of kRows take 0 to 17, and with both bank fields r ends at
    // 20. The dates then take rows 20 to 22 in columns 4 and 5, the times rows 23 and 24 in
    // columns 0 to 2, and the grade lists rows 23 and 24 in columns 4 and 5.
    int r = 0;
    for (const Row& row : kRows) {
        g.addWidget(label(page, row.value), r, 0);
        g.addWidget(line(page, row.value), r, 1);
        if (row.payment)
            g.addWidget(line(page, row.payment), r, 2);
        if (row.description)
            g.addWidget(line(page, row.description, kTextChars), r, 3);
        ++r;
    }
    // The bank fields exist only in the templates that have them.
    for (int id : {2088, 2089})
        if (res::templateHasControl(kTemplate, uint32_t(id))) {
            g.addWidget(label(page, id), r, 2);
            g.addWidget(line(page, id, kTextChars), r, 3);
            ++r;
        }
    int c = 0;
    for (const DateControl& d : kDates) {
        auto* e = new QDateEdit(&page);
        e->setObjectName(QString::number(d.id));
        e->setDisplayFormat(QStringLiteral("yyyy/MM/dd/ddd"));
        e->setDateRange(QDate(1900, 1, 1), QDate(9999, 12, 31));
        // Comes after the format and range, because the size hint it compares with depends on
        // both.
        fitEveryDate(*e);
        g.addWidget(label(page, d.id), r + c, 4);
        g.addWidget(e, r + c, 5);
        ++c;
    }
    for (int i = 0; i < 4; ++i) {
        auto* t = new QTimeEdit(&page);
        t->setObjectName(QString::number(kTimes[i].id));
        t->setDisplayFormat(QStringLiteral("HH:mm"));
        if (i % 2 == 0)
            g.addWidget(label(page, kTimes[i].id), r + 3 + i / 2, 0);
        g.addWidget(t, r + 3 + i / 2, 1 + i % 2);
    }
    for (const auto& gc : kGradeCombos) {
        auto* cb = new QComboBox(&page);
        cb->setObjectName(QString::number(gc.id));
        // An entry's position is the grade index exchanged with the record, so the order of grades
        // must be kept. Fractions are cut off for display.
        for (float v : grades)
            cb->addItem(QString::asprintf("%6d", int(v)));
        g.addWidget(label(page, gc.id), r + c, 4);
        g.addWidget(cb, r + c, 5);
        ++c;
    }
}

void ShowSalaryRecord(QWidget& page, QByteArray& record)
{
    for (const NumberField& f : numberFields())
        if (auto* e = child<QLineEdit>(page, f.control))
            e->setText(numberText(record, f));
    for (const TextField& f : textFields())
        if (auto* e = child<QLineEdit>(page, f.control))
            e->setText(text(record, f));
    for (const DateControl& d : kDates) {
        // Runs even when the page lacks the control, so the record is repaired either way.
        const QDate shown = repairDate(record, d.at);
        if (auto* e = child<QDateEdit>(page, d.id))
            e->setDate(shown);
    }
    for (const TimeControl& t : kTimes)
        if (auto* e = child<QTimeEdit>(page, t.id)) {
            // A negative value shows as 00:00 and hours wrap after a day: 1500 minutes is 25 hours
            // and shows as 01:00.
            const int m = std::max(0, minutes(record, t.at));
            e->setTime(QTime((m / 60) % 24, m % 60));
        }
    for (const auto& gc : kGradeCombos)
        if (auto* cb = child<QComboBox>(page, gc.id))
            cb->setCurrentIndex(gradeIndex(record, gc.at));
}

bool ReadSalaryFromControls(QWidget& page, QByteArray& record)
{
    // The numbers go first because only they can be refused here; after that loop nothing stops
    // the copy from being handed back.
    QByteArray r = record;
    for (const NumberField& f : numberFields()) {
        auto* e = child<QLineEdit>(page, f.control);
        if (!e)
            continue;
        QString error;
        if (!setNumber(r, f, e->text(), &error)) {
            platform::AfxMessageBox(error, platform::MB_ICONWARNING);
            e->setFocus();
            e->selectAll();
            return false;
        }
    }
    for (const DateControl& d : kDates)
        if (auto* e = child<QDateEdit>(page, d.id))
            setDate(r, d.at, e->date());
    // Stored as minutes since midnight: 13:30 becomes 13 * 60 + 30 = 810.
    for (const TimeControl& t : kTimes)
        if (auto* e = child<QTimeEdit>(page, t.id))
            setMinutes(r, t.at, e->time().hour() * 60 + e->time().minute());
    for (const auto& gc : kGradeCombos)
        if (auto* cb = child<QComboBox>(page, gc.id))
            setGrade(r, gc.at, cb->currentIndex());
    for (const TextField& f : textFields()) {
        auto* e = child<QLineEdit>(page, f.control);
        // A missing text control clears its field, while a missing number, date, time or grade
        // control leaves the record's value alone.
        setText(r, f, e ? e->text() : QString());
    }
    record = r;
    return true;
}

}  // namespace SalaryForm
