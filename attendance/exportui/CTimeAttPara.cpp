/*
 * Builds and runs the dialog for the attendance export's parameters. The values live in m_v:
 * OnInitDialog loads them from the profile, showValues puts them on the form, and SaveToProfile
 * collects them, settles conflicts, stores them and passes them to the export options.
 * DoDataExchange is the part of both directions that handles texts, check boxes and radio groups.
 * Transfer, Save and writing a parameter file go through SaveToProfile, while loading a file
 * changes m_v and the form and leaves the profile alone until one of these is used.
 */
#include "attendance/exportui/CTimeAttPara.h"

#include "attendance/TimeAttParamFile.h"

#include "core/CClientApp.h"
#include "core/SystemError.h"
#include "core/contracts/AccessServices.h"
#include "core/contracts/UserServices.h"
#include "core/ui/DateRange.h"
#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"

#include "res/Resources.h"

#include "widgets/COXBitmapButton.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

constexpr uint32_t T = CTimeAttPara::kTemplate;

QString caption(int id) { return res::controlText(T, uint32_t(id)); }

// The object name is the control's number in decimal, which lets a widget be found by its number.
template <class W>
W* named(W* w, int id)
{
    w->setObjectName(QString::number(id));
    return w;
}

// 1440 wraps to 00:00, as QTime has no hour 24; minutesOf then gives 0 for it.
QTime timeOf(int minutes) { return QTime(minutes / 60 % 24, minutes % 60, 0); }
int minutesOf(const QTimeEdit* t) { return t->time().hour() * 60 + t->time().minute(); }

const std::array<int, 8> kDutyEdits{1824, 1825, 1828, 1829, 1826, 1827, 1830, 1831};  // by DutyText
const std::array<int, 5> kUserEdits{1801, 1802, 1838, 1840, 1848};
// The index is the item code kept in recOrder, so the order of this list must not change; code 21,
// for one, is what sets the zone flag when the values are stored. The length 29 is repeated in
// build and showValues.
const std::array<uint32_t, 29> kItemStrings{10333, 10334, 10335, 10336, 10337, 10338, 10339, 10340, 10360, 10361,
                                            10362, 10365, 10366, 10367, 10425, 10426, 10368, 10275, 10369, 10371,
                                            10372, 10373, 10395, 10396, 131,   132,   10457, 10458, 10565};

// A combo's position, or the value it had when the list has no entry for it.
int positionOr(const QComboBox* c, int kept) { return c->currentIndex() < 0 ? kept : c->currentIndex(); }

}  // namespace

// A service that is absent leaves its function empty or its pointer null, and the dialog tests for
// that before use. The functions hold plain pointers, so the directories have to outlive the
// dialog.
CTimeAttPara::Services CTimeAttPara::Services::fromApp(CClientApp& app)
{
    Services s;
    if (auto* d = app.services().get<DoorDirectory>())
        s.doorName = [d](int area, int door) { return d->doorName(area, door); };
    if (auto* d = app.services().get<DepartmentDirectory>())
        s.department = [d](int n) { return d->departmentName(1, n); };
    s.hugeDoorGroupMode = app.modes().HugeDoorGroupMode;
    s.options = app.services().get<AttendanceOptionsStore>();
    return s;
}

QString CTimeAttPara::itemText(int code)
{
    return code >= 0 && code < int(kItemStrings.size()) ? res::str(kItemStrings[size_t(code)]) : QString();
}

// The widgets must exist before values are shown, and the lists must be filled before the form is
// measured, since their texts can widen it.
CTimeAttPara::CTimeAttPara(Services services, QWidget* parent) : QDialog(parent), m_s(std::move(services))
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    build();
    OnInitDialog();
    fitToScreen();
}

