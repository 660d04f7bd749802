/*
 * The dialog gathers an area, controller, reader, reader type, direction and address range into
 * one Choice, which the caller reads through choice() after OK. The constructor builds the
 * controls so that list positions and button ids map straight to the stored numbers. accept()
 * checks the fields in steps, and a refusal keeps the dialog open with the focus on a field. When
 * the type calls for it, FillControllerList() then asks the controller for the values the user
 * cannot type, and the dialog closes whatever the outcome.
 */
#include "users/ui/CDorielHRDWR.h"

#include "users/UserFrames.h"

#include "core/AreaNodeTable.h"
#include "core/CJsonClient.h"
#include "core/ui/FieldRefusal.h"

#include "platform/MessageService.h"
#include "res/Resources.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include "widgets/COXBitmapButton.h"

#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

// The position in this table is the type number: it is the button id in m_type, the value of
// Choice::type and what the tests on c.type compare with. Reordering the rows would change the
// meaning of each of them.
const char* const CDorielHRDWR::kReaderTypes[10] = {
    "150H3  Under 160E ( Door Group )",
    "150H4  Under 160E",
    "162H/167H Under 160E (Door Group )",
    "162H/167H Under 160E",
    "160E V3  (15000)",
    "180E/EF  (10000)",
    "182EV3/160EV3/188E/165Ev2/182Ev5/184E",
    "13x/16x/18x H/E serial under 16xE (Door Group)",
    "13x/16x/18x H/E serial under 16xE",
    "13x/16x/18x H/E serial under PC",
};

namespace {

// Types 0 to 3, 7 and 8 go through a reader. A type of -1, meaning no button is checked, also
// passes the first test, so accept() checks for c.type >= 0 before it asks.
bool usesReader(int type) { return type <= 3 || type == 7 || type == 8; }

}  // namespace

CDorielHRDWR::CDorielHRDWR(CJsonClient* link, const AreaNodeTable* table, int start, int end, int type, QWidget* parent)
    : QDialog(parent), m_link(link), m_table(table)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(QStringLiteral("150H/162H/167H Card Data"));
    auto* top = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    auto combo = [this](uint32_t id) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::number(id));
        return c;
    };
    m_lan = combo(1201);
    m_node = combo(1169);
    m_reader = combo(1211);
    // The list index is the area number itself, 0 to 15. Without a table the entries show just the
    // number, as in "03:".
    for (int a = 0; a < 16; ++a)
        m_lan->addItem(QString::asprintf("%02d:", a) + (m_table ? m_table->areaName(size_t(a)) : QString()));
    // Controllers count from 1, so index 0 is controller 001 and accept() adds 1 to the index. The
    // reader list below works the same way.
    for (int n = 1; n <= 254; ++n)
        m_node->addItem(QString::asprintf("%03d", n));
    for (int r = 1; r <= 16; ++r)
        m_reader->addItem(QString::asprintf("%02d", r));
    for (QComboBox* c : {m_lan, m_node, m_reader})
        c->setCurrentIndex(0);
    auto* lanLabel = new QLabel(QStringLiteral("LAN"), this);
    lanLabel->setObjectName(QStringLiteral("1369"));
    g->addWidget(lanLabel, 0, 0);
    g->addWidget(m_lan, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Controller"), this), 1, 0);
    g->addWidget(m_node, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("Reader"), this), 2, 0);
    g->addWidget(m_reader, 2, 1);
    m_start = new QLineEdit(QString::number(start), this);
    m_start->setObjectName(QStringLiteral("1259"));
    m_end = new QLineEdit(QString::number(end), this);
    m_end->setObjectName(QStringLiteral("1261"));
    g->addWidget(new QLabel(QStringLiteral("Start"), this), 3, 0);
    g->addWidget(m_start, 3, 1);
    g->addWidget(new QLabel(QStringLiteral("End"), this), 4, 0);
    g->addWidget(m_end, 4, 1);
    top->addLayout(g);

    auto* dir = new QHBoxLayout;
    m_direction = new QButtonGroup(this);
    auto* read = new QRadioButton(QStringLiteral("Read"), this);
    read->setObjectName(QStringLiteral("1347"));
    auto* write = new QRadioButton(QStringLiteral("Write"), this);
    write->setObjectName(QStringLiteral("1348"));
    // The ids carry the direction: accept() takes 1 as read and anything else as write.
    m_direction->addButton(read, 1);
    m_direction->addButton(write, 0);
    read->setChecked(true);
    dir->addWidget(read);
    dir->addWidget(write);
    top->addLayout(dir);

    auto* types = new QGroupBox(this);
    auto* tl = new QVBoxLayout(types);
    m_type = new QButtonGroup(this);
    for (int i = 0; i < 10; ++i) {
        auto* r = new QRadioButton(QString::fromLatin1(kReaderTypes[i]), types);
        r->setObjectName(QString::number(2110 + i));
        m_type->addButton(r, i);
        tl->addWidget(r);
    }
    top->addWidget(types);
    // A type outside 0 to 9 leaves no button checked, and accept() then refuses until one is
    // chosen. Checking a button from code does not emit idClicked, so onType() is called directly
    // to set the reader list's state.
    if (type >= 0 && type < 10) {
        m_type->button(type)->setChecked(true);
        onType(type);
    }
    connect(m_type, &QButtonGroup::idClicked, this, &CDorielHRDWR::onType);

    auto* buttons = new QHBoxLayout;
    auto* ok = new COXBitmapButton(QStringLiteral("OK"), this);
    ok->LoadIcon(1032);
    ok->setObjectName(QStringLiteral("1"));
    auto* cancel = new COXBitmapButton(QStringLiteral("Cancel"), this);
    cancel->LoadIcon(1050);
    cancel->setObjectName(QStringLiteral("2"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &CDorielHRDWR::accept);
    connect(cancel, &QPushButton::clicked, this, &CDorielHRDWR::reject);
}

