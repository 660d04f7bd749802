/*
 * Builds a filter dialog whose controls are filled from stored settings, and turns their state
 * back into those settings when the operator confirms. The constructor does all the reading, and
 * accept() checks the input first and writes afterwards. The two mirror each other: a group
 * number, a packed door pair or a bit mask decoded in one is encoded the opposite way in the
 * other, so both must change together. m_doors and m_checks carry what both sides need, linking a
 * combo position to its key pair and a check box to its row in kChecks.
 */
#include "monitor/ui/CMsgViewSel.h"

#include "core/AreaNodeTable.h"
#include "core/contracts/ListDialogs.h"
#include "monitor/ui/CDlgAbnormal.h"
#include "monitor/ui/CMsgView.h"

#include "core/ServiceTable.h"
#include "core/SettingsKeys.h"
#include "core/ui/DateRange.h"
#include "core/ui/DialogLayout.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "res/Resources.h"
#include "widgets/MnemonicText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <set>

using namespace settings;

namespace {

// The check boxes from CardOnly to NeglOnly, in the order they are written (SimilarString
// and SearchDir are written in their places between them).
struct CheckDef {
    uint32_t id;
    IntKey key;
};
// The position of a row matters, since m_checks stores it as an index and accept() writes the keys
// in this sequence. Ids 1929 and 1151 also trigger the extra writes there, so changing either id
// here means changing it in accept() too.
const CheckDef kChecks[] = {
    {1161, kCardOnly},     {1579, kCardSort},      {1580, kTimeSort},       {1148, kNullCard},
    {1150, kInvalidCard},  {1929, kSimilarCheck},  {1154, kExpiryUser},     {1149, kTimeLimit},
    {1153, kDepartment},   {1155, kDepartment2},   {1152, kDoorName},       {1156, kChkDoorGroup},
    {1151, kMonRepNull},   {1507, kSearchAntiErr}, {1511, kSearchGroupErr}, {1509, kSearchZoneErr},
    {1517, kSearchErrMsg}, {1518, kMsg199Only},    {1519, kInvalidMsgOnly}, {1627, kDelayOnly},
    {1629, kEarlyOnly},    {1630, kNeglOnly},
};

// Gives the date edits a usable date from three separately stored numbers. 2023, 2, 31 becomes
// 2023/02/28, and 2024, 13, 5 becomes 2024/12/05. Year 0 does not exist for QDate, so it ends at
// 2000/01/01.
QDate dateOr(int y, int m, int d)
{
    const QDate date(y, m, d);
    if (date.isValid())
        return date;
    // A stored day past the month's end shows the month's last day.
    const QDate first(y, std::clamp(m, 1, 12), 1);
    return first.isValid() ? QDate(first.year(), first.month(), std::clamp(d, 1, first.daysInMonth()))
                           : QDate(2000, 1, 1);
}

}  // namespace

CMsgViewSel::Sources CMsgViewSel::Sources::from(const MonitorEnv& env, const CMsgDoc& doc)
{
    Sources s;
    s.departments = env.decoder.departments;
    s.doors = env.decoder.doors;
    s.tables = doc.env.tables;
    // Without services the groups pointer stays null, and the group combos then list blank names.
    s.groups = env.services ? env.services->get<DoorGroupNameList>() : nullptr;
    s.hugeDoorGroupMode = env.decoder.hugeDoorGroupMode;
    // The environment's own node table wins; the decoder's table is the fallback.
    s.nodes = env.nodes ? env.nodes : env.decoder.nodes;
    return s;
}

QCheckBox* CMsgViewSel::check(uint32_t id, int value)
{
    QCheckBox* c = dlg::check(this, kTemplate, id);
    c->setChecked(value != 0);
    return c;
}