void CTimeAttPara::fitToScreen()
{
    // The whole form where the screen holds it (its window frame beside it); else as much as
    // the screen holds, the rest scrolled to.
    m_scroll->setMinimumSize(m_body->sizeHint());
    // For the measurement the scroll area is held at the form's full size, as its own hint may be
    // smaller; invalidate drops the layout's cached hint.
    layout()->invalidate();
    QSize want = layout()->totalSizeHint();
    // Taken off again, or the dialog could not shrink below the whole form.
    m_scroll->setMinimumSize(QSize());
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QSize room = s->availableGeometry().size() - QSize(16, 48);
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // A scroll bar takes room from the other direction, so the height is tested first and the
    // width with that bar counted in. With a bar of 16 and room for 1008 x 720, a form of 1000 x
    // 900 becomes 1016 wide, which then needs the second bar too; the result is cut to 1008 x 720.
    if (want.height() > room.height())
        want.rwidth() += bar;
    if (want.width() > room.width())
        want.rheight() += bar;
    resize(want.boundedTo(room));
}

void CTimeAttPara::build()
{
    // The form scrolls where the screen is smaller than it; the buttons and progress stay.
    auto* outer = new QVBoxLayout(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("form"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_body = new QWidget(m_scroll);
    auto* top = new QVBoxLayout(m_body);
    top->setContentsMargins(0, 0, 0, 0);
    // Widgets are created with the dialog as parent and move to m_body when they enter a layout
    // below it, which is what makes them scroll.
    auto* columns = new QHBoxLayout;
    top->addLayout(columns);

    // Left column: dates, formats, zones, file name and transfers.
    auto* left = new QGridLayout;
    columns->addLayout(left);
    int row = 0;
    m_begin = named(new QDateEdit(this), BeginDate);
    m_end = named(new QDateEdit(this), EndDate);
    for (QDateEdit* d : {m_begin, m_end}) {
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
    }
    left->addWidget(named(new QLabel(caption(9021), this), 9021), row, 0);
    left->addWidget(m_begin, row++, 1, 1, 2);
    left->addWidget(named(new QLabel(caption(9022), this), 9022), row, 0);
    left->addWidget(m_end, row++, 1, 1, 2);

    m_dateFormat = named(new QComboBox(this), DateFormat);
    // The position in this list is the stored format number, so new formats belong at the end. The
    // same holds for the two lists that follow.
    m_dateFormat->addItems({"YYMMDD",       "MMDDYY",     "DDMMYY",    "YYYYMMDD",   "MMDDYYYY",   "DDMMYYYY",
                            "YY/MM/DD",     "MM/DD/YY",   "DD/MM/YY",  "YYYY/MM/DD", "MM/DD/YYYY", "DD/MM/YYYY",
                            "YYYYMMDDHHmm", "YYMMDDHHmm", "YY-MM-DD",  "MM-DD-YY",   "DD-MM-YY",   "YYYY-MM-DD",
                            "MM-DD-YYYY",   "DD-MM-YYYY", "YYYY,MM,DD"});
    m_timeFormat = named(new QComboBox(this), TimeFormat);
    m_timeFormat->addItems({"HHMM", "HHMMSS", "HH:MM", "HH:MM:SS", "HH,MM,SS"});
    m_itemSpace = named(new QComboBox(this), ItemSpace);
    m_itemSpace->addItems(
        {"Space(0x20)", " ,", " ;", "None", "Tab  (0x09)", " !", " #", " =", " :", " >", " <", " @", " *"});
    const std::array<std::pair<int, QComboBox*>, 3> formats{
        {{9031, m_dateFormat}, {9032, m_timeFormat}, {9033, m_itemSpace}}};
    for (const auto& [label, combo] : formats) {
        left->addWidget(named(new QLabel(caption(label), this), label), row, 0);
        left->addWidget(combo, row++, 1, 1, 2);
    }
    for (int z = 0; z < 6; ++z) {
        left->addWidget(named(new QLabel(caption(9011 + z), this), 9011 + z), row, 0);
        for (int k = 0; k < 2; ++k) {
            // The picker numbers run start, stop by zone, while m_zones holds six starts and then
            // six stops: for z = 2 the stop is picker 5 and m_zones[8].
            auto* t = named(new QTimeEdit(this), kZonePickers[size_t(2 * z + k)]);
            t->setDisplayFormat(QStringLiteral("HH:mm"));
            m_zones[size_t(k == 0 ? z : 6 + z)] = t;
            left->addWidget(t, row, 1 + k);
        }
        ++row;
    }
    // Ties the box to a member of TimeAttParams; DoDataExchange walks m_checks in both directions,
    // so a new check box needs no code there.
    auto check = [this](int id, int TimeAttParams::*value) {
        auto* c = named(new QCheckBox(caption(id), this), id);
        m_checks.push_back({c, value});
        return c;
    };
    m_fileHead = named(new QLineEdit(this), FileHead);
    m_fileHead->setMaxLength(15);
    left->addWidget(named(new QLabel(caption(FileHead), this), 9041), row, 0);
    left->addWidget(m_fileHead, row++, 1, 1, 2);
    left->addWidget(check(1845, &TimeAttParams::chkImmText), row++, 0, 1, 3);
    m_dailyTime = named(new QTimeEdit(this), DailyTime);
    m_repeatTime = named(new QTimeEdit(this), RepeatTime);
    left->addWidget(check(1841, &TimeAttParams::chkAutoText), row, 0);
    left->addWidget(m_dailyTime, row++, 1);
    left->addWidget(check(1851, &TimeAttParams::chkAutoTextRep), row, 0);
    left->addWidget(m_repeatTime, row++, 1);
    left->addWidget(check(1850, &TimeAttParams::chkFileYYYYMM), row++, 0, 1, 3);
    // The button's text is the chosen folder itself; SaveToProfile reads it from there.
    m_folder = named(new QPushButton(this), FolderButton);
    left->addWidget(check(1844, &TimeAttParams::fixFilePath), row, 0);
    left->addWidget(m_folder, row++, 1, 1, 2);
    m_fileName = named(new QLineEdit(this), FileName);
    left->addWidget(check(1843, &TimeAttParams::fixFileName), row, 0);
    left->addWidget(m_fileName, row++, 1, 1, 2);

    // Middle: calendar, reader width, duty codes, user strings, department.
    auto* middle = new QVBoxLayout;
    columns->addLayout(middle);
    // Buttons get their position as group id, and that position is the stored value: with 1815 to
    // 1818, choosing 1817 stores 2. Reordering the numbers would change what saved values mean.
    auto radios = [this](int groupId, std::initializer_list<int> ids, QButtonGroup*& group) {
        auto* box = named(new QGroupBox(caption(groupId), this), groupId);
        auto* l = new QVBoxLayout(box);
        group = new QButtonGroup(this);
        int pos = 0;
        for (int id : ids) {
            auto* r = named(new QRadioButton(caption(id), box), id);
            group->addButton(r, pos++);
            l->addWidget(r);
        }
        return box;
    };
    middle->addWidget(radios(9001, {1690, 1691}, m_gregorian));
    middle->addWidget(radios(9002, {1815, 1816, 1817, 1818}, m_nodeCode));
    auto* dutyBox = named(new QGroupBox(caption(9004), this), 9004);
    auto* dutyGrid = new QGridLayout(dutyBox);
    for (size_t i = 0; i < 8; ++i) {
        m_duty[i] = named(new QLineEdit(dutyBox), kDutyEdits[i]);
        // Shorter than the 11 characters of the file's slot, so duty texts typed here are not cut
        // by a parameter file. QLineEdit also shortens a longer text that is set from code.
        m_duty[i]->setMaxLength(8);
    }
    // Shown F1..F4, then F1#..F4#.
    const std::array<int, 8> shown{0, 1, 2, 3, 4, 5, 6, 7};
    for (int k = 0; k < 8; ++k) {
        const int t = shown[size_t(k)];
        dutyGrid->addWidget(new QLabel(caption(kDutyEdits[size_t(t)]), dutyBox), k, 0);
        dutyGrid->addWidget(m_duty[size_t(t)], k, 1);
    }
    middle->addWidget(dutyBox);
    auto* strings = new QGridLayout;
    for (size_t i = 0; i < 5; ++i) {
        m_userStr[i] = named(new QLineEdit(this), kUserEdits[i]);
        strings->addWidget(new QLabel(caption(kUserEdits[i]), this), int(i), 0);
        strings->addWidget(m_userStr[i], int(i), 1);
    }
    middle->addLayout(strings);
    m_department = named(new QComboBox(this), Department);
    auto* dep = new QHBoxLayout;
    dep->addWidget(check(1153, &TimeAttParams::chkDepartment));
    dep->addWidget(m_department, 1);
    middle->addLayout(dep);
    middle->addStretch();

    // Right: card form, switches, texts, doors.
    auto* right = new QVBoxLayout;
    columns->addLayout(right);
    right->addWidget(radios(9003, {2037, 1893, 1894, 2038, 2039}, m_wgFormat));
    right->addWidget(check(1847, &TimeAttParams::chkNoYear));
    m_weekTable = named(new QLineEdit(this), 1839);
    m_weekTable->setMaxLength(7);
    right->addWidget(new QLabel(caption(1839), this));
    right->addWidget(m_weekTable);
    right->addWidget(check(1846, &TimeAttParams::chkSortUser));
    right->addWidget(check(1835, &TimeAttParams::chkRowNum));
    right->addWidget(check(1849, &TimeAttParams::chkOnlyLatch));
    m_symbol = named(new QLineEdit(this), Symbol);
    m_symbol->setMaxLength(1);
    auto* sym = new QHBoxLayout;
    sym->addWidget(check(1833, &TimeAttParams::chkSymbol));
    sym->addWidget(m_symbol);
    right->addLayout(sym);
    m_leading = named(new QLineEdit(this), 1810);
    m_falling = named(new QLineEdit(this), 1811);
    auto* texts = new QGridLayout;
    texts->addWidget(new QLabel(caption(1810), this), 0, 0);
    texts->addWidget(m_leading, 0, 1);
    texts->addWidget(new QLabel(caption(1811), this), 1, 0);
    texts->addWidget(m_falling, 1, 1);
    right->addLayout(texts);
    auto* doors = new QGridLayout;
    doors->addWidget(check(1852, &TimeAttParams::chkReader), 0, 0);
    for (size_t i = 0; i < 9; ++i) {
        m_doorCombo[i] = named(new QComboBox(this), kDoorCombos[i]);
        // The first list sits beside the check box; the other eight go two to a row below it, so i
        // = 4 lands in row 2, column 1.
        if (i == 0)
            doors->addWidget(m_doorCombo[i], 0, 1);
        else
            doors->addWidget(m_doorCombo[i], 1 + int(i - 1) / 2, int(i - 1) % 2);
    }
    right->addLayout(doors);
    right->addStretch();

    // Bottom: item order, buttons, progress.
    auto* order = named(new QGroupBox(caption(9005), this), 9005);
    // Two rows of five: one row of ten made the form wider than a 1024-pixel screen.
    auto* orderRow = new QGridLayout(order);
    for (size_t i = 0; i < 10; ++i) {
        m_itemCombo[i] = named(new QComboBox(order), kItemCombos[i]);
        // Entries are added in code order, so a list's position is the item code.
        for (int code = 0; code < 29; ++code)
            m_itemCombo[i]->addItem(itemText(code));
        orderRow->addWidget(m_itemCombo[i], int(i / 5), int(i % 5));
    }
    top->addWidget(order);
    // QScrollArea wants the layout in place before setWidget, and it takes ownership of m_body.
    m_scroll->setWidget(m_body);
    outer->addWidget(m_scroll, 1);
    auto* buttons = new QHBoxLayout;
    auto bitmap = [this](int id, uint32_t icon) {
        auto* b = named(new COXBitmapButton(caption(id), this), id);
        b->LoadIcon(icon);
        return b;
    };
    auto* transfer = bitmap(1, 1032);
    auto* exit = bitmap(2, 1050);
    auto* save = bitmap(SaveParameters, 1065);
    auto* saveFile = named(new QPushButton(caption(SaveFile), this), SaveFile);
    auto* loadFile = named(new QPushButton(caption(LoadFile), this), LoadFile);
    for (QPushButton* b : {static_cast<QPushButton*>(transfer), static_cast<QPushButton*>(save), saveFile, loadFile,
                           static_cast<QPushButton*>(exit)})
        buttons->addWidget(b);
    transfer->setDefault(true);
    outer->addLayout(buttons);
    m_progress = named(new QProgressBar(this), Progress);
    outer->addWidget(m_progress);

    connect(transfer, &QPushButton::clicked, this, &CTimeAttPara::accept);
    // Leaving this way discards what is on the form, but not what SaveToProfile has already
    // stored.
    connect(exit, &QPushButton::clicked, this, &CTimeAttPara::reject);
    connect(save, &QPushButton::clicked, this, &CTimeAttPara::SaveToProfile);
    connect(saveFile, &QPushButton::clicked, this, &CTimeAttPara::SaveParamFile);
    connect(loadFile, &QPushButton::clicked, this, &CTimeAttPara::LoadParamFile);
    connect(m_folder, &QPushButton::clicked, this, &CTimeAttPara::OnBrowsePath);
}

void CTimeAttPara::OnInitDialog()
{
    m_v = TimeAttParams::fromProfile();
    // Door lists: None, then each named door of the areas shown.
    const int lastArea = m_s.hugeDoorGroupMode ? 16 : 1;
    // m_doors and names grow together, so list position p means m_doors[p - 1] and 0 means None.
    // If just doors 3 and 7 of area 1 have names, they are positions 1 and 2.
    m_doors.clear();
    QStringList names;
    for (int area = 1; area <= lastArea; ++area)
        for (int door = 0; door < 256; ++door) {
            const QString n = m_s.doorName ? m_s.doorName(area, door) : QString();
            if (n.isEmpty())
                continue;
            m_doors.push_back({area, door});
            names << n;
        }
    for (QComboBox* c : m_doorCombo) {
        c->addItem(QStringLiteral("None"));
        c->addItems(names);
    }
    // A stored position the present list does not reach falls back to None before it is shown.
    for (int& p : m_v.doorIndex)
        if (p > int(m_doors.size()) || p < 0)
            p = 0;
    // Departments without a name are added as empty entries, so that the position equals the
    // department number.
    for (int n = 0; n < 500; ++n)
        m_department->addItem(m_s.department ? m_s.department(n) : QString());
    showValues();
}

// With save true the form is copied to m_v, otherwise m_v to the form. Lists, dates, times and the
// folder are left to SaveToProfile and showValues.
void CTimeAttPara::DoDataExchange(bool save)
{
    for (size_t i = 0; i < 8; ++i)
        save ? void(m_v.duty[i] = m_duty[i]->text()) : m_duty[i]->setText(m_v.duty[i]);
    if (save) {
        m_v.weekTable = m_weekTable->text();
        m_v.leadingStr = m_leading->text();
        m_v.fallingStr = m_falling->text();
        for (size_t i = 0; i < 5; ++i)
            m_v.userStr[i] = m_userStr[i]->text();
        m_v.fileName = m_fileName->text();
        m_v.symbol = m_symbol->text();
        m_v.fileHead = m_fileHead->text();
        for (const Check& c : m_checks)
            m_v.*c.value = c.box->isChecked() ? 1 : 0;
        auto radio = [](QButtonGroup* g, int& v) {
            // checkedId is -1 while no button is chosen; the value then stays as loaded.
            if (g->checkedId() >= 0)
                v = g->checkedId();
        };
        radio(m_gregorian, m_v.gregorian);
        radio(m_nodeCode, m_v.nodeCode);
        radio(m_wgFormat, m_v.wgFormat);
        return;
    }
    m_weekTable->setText(m_v.weekTable);
    m_leading->setText(m_v.leadingStr);
    m_falling->setText(m_v.fallingStr);
    for (size_t i = 0; i < 5; ++i)
        m_userStr[i]->setText(m_v.userStr[i]);
    m_fileName->setText(m_v.fileName);
    m_symbol->setText(m_v.symbol);
    m_fileHead->setText(m_v.fileHead);
    for (const Check& c : m_checks)
        c.box->setChecked(m_v.*c.value != 0);
    auto radio = [](QButtonGroup* g, int v) {
        // A value without a button changes nothing, so the earlier choice stays checked.
        if (QAbstractButton* b = g->button(v))
            b->setChecked(true);
    };
    radio(m_gregorian, m_v.gregorian);
    radio(m_nodeCode, m_v.nodeCode);
    radio(m_wgFormat, m_v.wgFormat);
}

void CTimeAttPara::showValues()
{
    m_folder->setText(m_v.filePath);
    // OnInitDialog has already limited the positions from the profile, but those from a parameter
    // file come here as read. A position outside the list shows blank, and SaveToProfile turns
    // that into None.
    for (size_t i = 0; i < 9; ++i)
        m_doorCombo[i]->setCurrentIndex(
            m_v.doorIndex[i] >= 0 && m_v.doorIndex[i] < m_doorCombo[i]->count() ? m_v.doorIndex[i] : -1);
    m_dailyTime->setDisplayFormat(QStringLiteral("HH:mm"));
    m_repeatTime->setDisplayFormat(QStringLiteral("HH:mm"));
    m_dailyTime->setTime(timeOf(m_v.autoTextTime));
    m_repeatTime->setTime(timeOf(m_v.autoTextTimeRep));
    DoDataExchange(false);
    // A number past the list shows blank, and positionOr keeps it on saving, so an unknown format
    // survives as long as nothing is picked.
    m_dateFormat->setCurrentIndex(m_v.yymmdd < m_dateFormat->count() ? m_v.yymmdd : -1);
    m_timeFormat->setCurrentIndex(m_v.hhmm < m_timeFormat->count() ? m_v.hhmm : -1);
    m_itemSpace->setCurrentIndex(m_v.itemSpace < m_itemSpace->count() ? m_v.itemSpace : -1);
    // QDateEdit ignores an invalid date, so parts of -1 leave the date that was shown.
    m_begin->setDate(QDate(m_v.yearStr, m_v.monthStr, m_v.dayStr));
    m_end->setDate(QDate(m_v.yearEnd, m_v.monthEnd, m_v.dayEnd));
    // The begin date is shared with the lists, which move it on; the end keeps its default.
    dlg::proposeForwardRange(m_begin, m_end);
    for (size_t i = 0; i < 10; ++i)
        m_itemCombo[i]->setCurrentIndex(m_v.recOrder[i] < 29 ? m_v.recOrder[i] : -1);
    for (size_t i = 0; i < 6; ++i) {
        m_zones[i]->setTime(timeOf(m_v.lunchStart[i]));
        m_zones[6 + i]->setTime(timeOf(m_v.lunchStop[i]));
    }
    m_department->setCurrentIndex(m_v.selDepartment < m_department->count() ? m_v.selDepartment : -1);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
}

// The form's raw values come first, then the rules between them, then the two writes at the end,
// so that profile and options get the same settled values.
void CTimeAttPara::SaveToProfile()
{
    DoDataExchange(true);
    // chkImmText wins over chkAutoText, and below chkFileYYYYMM over fixFileName, so neither pair
    // is stored with both set.
    if (m_v.chkImmText && m_v.chkAutoText)
        m_v.chkAutoText = 0;
    if (m_v.chkFileYYYYMM && m_v.fixFileName)
        m_v.fixFileName = 0;
    m_v.yymmdd = positionOr(m_dateFormat, m_v.yymmdd);
    m_v.hhmm = positionOr(m_timeFormat, m_v.hhmm);
    m_v.itemSpace = positionOr(m_itemSpace, m_v.itemSpace);
    const QDate b = m_begin->date(), e = m_end->date();
    // -1 marks a date that is not valid. An invalid end is below any real begin, so repairEndDate
    // raises it to the begin date.
    m_v.yearStr = b.isValid() ? b.year() : -1;
    m_v.monthStr = b.isValid() ? b.month() : -1;
    m_v.dayStr = b.isValid() ? b.day() : -1;
    m_v.yearEnd = e.isValid() ? e.year() : -1;
    m_v.monthEnd = e.isValid() ? e.month() : -1;
    m_v.dayEnd = e.isValid() ? e.day() : -1;
    m_v.repairEndDate();
    // The folder whole, ending with its separator; none chosen: the current folder.
    QString folder = m_folder->text();
    if (folder.isEmpty())
        folder = QDir::currentPath();
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    m_v.filePath = folder;
    m_folder->setText(folder);
    for (size_t i = 0; i < 10; ++i)
        m_v.recOrder[i] = positionOr(m_itemCombo[i], m_v.recOrder[i]);
    m_v.autoTextTime = minutesOf(m_dailyTime);
    m_v.autoTextTimeRep = minutesOf(m_repeatTime);
    for (size_t i = 0; i < 9; ++i) {
        // A blank list gives -1, which counts as None here.
        const int p = std::max(0, m_doorCombo[i]->currentIndex());
        m_v.doorIndex[i] = p;
        // Door numbers start at 0 and areas at 1, so it is area 0 that tells None from a real door
        // 0.
        if (p == 0 || p > int(m_doors.size())) {
            m_v.doorNumber[i] = 0;
            m_v.doorArea[i] = 0;
        } else {
            m_v.doorArea[i] = m_doors[size_t(p - 1)].area;
            m_v.doorNumber[i] = m_doors[size_t(p - 1)].door;
        }
    }
    for (size_t i = 0; i < 6; ++i) {
        m_v.lunchStart[i] = minutesOf(m_zones[i]);
        m_v.lunchStop[i] = minutesOf(m_zones[6 + i]);
    }
    m_v.selDepartment = positionOr(m_department, m_v.selDepartment);
    // Must precede ApplyToOptions: toProfile sets the zone flag in m_v, which applyTo copies.
    m_v.toProfile();
    ApplyToOptions();
}

// Lays m_v over a snapshot, so that options the dialog does not cover stay as they are. With no
// store, the values reach just the profile.
void CTimeAttPara::ApplyToOptions()
{
    if (!m_s.options)
        return;
    AttendanceExportOptions o = m_s.options->snapshot();
    m_v.applyTo(o);
    m_s.options->replace(o);
}

void CTimeAttPara::accept()
{
    // Stored before the dialog closes, because the export command reads the date range from the
    // profile once exec returns.
    SaveToProfile();
    QDialog::accept();
}

void CTimeAttPara::OnBrowsePath()
{
    const auto chosen = platform::ChooserService::current().folder(this, QStringLiteral("Time Attendance Files(*.TXT)"),
                                                                   m_folder->text());
    if (!chosen)
        return;
    QString f = *chosen;
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    m_folder->setText(f);
}

void CTimeAttPara::SaveParamFile()
{
    // Runs before a file is chosen, so the values are in the profile even when the chooser is
    // cancelled.
    SaveToProfile();
    const auto chosen = platform::ChooserService::current().saveFile(
        this, res::controlText(kTemplate, SaveFile), QStringLiteral("*.att"),
        QStringLiteral("Timeattendance Parameters (*.att)"));
    if (!chosen)
        return;
    QString path = *chosen;
    // The name plan becomes plan.att, while PLAN.ATT is kept.
    if (!path.endsWith(QLatin1String(".att"), Qt::CaseInsensitive))
        path += QLatin1String(".att");
    QStringList cut;
    int error = 0;
    if (!TimeAttParamFile::save(path, m_v, &cut, &error)) {
        ShowSystemError(error, path);
        return;
    }
    // The file has been written at this point. m_v still has the full texts, so a 300-character
    // path is cut to 249 in the file and stays whole in m_v.
    if (!cut.isEmpty())
        platform::AfxMessageBox(QStringLiteral("%1:\n%2").arg(path, cut.join(QLatin1String(", "))) +
                                    QStringLiteral("\nThese texts were too long for the file and were cut."),
                                platform::MB_ICONWARNING);
}

void CTimeAttPara::LoadParamFile()
{
    const auto chosen = platform::ChooserService::current().openFile(
        this, res::controlText(kTemplate, LoadFile), QStringLiteral("*.att"),
        QStringLiteral("Timeattendance Parameters (*.att)"));
    if (!chosen)
        return;
    // Loading into a copy gives fields the file lacks, and the door areas, which it never holds,
    // their present values, and leaves m_v alone when reading fails. The areas are worked out anew
    // from the list positions at the next save.
    TimeAttParams v = m_v;
    int error = 0;
    if (!TimeAttParamFile::load(*chosen, v, &error)) {
        ShowSystemError(error, *chosen);
        return;
    }
    m_v = v;
    showValues();
}