// Disabling the list keeps its index, so the Choice still carries a reader number for types that
// do not use one.
void CDorielHRDWR::onType(int type) { m_reader->setEnabled(usesReader(type)); }

void CDorielHRDWR::accept()
{
    // The data exchange: both addresses 0..49,999.
    for (QLineEdit* e : {m_start, m_end}) {
        // toInt() reports failure for empty text, letters and numbers too big for an int, so these
        // are refused like a value out of range. The first bad field gets the focus and nothing
        // has been written to m_choice yet.
        bool ok = false;
        const int v = e->text().trimmed().toInt(&ok);
        if (!ok || v < 0 || v > 49999) {
            platform::AfxMessageBox(QStringLiteral("Please enter an integer between 0 and 49999."),
                                    platform::MB_ICONWARNING);
            e->setFocus();
            return;
        }
    }
    // m_choice is filled before the remaining checks, so after a refusal it holds the refused
    // values until the next OK overwrites them.
    CardRangeTransfers::Choice& c = m_choice;
    c.start = m_start->text().toInt();
    c.end = m_end->text().toInt();
    c.read = m_direction->checkedId() == 1;
    c.type = m_type->checkedId();
    // An index of -1, nothing selected, falls back to area 0 here and to controller 1 on the next
    // line; for the reader it becomes 255, which the check below treats as none chosen.
    c.area = std::max(m_lan->currentIndex(), 0);
    c.node = std::max(m_node->currentIndex(), 0) + 1;
    c.reader = m_reader->currentIndex() >= 0 ? m_reader->currentIndex() + 1 : 255;
    // A type that works through a reader needs one, whichever the direction: the query reads
    // the reader's entry of the controller's door list.
    if (c.reader == 255 && (c.read || (c.type >= 0 && usesReader(c.type)))) {
        platform::AfxMessageBox(QStringLiteral("Choices a single 150H node number"), platform::MB_ICONERROR);
        m_reader->setFocus();
        return;
    }
    // The system's text, then the field and what it takes.
    const QString refused = res::str(10014);
    // The largest number of users in one transfer: 375 for types 0 and 1, 1000 for types 2 and 3,
    // and 0 for no limit of its own.
    const int most = (c.type == 0 || c.type == 1) ? 375 : (c.type == 2 || c.type == 3) ? 1000 : 0;
    QString text;
    // The first rule that fails supplies the text. The order test comes before the size test, so
    // the difference is never negative there. Both ends count: with type 0 and start 100, end 474
    // makes 375 users and passes, while end 475 has a difference of 375 and is refused with 474 as
    // the highest value.
    if (c.type < 0)
        text = dlg::refusalText(QStringLiteral("Type"), QStringLiteral("Please choose a type."), refused);
    else if (c.start > c.end)
        text = dlg::refusalText(QStringLiteral("End"), dlg::integerTakes(c.start, 49999), refused);
    else if (most && c.end - c.start >= most)
        text = dlg::refusalText(QStringLiteral("End"), dlg::integerTakes(c.start, std::min(c.start + most - 1, 49999)),
                                refused + QStringLiteral("(MAX:%1)").arg(most));
    if (!text.isEmpty()) {
        platform::AfxMessageBox(text, platform::MB_ICONERROR);
        m_end->setFocus();
        return;
    }
    // Types 4, 6 and 9 close without a query, so controllerInfo and readerDoor keep what they held
    // before.
    if (c.type != 4 && c.type != 6 && c.type != 9)
        FillControllerList();  // its result does not hold the dialog
    QDialog::accept();
}

