/*
 * Turns the document's view mode into the ordered columns of the list. One switch picks a set of
 * headers, widths and alignments, and the duty type, the huge flag and the document's leave kinds
 * vary some of the sets. For the report modes the order is a contract with the row builders in
 * ReportRows, which push plain cells without naming a column: a column added, dropped or moved
 * here needs the same change there.
 */
#include "monitor/ListColumns.h"

#include "monitor/CMsgDoc.h"

#include "core/SettingsKeys.h"

#include "res/Resources.h"

namespace {
QString S(uint32_t id) { return res::str(id); }
}  // namespace

std::vector<ListColumn> listColumns(const CMsgDoc& doc, int dutyType, bool huge)
{
    using A = ListColumn::Align;
    std::vector<ListColumn> c;
    // Appends at the end, so the order of the calls below is the order of the columns.
    auto add = [&](const QString& h, int w, A a) { c.push_back({h, w, a}); };
    // Gives at most ten characters of the name, and an empty text when there are no tables.
    auto leaveName = [&](int kind) {
        QString n = doc.env.tables ? doc.env.tables->leaveName(kind).left(10) : QString();
        return n;
    };
    switch (doc.viewMode()) {
    case 0:
    case 4:
        add(S(10238), 60, A::Center);
        add(S(10239), 80, A::Center);
        add(S(10240), huge ? 200 : 160, A::Center);
        add(S(10241), 60, A::Center);
        add(S(10244), 140, A::Center);
        add(S(10275), 120, A::Center);
        add(S(10369), 80, A::Center);
        add(S(10338), 100, A::Center);
        add(S(10242), 350, A::Left);
        add(S(10243), 250, A::Left);
        break;
    case 5:
        add(S(10272), 80, A::Center);
        add(S(10239), 70, A::Center);
        add(S(10240), 120, A::Center);
        add(S(10241), 40, A::Center);
        add(S(10244), 120, A::Center);
        add(S(10242), 220, A::Left);
        add(S(10243), 60, A::Left);
        add(S(10273), 60, A::Left);
        break;
    case 6:
        add(S(10241), 150, A::Center);
        add(S(10244), 150, A::Center);
        add(S(10338), 120, A::Center);
        add(S(10275), 120, A::Center);
        add(settings::kLeftDoorString.get(), 120, A::Center);
        add(settings::kRightDoorString.get(), 120, A::Center);
        break;
    case 1:
        // Nineteen columns with either duty type, one for each cell of ReportRows::DutyCells.
        add(S(10241), 60, A::Center);
        add(S(10244), 80, A::Left);
        add(S(10338), 80, A::Left);
        for (uint32_t id : {10246u, 10248u, 10249u})
            add(S(id), 45, A::Left);
        add(S(10250) + "(1)", 45, A::Left);
        add(S(10254) + "(1)", 45, A::Left);
        add(S(10250) + "(2)", 45, A::Left);
        add(S(10254) + "(2)", 45, A::Left);
        for (uint32_t id : {10245u, 10247u, 10286u})
            add(S(id), 45, A::Left);
        if (dutyType == 1) {
            // 10251 heads the last two columns alike, while the other branch numbers its six.
            for (uint32_t id : {10249u, 10247u, 10318u, 10319u, 10251u, 10251u})
                add(S(id), 45, A::Left);
        } else {
            for (int n = 1; n <= 6; ++n)
                add(S(10251) + QString::asprintf("(%d)", n), 45, A::Left);
        }
        break;
    case 2: {
        // Fifteen fixed columns come before the leave columns. BuildMonthlyUserRow writes leave
        // hours from cell 15 on, so the two must change together.
        add(S(10272), 110, A::Left);
        add(S(10246), 50, A::Left);
        add(S(10248), 50, A::Left);
        add(S(10249), 50, A::Left);
        add(S(10286), 80, A::Left);
        add(S(10250) + "(1)", 45, A::Right);
        add(S(10250) + "(2)", 45, A::Right);
        add(S(10245), 45, A::Right);
        add(S(10247), 45, A::Right);
        if (dutyType == 1) {
            for (uint32_t id : {10249u, 10247u, 10318u, 10319u, 10251u, 10251u})
                add(S(id), 45, A::Right);
        } else {
            for (int n = 3; n <= 8; ++n)
                add(S(10251) + QString::asprintf("(%d)", n), 45, A::Right);
        }
        int ordinal = 0;
        for (int kind : doc.leaveColumns()) {
            const QString n = leaveName(kind);
            // The number counts unnamed kinds too: if the second of three has no name, its header
            // is ---(2) and the next one still ends in (3).
            add((n.isEmpty() ? QStringLiteral("---") : n) + QString::asprintf("(%d)", ++ordinal), 50, A::Right);
        }
        break;
    }
    case 3:
        add(S(10241), 50, A::Left);
        add(S(10244), 80, A::Left);
        add(S(10338), 80, A::Left);
        add(S(10275), 80, A::Left);
        add(S(10286), 95, A::Right);
        add(S(10246), 70, A::Right);
        add(S(10248), 70, A::Right);
        add(S(10249), 70, A::Right);
        // An unnamed kind keeps its column under an empty header, so the cells of BuildSummaryRow
        // stay aligned.
        for (int kind : doc.leaveColumns())
            add(leaveName(kind), 70, A::Right);
        break;
    case 7:
        // Thirteen columns, the cell count of BuildInsuranceRow. 10354 heads both insured values,
        // cells 6 and 10.
        add(S(10241), 50, A::Left);
        add(S(10272), 80, A::Left);
        add(S(10352), 80, A::Left);
        add(S(10357), 100, A::Left);
        add(S(10353), 100, A::Left);
        add(S(10355), 80, A::Left);
        add(S(10354), 60, A::Right);
        add(S(10348), 80, A::Right);
        add(S(10359), 60, A::Right);
        add(S(10349), 60, A::Right);
        add(S(10354), 60, A::Right);
        add(S(10350), 80, A::Right);
        add(S(10351), 60, A::Right);
        break;
    default: break;
    }
    return c;
}