CMsgViewSel::CMsgViewSel(Sources sources, QWidget* parent) : QDialog(parent), m_src(sources)
{
    setWindowTitle(res::dialogCaption(kTemplate));
    setObjectName(QString::number(kTemplate));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    top->addLayout(grid);

    // Users and dates.
    m_cardStart = dlg::edit(this, 1096, 5);
    m_cardEnd = dlg::edit(this, 1097, 5);
    m_cardStart->setText(QString::number(kCardStart.get()));
    m_cardEnd->setText(QString::number(kCardEnd.get()));
    dlg::row(grid, 0, kTemplate, 1096, m_cardStart, 0);
    dlg::row(grid, 0, kTemplate, 1097, m_cardEnd, 2);
    m_dateStart = new QDateEdit(this);
    m_dateStart->setObjectName(QStringLiteral("1534"));
    m_dateStart->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    m_dateStart->setDate(dateOr(kYearStr.get(), kMonthStr.get(), kDayStr.get()));
    m_dateEnd = new QDateEdit(this);
    m_dateEnd->setObjectName(QStringLiteral("1533"));
    m_dateEnd->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    m_dateEnd->setDate(dateOr(kYearEnd.get(), kMonthEnd.get(), kDayEnd.get()));
    dlg::proposeForwardRange(m_dateStart, m_dateEnd);
    m_timeStart = new QTimeEdit(this);
    m_timeStart->setObjectName(QStringLiteral("1544"));
    m_timeStart->setDisplayFormat(QStringLiteral("HH:mm"));
    // accept() stores -1 for an invalid time, and the clamp turns that back into 0 here. A stored
    // hour of 25 shows as 23.
    m_timeStart->setTime(QTime(std::clamp(kHourStr.get(), 0, 23), std::clamp(kMinStr.get(), 0, 59)));
    m_timeEnd = new QTimeEdit(this);
    m_timeEnd->setObjectName(QStringLiteral("1537"));
    m_timeEnd->setDisplayFormat(QStringLiteral("HH:mm"));
    m_timeEnd->setTime(QTime(std::clamp(kHourEnd.get(), 0, 23), std::clamp(kMinEnd.get(), 0, 59)));
    dlg::row(grid, 1, kTemplate, 1534, m_dateStart, 0);
    dlg::row(grid, 1, kTemplate, 1533, m_dateEnd, 2);
    dlg::row(grid, 2, kTemplate, 1544, m_timeStart, 0);
    dlg::row(grid, 2, kTemplate, 1537, m_timeEnd, 2);

    // Departments and door groups: the combo index is the number.
    auto combo = [this](uint32_t id) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::number(id));
        return c;
    };
    m_dep1 = combo(1203);
    m_dep2 = combo(1204);
    // An item is added even when its name is missing, because accept() stores the bare combo
    // index. Skipping blank names would shift each later department to a wrong number.
    for (int n = 0; n < DepartmentDirectory::kCount; ++n) {
        m_dep1->addItem(m_src.departments ? m_src.departments->departmentName(1, n) : QString());
        m_dep2->addItem(m_src.departments ? m_src.departments->departmentName(2, n) : QString());
    }
    m_dep1->setCurrentIndex(std::clamp(kDepSel.get(), 0, DepartmentDirectory::kCount - 1));
    m_dep2->setCurrentIndex(std::clamp(kDepSel2.get(), 0, DepartmentDirectory::kCount - 1));
    m_group1 = combo(2217);
    m_group2 = combo(2218);
    // Group g sits at index g - 1, so group 1 is index 0 and group 254 is index 253. A stored 0 is
    // clamped to index 0 and shows group 1.
    for (int g = 1; g <= 254; ++g) {
        const QString name = m_src.groups ? m_src.groups->doorGroupName(g) : QString();
        m_group1->addItem(name);
        m_group2->addItem(name);
    }
    m_group1->setCurrentIndex(std::clamp(kDoorGroupSel.get() - 1, 0, 253));
    m_group2->setCurrentIndex(std::clamp(kDoorGroupSel2.get() - 1, 0, 253));
    dlg::row(grid, 3, kTemplate, 1203, m_dep1, 0);
    dlg::row(grid, 3, kTemplate, 1204, m_dep2, 2);
    dlg::row(grid, 4, kTemplate, 2217, m_group1, 0);
    dlg::row(grid, 4, kTemplate, 2218, m_group2, 2);

    // Doors: entry 0 "None". The events' filter compares the first key with the node that
    // wrote the event (with many areas) and the second with its door, so with many areas each
    // node 1-254 is listed with the named doors of the areas it is in; else key 1 with the
    // doors of the one area.
    m_doors.push_back({0, 0});
    QStringList doorNames{QStringLiteral("None")};
    // Keeps m_doors and doorNames the same length, so that a combo index finds its pair. Once the
    // table holds kDoorTable entries, "None" included, further doors are dropped from both.
    auto add = [&](int first, int second, const QString& text) {
        if (int(m_doors.size()) >= kDoorTable)
            return;
        m_doors.push_back({first, second});
        doorNames << text;
    };
    if (!m_src.hugeDoorGroupMode) {
        for (int door = 0; door <= 255; ++door)
            if (const QString name = m_src.doors ? m_src.doors->doorName(1, door) : QString(); !name.isEmpty())
                add(1, door, name);
    } else if (m_src.doors && m_src.nodes) {
        // Each area's names read once, area by area.
        std::array<std::vector<std::pair<int, QString>>, 16> named;
        // Reading up front takes 16 * 256 = 4096 name lookups. Doing it inside the node loop could
        // take up to 254 times as many.
        for (int area = 0; area < 16; ++area)
            for (int door = 0; door <= 255; ++door)
                if (const QString name = m_src.doors->doorName(area, door); !name.isEmpty())
                    named[size_t(area)].push_back({door, name});
        for (int node = 1; node <= 254; ++node) {
            std::set<int> listed;  // a node in two areas: one entry per door number
            for (int area = 0; area < 16; ++area) {
                // A node counts as part of an area when either lookup gives a nonzero result; it
                // is skipped only when both fail.
                if (!m_src.nodes->pollNode(size_t(area), size_t(node)) &&
                    !m_src.nodes->netFamily(size_t(area), size_t(node)))
                    continue;
                // Areas are walked upwards, so a door number found in two of the node's areas
                // keeps the name from the lower one. Node 5 with door 12 is labelled "005-012:"
                // followed by the name.
                for (const auto& [door, name] : named[size_t(area)])
                    if (listed.insert(door).second)
                        add(node, door, QString::asprintf("%03d-%03d:", node, door) + name);
            }
        }
    }
    auto* doorsBox = new QGridLayout;
    for (int i = 0; i < 8; ++i) {
        m_doorCombos[size_t(i)] = combo(uint32_t(1215 + i));
        m_doorCombos[size_t(i)]->addItems(doorNames);
        // The setting packs both keys as first * 256 + second: 1292 splits into 5 and 12. A pair
        // that is no longer in the list selects "None", and OK then stores 0 for that combo.
        const int v = kDoorSel[size_t(i)].get();
        int select = 0;
        for (size_t k = 1; v != 0 && k < m_doors.size(); ++k)
            if (m_doors[k] == std::make_pair(v / 256, v % 256)) {
                select = int(k);
                break;
            }
        m_doorCombos[size_t(i)]->setCurrentIndex(select);
        doorsBox->addWidget(m_doorCombos[size_t(i)], i / 4, i % 4);
    }
    top->addLayout(doorsBox);

    // Check boxes, the search direction, the similar text.
    auto* checks = new QGridLayout;
    int n = 0;
    for (const CheckDef& d : kChecks) {
        QCheckBox* c = check(d.id, d.key.get());
        // The row index comes from the address of d inside kChecks, so d has to stay a reference;
        // a copy would give a meaningless difference.
        m_checks.push_back({int(&d - kChecks), c});
        checks->addWidget(c, n / 4, n % 4);
        ++n;
    }
    m_similar = dlg::edit(this, 1930, 199);
    m_similar->setText(kSimilarString.get());
    // The 22 boxes fill rows 0 to 5, four to a row, and 22 / 4 + 1 puts the text and the direction
    // buttons in row 6.
    checks->addWidget(m_similar, n / 4 + 1, 0, 1, 2);
    m_forward = dlg::radio(this, kTemplate, 1513);
    m_reverse = dlg::radio(this, kTemplate, 1515);
    (kSearchDir.get() ? m_reverse : m_forward)->setChecked(true);
    checks->addWidget(m_forward, n / 4 + 1, 2);
    checks->addWidget(m_reverse, n / 4 + 1, 3);
    top->addLayout(checks);

    // Input ranges.
    auto* ranges = new QGridLayout;
    // The control ids run in threes: 2185 to 2187 for the boxes, 2188 to 2190 for the starts, 2191
    // to 2193 for the ends.
    for (size_t i = 0; i < 3; ++i) {
        m_rangeOn[i] = check(uint32_t(2185 + i), kChkDIRange[i].get());
        m_rangeStart[i] = dlg::edit(this, uint32_t(2188 + i), 4);
        m_rangeEnd[i] = dlg::edit(this, uint32_t(2191 + i), 4);
        m_rangeStart[i]->setText(QString::number(kDIRangeStr[i].get()));
        m_rangeEnd[i]->setText(QString::number(kDIRangeEnd[i].get()));
        ranges->addWidget(m_rangeOn[i], int(i), 0);
        ranges->addWidget(m_rangeStart[i], int(i), 1);
        ranges->addWidget(m_rangeEnd[i], int(i), 2);
    }
    top->addLayout(ranges);

    // Leave kinds of the summary, captioned with their names.
    const unsigned sum = unsigned(kSumRep.get());
    auto* kinds = new QGridLayout;
    for (int k = 0; k < 30; ++k) {
        auto* c =
            new QCheckBox(widgets::asStored(m_src.tables ? m_src.tables->leaveName(k).left(10) : QString()), this);
        c->setObjectName(QString::number(1953 + k));
        c->setChecked((sum >> k) & 1u);
        m_kinds[size_t(k)] = c;
        kinds->addWidget(c, k / 6, k % 6);
    }
    auto* kindsBox = new QGroupBox(this);
    kindsBox->setLayout(kinds);
    top->addWidget(kindsBox);

    auto* abnormal = dlg::button(this, kTemplate, 2069);
    connect(abnormal, &QPushButton::clicked, this, [this] {
        CDlgAbnormal dlg(this);
        dlg.exec();
    });
    auto* ok = dlg::button(this, kTemplate, 33000, 1032);
    auto* cancel = dlg::button(this, kTemplate, 2, 1050);
    ok->setDefault(true);
    // OK does not close the dialog by itself; it closes when accept() gets as far as
    // QDialog::accept().
    connect(ok, &QPushButton::clicked, this, &CMsgViewSel::accept);
    connect(cancel, &QPushButton::clicked, this, &CMsgViewSel::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(abnormal);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
}