// Sends one query built from m_choice and repeats it until it is answered or the user gives up. It
// must run after accept() has filled the area, node, reader and type, since these pick both the
// frame and the reply bytes to read.
int CDorielHRDWR::FillControllerList()
{
    CardRangeTransfers::Choice& c = m_choice;
    // Family 22 is asked with a different frame and answers in a different layout. Without a table
    // the controller is treated as any other family.
    const bool multiDoor = m_table && m_table->netFamily(size_t(c.area), size_t(c.node)) == 22;
    const userframes::Frame frame =
        multiDoor ? userframes::status24(uint8_t(c.node)) : userframes::info12(uint8_t(c.node));
    const QString question = QStringLiteral("Communication error !\nPlease check hardware or controller  !") +
                             QString::asprintf(" Controller(%02d)-(%03d)\n", c.area, c.node);
    // The buffer is the frame with its length in front, so it is one byte longer than the size
    // passed to SendFrameWhole().
    std::vector<uint8_t> buf(1 + frame.size());
    buf[0] = uint8_t(frame.size());
    std::copy(frame.begin(), frame.end(), buf.begin() + 1);
    // Data byte j is reply byte 3 + j; the reply must hold the last data byte read.
    const size_t need = 3 + (multiDoor                         ? 10
                             : c.type == 5                     ? 25
                             : c.reader >= 1 && c.reader <= 16 ? size_t(5 + c.reader)
                                                               : 0);
    // Each try starts with a zeroed reply, so bytes of a failed attempt cannot be taken for an
    // answer. Without a link, sent stays 0 and the question comes up at once.
    while (true) {
        uint8_t reply[300] = {};
        const int sent = m_link ? m_link->SendFrameWhole(uint8_t(c.area), uint8_t(frame.size()), buf.data(), reply,
                                                         sizeof reply, need)
                                : 0;
        if (sent == 1 && reply[2] == userframes::kDataReturned) {
            auto data = [&](size_t j) { return int(reply[3 + j]); };
            // The family goes before the type: it fills both fields, even for type 5. The other
            // branches fill one field and leave the other untouched.
            if (multiDoor) {
                c.controllerInfo = data(8);
                c.readerDoor = data(9);
            } else if (c.type == 5) {
                c.controllerInfo = data(24);
            } else if (c.reader >= 1 && c.reader <= 16) {
                c.readerDoor = data(size_t(4 + c.reader));
            }
            return 1;
        }
        // Any answer but Retry ends the query with 0 and the two fields unchanged.
        if (platform::AfxMessageBox(question, platform::MB_RETRYCANCEL | platform::MB_ICONQUESTION) !=
            platform::IDRETRY)
            return 0;
    }
}
