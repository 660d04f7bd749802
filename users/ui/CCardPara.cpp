/*
 * Builds a small modal-style form for an address range and a set of tick boxes, and turns it into
 * values a caller can read. The constructor only fills the widgets; the range and field flags
 * behind the getters are written in accept() and nowhere else. They are therefore meaningful only
 * after the dialog was accepted, and after an exit they still hold their initial values.
 */
#include "users/ui/CCardPara.h"

#include "platform/MessageService.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include "widgets/COXBitmapButton.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One tick box: its object name as a number and its label. The position in kChecks matters,
// because accept() reads the boxes by index; moving a row means changing the matching ticked()
// call too.
struct Check {
    uint32_t id;
    const char* text;
};
// 1165 "Description" is shown and not read.
const Check kChecks[] = {{1153, "Department"}, {1154, "User Name"}, {1155, "PIN"},        {1157, "Access Mode"},
                         {1156, "Sitecode"},   {1158, "Duty"},      {1162, "Cardcode"},   {1160, "Time Zone"},
                         {1159, "Door Group"}, {1164, "Relay On"},  {1165, "Description"}};

}  // namespace

// The given range is only shown in the edits. It does not reach m_start and m_end until accept()
// has checked it.
CCardPara::CCardPara(int start, int end, QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(kTemplate));
    auto* top = new QVBoxLayout(this);
    auto* range = new QGridLayout;
    m_startEdit = new QLineEdit(QString::number(start), this);
    m_startEdit->setObjectName(QStringLiteral("1260"));
    m_endEdit = new QLineEdit(QString::number(end), this);
    m_endEdit->setObjectName(QStringLiteral("1261"));
    range->addWidget(new QLabel(QStringLiteral("Start Addr"), this), 0, 0);
    range->addWidget(m_startEdit, 0, 1);
    range->addWidget(new QLabel(QStringLiteral("End Addr"), this), 1, 0);
    range->addWidget(m_endEdit, 1, 1);
    top->addLayout(range);
    auto* checks = new QGridLayout;
    for (size_t i = 0; i < m_checks.size(); ++i) {
        m_checks[i] = new QCheckBox(QString::fromLatin1(kChecks[i].text), this);
        m_checks[i]->setObjectName(QString::number(kChecks[i].id));
        // Two boxes to a row: index 3 lands in row 1, column 1, and the eleventh box stands alone
        // in row 5.
        checks->addWidget(m_checks[i], int(i / 2), int(i % 2));
    }
    top->addLayout(checks);
    auto* buttons = new QHBoxLayout;
    auto* yes = new COXBitmapButton(QStringLiteral("&YES"), this);
    yes->LoadIcon(1032);
    yes->setObjectName(QStringLiteral("1"));
    auto* exit = new COXBitmapButton(QStringLiteral("E&XIT"), this);
    exit->LoadIcon(1050);
    exit->setObjectName(QStringLiteral("2"));
    buttons->addStretch();
    buttons->addWidget(yes);
    buttons->addWidget(exit);
    top->addLayout(buttons);
    connect(yes, &QPushButton::clicked, this, &CCardPara::accept);
    connect(exit, &QPushButton::clicked, this, &CCardPara::reject);
}

void CCardPara::accept()
{
    bool okStart = false, okEnd = false;
    const int start = m_startEdit->text().trimmed().toInt(&okStart);
    const int end = m_endEdit->text().trimmed().toInt(&okEnd);
    // Start is checked before end, so with two bad entries the message and focus go to start
    // first. Empty or non-numeric text fails toInt and is refused like an out-of-range number.
    // Returning here leaves the dialog open with no result stored.
    for (auto [ok, v, edit] : {std::tuple{okStart, start, m_startEdit}, std::tuple{okEnd, end, m_endEdit}}) {
        if (!ok || v < 0 || v > 49999) {
            platform::AfxMessageBox(QStringLiteral("Please enter an integer between 0 and 49999."),
                                    platform::MB_ICONWARNING);
            edit->setFocus();
            return;
        }
    }
    m_start = start;
    // A reversed range shrinks to its start: 500 to 100 becomes 500 to 500.
    m_end = std::max(end, start);
    auto ticked = [this](size_t i) { return m_checks[i]->isChecked(); };
    m_fields.department = ticked(0);
    m_fields.name = ticked(1);
    m_fields.pin = ticked(2);
    m_fields.accessMode = ticked(3);
    m_fields.siteCode = ticked(4);
    m_fields.duty = ticked(5);
    m_fields.cardCode = ticked(6);
    m_fields.timeZone = ticked(7);
    m_fields.doorGroup = ticked(8);
    m_fields.relay = ticked(9);
    QDialog::accept();
}