// Parses one field and reports a bad value itself, moving the focus there, so a caller only has to
// return on false. Surrounding blanks are ignored, while an empty text or "12a" is refused. out is
// overwritten even on failure and must not be used then.
bool CMsgViewSel::number(QLineEdit* e, int low, int high, int& out)
{
    bool ok = false;
    out = e->text().trimmed().toInt(&ok);
    if (ok && out >= low && out <= high)
        return true;
    platform::AfxMessageBox(QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high));
    e->setFocus();
    return false;
}

// Checks come before the first write, so a refused value leaves the dialog open and the settings
// untouched.
void CMsgViewSel::accept()
{
    int start = 0, end = 0;
    std::array<int, 3> rs{}, re{};
    // The || stops at the first bad field, so the operator gets one message at a time.
    if (!number(m_cardStart, 0, 49999, start) || !number(m_cardEnd, 0, 49999, end))
        return;
    // The range fields must hold valid numbers even when their check box is off, because they are
    // stored either way.
    for (size_t i = 0; i < 3; ++i)
        if (!number(m_rangeStart[i], 0, 2047, rs[i]) || !number(m_rangeEnd[i], 0, 2047, re[i]))
            return;
    // A reversed user range is not refused: 500 to 20 becomes 500 to 500.
    end = std::max(end, start);
    // A backwards range is the operator's slip: said, not quietly turned into another range.
    if (!dlg::forwardRangeOrTell(m_dateStart, m_dateEnd))
        return;
    const QDate ds = m_dateStart->date(), de = m_dateEnd->date();
    int ys = ds.isValid() ? ds.year() : -1, ms = ds.isValid() ? ds.month() : -1, dd = ds.isValid() ? ds.day() : -1;
    const int ye = de.isValid() ? de.year() : -1, me = de.isValid() ? de.month() : -1,
              dE = de.isValid() ? de.day() : -1;
    // Field by field: the start is never after the end.
    if (ys >= ye) {
        ys = ye;
        if (ms >= me) {
            ms = me;
            dd = std::min(dd, dE);
        }
    }
    const QTime ts = m_timeStart->time(), te = m_timeEnd->time();

    // This object lives until the function returns, so the writes below and the closing
    // QDialog::accept() all happen while the batch is open.
    platform::Registry::Batch batch(platform::Registry::instance());
    kCardStart.set(start);
    kCardEnd.set(end);
    kYearStr.set(ys);
    kMonthStr.set(ms);
    kDayStr.set(dd);
    kYearEnd.set(ye);
    kMonthEnd.set(me);
    kDayEnd.set(dE);
    kHourStr.set(ts.isValid() ? ts.hour() : -1);
    kMinStr.set(ts.isValid() ? ts.minute() : -1);
    kHourEnd.set(te.isValid() ? te.hour() : -1);
    kMinEnd.set(te.isValid() ? te.minute() : -1);
    kDepSel.set(m_dep1->currentIndex());
    kDepSel2.set(m_dep2->currentIndex());
    // Adds back the 1 that the constructor took off, so the setting holds the group number and not
    // the index.
    kDoorGroupSel.set(m_group1->currentIndex() + 1);
    kDoorGroupSel2.set(m_group2->currentIndex() + 1);
    for (size_t i = 0; i < 8; ++i) {
        const int k = m_doorCombos[i]->currentIndex();
        // Index 0 gives the pair 0, 0 and so stores 0, which the constructor reads as "None". The
        // packing can be undone because the listed door numbers never exceed 255.
        const auto [a, b] = k > 0 && size_t(k) < m_doors.size() ? m_doors[size_t(k)] : std::make_pair(0, 0);
        kDoorSel[i].set(a * 256 + b);
    }
    for (const auto& [index, box] : m_checks) {
        kChecks[index].key.set(box->isChecked() ? 1 : 0);
        // The similar text is saved right after its own flag, whether or not the box is ticked, so
        // it is still there when the option is turned on again.
        if (kChecks[index].id == 1929)
            kSimilarString.set(m_similar->text());
        if (kChecks[index].id == 1151)
            kSearchDir.set(m_reverse->isChecked() ? 1 : 0);
    }
    for (size_t i = 0; i < 3; ++i)
        kChkDIRange[i].set(m_rangeOn[i]->isChecked() ? 1 : 0);
    // With 300 to 200 both ends become 0, but the range's check box was already stored as ticked
    // or not and keeps that state. Both values passed number(), so the unsigned comparison orders
    // them as a signed one would.
    for (size_t i = 0; i < 3; ++i) {
        // A reversed range is cleared.
        if (unsigned(re[i]) < unsigned(rs[i]))
            rs[i] = re[i] = 0;
        kDIRangeStr[i].set(rs[i]);
        kDIRangeEnd[i].set(re[i]);
    }
    // Built from zero, so a cleared box also clears its bit. Thirty kinds use bits 0 to 29, which
    // fits an int without touching the sign.
    unsigned sum = 0;
    for (int k = 0; k < 30; ++k)
        if (m_kinds[size_t(k)]->isChecked())
            sum |= 1u << k;
    kSumRep.set(int(sum));
    // Reached only after every check has passed, and written after all the other options.
    kViewPara.set(QStringLiteral("OK"));
    QDialog::accept();
}
