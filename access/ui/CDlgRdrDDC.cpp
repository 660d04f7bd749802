/*
 * Reads and commands the doors of one controller, opens or closes those on line together, and runs
 * free-door times over a range. The chosen controller item becomes a node through m_nodeOfItem,
 * the reader item becomes a port, and m_control does the exchange. Door exchanges run on a worker:
 * through offWindow once the dialog is visible, behind a wait window while it opens. m_walk marks
 * a job started by offWindow. Closing during one only cancels it and sets m_closeAfterWalk; the
 * handler that started the job then closes the dialog. Widgets are touched on the window thread
 * only.
 */
#include "access/ui/CDlgRdrDDC.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/OperatorTable.h"
#include "core/contracts/AccessServices.h"
#include "core/ui/DialogLayout.h"
#include "core/ui/SearchDlgProgress.h"
#include "core/ui/WindowWorker.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Sound.h"
#include "res/Resources.h"

#include <algorithm>
#include <optional>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

constexpr int kNameChars = 35;  // a node name holds 35 characters and its terminator

using dlg::combo;

using dlg::WaitCursor;

}  // namespace

CDlgRdrDDC::CDlgRdrDDC(CClientApp& app, QWidget* parent) : QDialog(parent), m_app(app)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::dialogCaption(kTemplate));
    m_nodes = m_app.services().get<AreaNodeTable>();
    if (!m_nodes) {
        // Without a shared table the dialog owns an empty one, so m_nodes is never null and the
        // lists simply come out empty.
        m_ownTable = std::make_unique<AreaNodeTable>();
        m_nodes = m_ownTable.get();
    }
    CJsonClient* link = m_app.services().get<CJsonClient>();
    DoorDirectory* doors = m_app.services().get<DoorDirectory>();
    m_control = std::make_unique<DoorControl>(
        [link](uint8_t area, const uint8_t* f, uint8_t* reply, size_t cap, size_t* len) {
            // As with every sender given to the door control here, no link means -1, the answer of
            // a failed exchange.
            return link ? link->SendFrameWhole(area, f[0], f, reply, cap, 3, len) : -1;
        },
        *m_nodes,
        [this, doors](int area, int door) {
            // Read on the window thread, as every other reader of the names reads them, also
            // for a read of the readers that runs on a worker (the window thread waits in an
            // event loop meanwhile, and this dialog outlives the worker).
            QString name;
            const auto look = [&] { name = doors ? doors->doorName(area, door) : QString(); };
            // A blocking queued call to the thread already running would wait for itself forever,
            // so on the window thread the look-up is made directly. From a worker the call returns
            // only after the look-up, which is why it may write to the local name by reference.
            if (QThread::currentThread() != thread())
                QMetaObject::invokeMethod(this, look, Qt::BlockingQueuedConnection);
            else
                look();
            return name;
        });

    auto* top = new QVBoxLayout(this);
    auto* choose = new QGridLayout;
    m_areas = combo(this, 2263);
    m_controllers = combo(this, 1697);
    m_controllers->setEditable(true);
    m_controllers->setInsertPolicy(QComboBox::NoInsert);
    m_controllers->setMinimumWidth(380);
    m_readers = combo(this, 1682);
    m_readers->setMinimumWidth(380);
    dlg::row(choose, 0, kTemplate, 2263, m_areas);
    dlg::row(choose, 1, kTemplate, 1697, m_controllers);
    dlg::row(choose, 2, kTemplate, 1682, m_readers);
    top->addLayout(choose);

    auto* states = new QHBoxLayout;
    // Each pair has its own button group, so ticking one state clears its partner and leaves the
    // other two pairs as they are.
    auto pair = [&](int first, int second, QRadioButton*& a, QRadioButton*& b) {
        auto* box = new QGroupBox(this);
        auto* l = new QVBoxLayout(box);
        a = dlg::radio(box, kTemplate, uint32_t(first));
        b = dlg::radio(box, kTemplate, uint32_t(second));
        auto* g = new QButtonGroup(box);
        g->addButton(a);
        g->addButton(b);
        l->addWidget(a);
        l->addWidget(b);
        states->addWidget(box);
    };
    pair(1705, 1704, m_disarmed, m_armed);
    pair(1700, 1699, m_closed, m_opened);
    pair(2193, 2194, m_pulse, m_latch);
    top->addLayout(states);

    auto* buttons = new QGridLayout;
    m_read = dlg::button(this, kTemplate, 1680);
    m_arm = dlg::button(this, kTemplate, 1702);
    m_disarm = dlg::button(this, kTemplate, 1703);
    m_open = dlg::button(this, kTemplate, 1706);
    m_close = dlg::button(this, kTemplate, 1709);
    m_openAll = dlg::button(this, kTemplate, 1707);
    m_closeAll = dlg::button(this, kTemplate, 1710);
    QPushButton* exit = dlg::button(this, kTemplate, 2);
    // Ends Open or Close All Online under way.
    m_cancelWalk = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelWalk->setEnabled(false);
    int i = 0;
    for (QPushButton* b : {m_read, m_arm, m_disarm, m_open, m_close, m_openAll, m_closeAll, exit, m_cancelWalk}) {
        // An auto-default button would be pressed by Enter, also while a controller name is being
        // typed in the editable combo. Four buttons fill a row, so the ninth (i = 8) starts row 2.
        b->setAutoDefault(false);
        buttons->addWidget(b, i / 4, i % 4);
        ++i;
    }
    top->addLayout(buttons);
    auto* free = new QGroupBox(QStringLiteral("Free Door  ( KX182E/KX167H/KX162H for V3 Only  )"), this);
    auto* fl = new QGridLayout(free);
    m_start = new QTimeEdit(free);
    m_start->setObjectName(QStringLiteral("2063"));
    m_end = new QTimeEdit(free);
    m_end->setObjectName(QStringLiteral("2064"));
    m_rangeFrom = combo(free, 2065);
    m_rangeTo = combo(free, 2066);
    m_run = dlg::button(free, kTemplate, 1708);
    m_run->setAutoDefault(false);
    dlg::row(fl, 0, kTemplate, 2063, m_start, 0);
    dlg::row(fl, 0, kTemplate, 2064, m_end, 2);
    dlg::row(fl, 1, kTemplate, 2065, m_rangeFrom, 0);
    dlg::row(fl, 1, kTemplate, 2066, m_rangeTo, 2);
    fl->addWidget(m_run, 2, 3);
    top->addWidget(free);

    connect(m_read, &QPushButton::clicked, this, &CDlgRdrDDC::OnReadStatus);
    connect(m_arm, &QPushButton::clicked, this, &CDlgRdrDDC::OnArming);
    connect(m_disarm, &QPushButton::clicked, this, &CDlgRdrDDC::OnDisarm);
    connect(m_open, &QPushButton::clicked, this, &CDlgRdrDDC::OnOpen);
    connect(m_close, &QPushButton::clicked, this, &CDlgRdrDDC::OnClose);
    connect(m_openAll, &QPushButton::clicked, this, &CDlgRdrDDC::OnOpenAllOnline);
    connect(m_closeAll, &QPushButton::clicked, this, &CDlgRdrDDC::OnCloseAllOnline);
    connect(m_run, &QPushButton::clicked, this, &CDlgRdrDDC::OnRun);
    connect(exit, &QPushButton::clicked, this, &CDlgRdrDDC::reject);
    connect(m_cancelWalk, &QPushButton::clicked, this, &CDlgRdrDDC::OnCancelWalk);

    // Opening: fresh tables from the server, the areas, the controllers of area 0.
    WaitCursor wait;
    // The refresh helps only if the link fills the very table this dialog reads. It has to come
    // before the area names and controllers are taken from that table.
    if (link && link->table() == m_nodes)
        link->OpenServer(true);
    for (int a = 0; a < 16; ++a)
        m_areas->addItem(QString::asprintf("%02d:", a) + m_nodes->areaName(size_t(a)));
    m_areas->setCurrentIndex(0);
    // Also sets m_area and proposes a controller, which ReadControllerStatus below relies on.
    FillControllerList(0);
    if (m_controllers->count() == 0) {
        platform::AfxMessageBox(QStringLiteral("Without any Controller On Line Now !"), platform::MB_ICONERROR);
    } else {
        // The dialog is not visible yet, so this read runs behind the wait window and not through
        // offWindow.
        ReadControllerStatus();
        m_start->setDisplayFormat(QStringLiteral("HH:mm"));
        m_end->setDisplayFormat(QStringLiteral("HH:mm"));
        const platform::LocalTime t = platform::Clock::current().now();
        m_start->setTime(QTime(t.hour, t.minute));
        m_end->setTime(QTime(t.hour, t.minute));
    }
    // Starting choices until a status read replaces the armed and door states; pulse or latch is
    // set by the operator alone.
    m_pulse->setChecked(true);
    m_disarmed->setChecked(true);
    m_closed->setChecked(true);

    connect(m_areas, &QComboBox::activated, this, &CDlgRdrDDC::OnSelectArea);
    connect(m_controllers, &QComboBox::activated, this, &CDlgRdrDDC::OnSelectController);
    // editingFinished also comes when the field merely loses the focus, so a rename is started
    // only if the text differs from the item's.
    connect(m_controllers->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (m_controllers->lineEdit()->text() != m_controllers->itemText(m_controllers->currentIndex()))
            OnRenameController(m_controllers->lineEdit()->text());
    });
}

CDlgRdrDDC::~CDlgRdrDDC() { OnDestroy(); }

QString CDlgRdrDDC::itemText(int node) const
{
    // The name is padded to 32 characters to line up the states; a longer name is kept whole and
    // pushes its state to the right. Node 7 named Gate gives 007:Gate, 28 spaces and the state. A
    // non-zero online() means off line.
    const QString name = m_nodes->nodeName(size_t(m_area), size_t(node));
    return QString::asprintf("%03d:", node) + name.leftJustified(32) +
           (m_nodes->online(size_t(m_area), size_t(node)) ? QStringLiteral("(Off Line)")
                                                          : QStringLiteral("(On  Line)"));
}

void CDlgRdrDDC::FillControllerList(int area)
{
    m_area = area;
    m_controllers->clear();
    m_rangeFrom->clear();
    m_rangeTo->clear();
    // Zero means no node, so it marks the unused entries. Only polled nodes are listed: with nodes
    // 3 and 7 polled, items 0 and 1 map to 3 and 7. The range combos get the same items in the
    // same order, so one map serves all three lists.
    m_nodeOfItem.fill(0);
    int item = 0;
    for (int node = 1; node <= 254; ++node) {
        if (!m_nodes->pollNode(size_t(area), size_t(node)))
            continue;
        const QString text = itemText(node);
        m_controllers->addItem(text);
        m_rangeFrom->addItem(text);
        m_rangeTo->addItem(text);
        if (item < int(m_nodeOfItem.size()))
            m_nodeOfItem[size_t(item)] = uint8_t(node);
        ++item;
    }
    // The first on-line controller that takes door commands is proposed (else the first that
    // takes them, else the first listed), so that the first Read Status answers.
    int first = -1, firstOnline = -1;
    // If item 0 takes no door commands, item 1 takes them but is off line and item 2 is on line,
    // first becomes 1 and firstOnline 2, and item 2 is proposed. The loop stops there, as a later
    // match would not be better.
    for (int i = 0; i < item && i < int(m_nodeOfItem.size()); ++i) {
        const size_t node = m_nodeOfItem[size_t(i)];
        if (DoorControl::groupOf(m_nodes->netFamily(size_t(area), node)) == DoorControl::Group::None)
            continue;
        if (first < 0)
            first = i;
        if (!m_nodes->online(size_t(area), node)) {
            firstOnline = i;
            break;
        }
    }
    // With no suitable controller first is still -1 and is raised to 0. In an empty list that item
    // does not exist, and nodeOfItem(0) gives node 0.
    first = firstOnline >= 0 ? firstOnline : std::max(first, 0);
    m_controllers->setCurrentIndex(first);
    m_rangeFrom->setCurrentIndex(first);
    m_rangeTo->setCurrentIndex(first);
    m_node = m_from = m_to = nodeOfItem(first);
}

int CDlgRdrDDC::nodeOfItem(int item) const
{
    // A combo without a selection reports -1, which ends here as node 0 like any item beyond the
    // map.
    return item >= 0 && item < int(m_nodeOfItem.size()) ? m_nodeOfItem[size_t(item)] : 0;
}

void CDlgRdrDDC::ReadControllerStatus()
{
    m_port = 1;
    m_node = nodeOfItem(m_controllers->currentIndex());
    m_readers->clear();
    // Off the window thread, as the door commands: a silent server holds each exchange for its
    // time-out (and each Retry again). Cancel, or closing the dialog, ends it.
    DoorControl::Readers r;
    // Copied before the job starts, so that the worker does not read the members while the window
    // thread goes on handling events.
    const int area = m_area, node = m_node;
    const auto read = [&] { r = m_control->ReadControllerStatus(area, node); };
    if (isVisible())
        offWindow([&](WindowWorker&) { read(); });
    else
        behindWaitWindow(QString::asprintf("Reading the readers of %02d:%03d ...", area, node), read);
    // The dialog was asked to close while the readers were read. The job has ended by now, so
    // reject() can close it, and the lists need no filling.
    if (m_closeAfterWalk) {
        reject();
        return;
    }
    // Must follow offWindow, which puts back the enabled states it found at its start and would
    // undo these. Open All and Close All stay as they are, since they do not depend on the chosen
    // controller.
    for (QPushButton* b : {m_read, m_arm, m_disarm, m_open, m_close})
        b->setEnabled(!r.offline);
    m_readers->setEnabled(r.enabled && !r.offline);
    if (r.offline)
        return;
    for (const QString& t : r.items)
        m_readers->addItem(t);
    if (r.enabled)
        m_readers->setCurrentIndex(m_port - 1);
}

void CDlgRdrDDC::OnSelectController(int index)
{
    m_controllers->setCurrentIndex(index);
    ReadControllerStatus();
}

void CDlgRdrDDC::OnSelectArea(int index)
{
    // Choosing the same area again neither rebuilds the list nor reads the controller, so the
    // current choice is kept.
    if (index == m_area || index < 0)
        return;
    FillControllerList(index);
    if (m_controllers->count())
        ReadControllerStatus();
}

void CDlgRdrDDC::readControls()
{
    m_arming = m_armed->isChecked() ? 1 : 0;
    m_doorStatus = m_opened->isChecked() ? 1 : 0;
    m_openMode = m_latch->isChecked() ? 1 : 0;
}

void CDlgRdrDDC::showStatus()
{
    // Call only after a successful Read, since the status kept by m_control is what gets shown.
    // The mode, pulse or latch, is not part of it and stays as chosen.
    const auto& s = m_control->status();
    m_arming = s.armed ? 1 : 0;
    m_doorStatus = s.doorOpen ? 1 : 0;
    (m_arming ? m_armed : m_disarmed)->setChecked(true);
    (m_doorStatus ? m_opened : m_closed)->setChecked(true);
}

bool CDlgRdrDDC::skipOffline(int node, bool withArea)
{
    // True tells the caller to give up. A node that is not polled is passed over without a word;
    // one that is polled but off line is reported first.
    if (!m_nodes->pollNode(size_t(m_area), size_t(node)))
        return true;
    if (m_nodes->online(size_t(m_area), size_t(node)) != AreaNodeTable::kOnline) {
        platform::MessageBox(withArea ? QString::asprintf("Controller : %02d:%03d Off Line !", m_area, node)
                                      : DoorControl::offlineText(node),
                             DoorControl::skipCaption());
        return true;
    }
    return false;
}

int CDlgRdrDDC::groupPort(int model) const
{
    const int item = m_readers->currentIndex();
    const DoorControl::Group g = DoorControl::groupOf(model);
    // The port or reader the chosen item shows (items 0 and 1 are the Wiegand ports), for
    // every button alike.
    if (g == DoorControl::Group::M || g == DoorControl::Group::A)
        return DoorControl::readerOfItem(item, m_readers->currentText());
    // For the other groups the list position gives the port: item 2 is port 3, and no selection
    // (-1) gives 0.
    return item + 1;
}

bool CDlgRdrDDC::offWindow(const std::function<void(WindowWorker&)>& job)
{
    // The job runs on a worker; this thread paints, shows the captions the job posts and
    // answers its questions. Every control but Cancel is locked meanwhile. Cancel (or closing
    // the dialog) reaches the reply the job waits for and its wait for the link.
    CJsonClient* link = m_app.services().get<CJsonClient>();
    WindowWorker walk;
    CJsonClient::Errand errand;
    // Set before the job starts, so that a cancel reaches the errand from the first exchange on.
    walk.setStopper([&errand] { errand.cancel(); });
    std::vector<std::pair<QWidget*, bool>> locked;
    for (QWidget* w : findChildren<QWidget*>())
        if (w != m_cancelWalk &&
            (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QTimeEdit*>(w))) {
            // The state found is kept for each control, because some are disabled already, such as
            // the command buttons of an off-line controller, and must be so again afterwards.
            locked.emplace_back(w, w->isEnabled());
            w->setEnabled(false);
        }
    m_cancelWalk->setEnabled(true);
    // Points at a local object, as the stop test below refers to one. Both are taken back before
    // this method returns, or a later Cancel or command would use an object that is gone.
    m_walk = &walk;
    m_control->setStop([&walk] { return walk.cancelled(); });
    // The jobs capture their callers' locals by reference, so they rely on run() coming back only
    // when the job has ended. The scope is opened inside the job so that it covers exactly the
    // job's exchanges.
    walk.run([&] {
        std::optional<CJsonClient::Errand::Scope> scope;
        if (link)
            scope.emplace(*link, errand);
        job(walk);
    });
    m_control->setStop({});
    m_walk = nullptr;
    for (auto& [w, was] : locked)
        w->setEnabled(was);
    m_cancelWalk->setEnabled(false);
    // False means cancelled, not failed: the result of the exchange itself is handed back through
    // what the job captured.
    return !walk.cancelled();
}

void CDlgRdrDDC::behindWaitWindow(const QString& text, const std::function<void()>& job)
{
    // The dialog is not in sight yet (its opening): the wait window takes the operator's input
    // meanwhile, and its Cancel reaches the reply the job waits for and its wait for the link.
    CJsonClient* link = m_app.services().get<CJsonClient>();
    CJsonClient::Errand errand;
    SearchDlgProgress wait;
    // The same stop test as in offWindow, but tied to the wait window. m_walk stays null here, so
    // a close would not be put off.
    m_control->setStop([&wait] { return wait.cancelled(); });
    wait.runWork(
        text,
        [&] {
            std::optional<CJsonClient::Errand::Scope> scope;
            if (link)
                scope.emplace(*link, errand);
            job();
        },
        [&errand] { errand.cancel(); });
    m_control->setStop({});
}

void CDlgRdrDDC::OnReadStatus()
{
    const int node = nodeOfItem(m_controllers->currentIndex());
    const int model = m_nodes->netFamily(size_t(m_area), size_t(node));
    const int port = groupPort(model);
    if (node != 0 && port > 18)
        return;
    WaitCursor wait;
    bool read = false;
    offWindow([&](WindowWorker&) { read = m_control->SendDoorCommand(DoorControl::Read, m_area, node, port, false); });
    // Runs after the worker has ended, so the radio buttons are set on the window thread. After a
    // failed read they keep what they showed.
    if (read) {
        showStatus();
        platform::Beep(5000, 100);
    }
    if (m_closeAfterWalk)
        reject();
}

void CDlgRdrDDC::singleCommand(int action, uint32_t freq, uint32_t ms, int record)
{
    readControls();
    const int node = nodeOfItem(m_controllers->currentIndex());
    const int model = m_nodes->netFamily(size_t(m_area), size_t(node));
    const int port = groupPort(model);
    // Asked before the job starts, so an off-line controller costs no exchange and leaves no
    // operator record.
    if (skipOffline(node, action == DoorControl::Open))
        return;
    WaitCursor wait;
    const bool latch = m_openMode == 1;
    bool sent = false, read = false;
    // Command and read-back share one job, so the controls stay locked between the two and one
    // Cancel covers both. The read is made only if the command was sent, and its result does not
    // decide whether the command counts as done.
    offWindow([&](WindowWorker&) {
        sent = m_control->SendDoorCommand(action, m_area, node, port, latch);
        read = sent && m_control->SendDoorCommand(DoorControl::Read, m_area, node, port, false);
    });
    if (sent) {
        if (read)
            showStatus();
        platform::Beep(freq, ms);
        // Record 0 means that no operator record is written, as for arming and disarming. Open and
        // Close pass 24 and 25, the same numbers their all-online forms use, and the data names
        // the node and port.
        if (record) {
            const uint8_t data[4] = {uint8_t(node), uint8_t(port), 0, 0};
            m_app.operators().WriteOperatorRecord(uint8_t(record), data);
        }
    }
    if (m_closeAfterWalk)
        reject();
}

void CDlgRdrDDC::OnArming() { singleCommand(DoorControl::Arm, 3000, 200, 0); }
void CDlgRdrDDC::OnDisarm() { singleCommand(DoorControl::Disarm, 3000, 200, 0); }
void CDlgRdrDDC::OnOpen() { singleCommand(DoorControl::Open, 2500, 200, 24); }
void CDlgRdrDDC::OnClose() { singleCommand(DoorControl::Close, 2500, 200, 25); }

void CDlgRdrDDC::allOnline(bool open, QPushButton* button, int record)
{
    readControls();
    // 255 and 255 stand where a single command puts its node and port. The record is written
    // before the walk, so a cancelled walk is recorded too.
    const uint8_t data[4] = {255, 255, 0, 0};
    m_app.operators().WriteOperatorRecord(uint8_t(record), data);
    // The walk shows its progress in the button's text, so the caption is kept for putting back
    // and for the report.
    const QString caption = button->text();
    const bool latch = m_openMode == 1;
    const int port = m_readers->currentIndex() + 1;

    DoorControl::Outcome outcome;
    bool done = false;
    offWindow([&](WindowWorker& walk) {
        DoorControl::Hooks hooks;
        // The hook is called on the worker, which must not touch a widget, so the change of text
        // is posted. The text is captured by value because the posted call may run after the hook
        // has returned.
        hooks.caption = [&walk, button](const QString& t) { walk.post([button, t] { button->setText(t); }); };
        hooks.wait = [&walk](int ms) { walk.pause(ms); };
        hooks.stop = [&walk] { return walk.cancelled(); };
        done = m_control->AllOnline(open, latch, port, hooks, &outcome);
    });
    button->setText(caption);
    if (done) {
        platform::Beep(4000, 200);
    } else {
        // Each entry holds the area above the low byte and the node in it: 517 is 2 * 256 + 5 and
        // is written 02:005. An empty list reads as nothing.
        const auto list = [](const std::vector<int>& l) {
            QStringList out;
            for (int c : l)
                out << QString::asprintf("%02d:%03d", c >> 8, c & 0xFF);
            return out.isEmpty() ? QStringLiteral("nothing") : out.join(QStringLiteral(", "));
        };
        // Those whose model takes no door command were passed over: neither done nor failed.
        const QString skipped = outcome.skipped.empty()
                                    ? QString()
                                    : QStringLiteral("\nSkipped (their model takes no door command): ") +
                                          list(outcome.skipped) + QLatin1Char('.');
        const QString report = caption + QStringLiteral(" cancelled.\nDone: ") + list(outcome.done) + QLatin1Char('.') +
                               skipped + QStringLiteral("\nNot done: ") + list(outcome.notDone) + QStringLiteral(".");
        platform::logLine("doors", report);
        // When the dialog is closing, the report goes to the log alone, so no message box holds up
        // the close.
        if (!m_closeAfterWalk)
            platform::MessageBox(report, windowTitle(), platform::MB_OK | platform::MB_ICONWARNING);
    }
    if (m_closeAfterWalk)
        reject();
}

void CDlgRdrDDC::OnCancelWalk()
{
    // m_walk is null when no job runs, and the click then has no effect.
    if (m_walk)
        m_walk->cancel();
}

void CDlgRdrDDC::reject()
{
    if (m_walk) {
        // Closing now would take the dialog away under the worker that still uses it. The flag
        // makes the handler that started the job call reject() again once m_walk is null, and that
        // call closes it.
        m_closeAfterWalk = true;
        m_walk->cancel();
        return;
    }
    QDialog::reject();
}

void CDlgRdrDDC::OnOpenAllOnline() { allOnline(true, m_openAll, 24); }
void CDlgRdrDDC::OnCloseAllOnline() { allOnline(false, m_closeAll, 25); }

void CDlgRdrDDC::OnRun()
{
    const QTime s = m_start->time(), e = m_end->time();
    m_from = nodeOfItem(m_rangeFrom->currentIndex());
    m_to = nodeOfItem(m_rangeTo->currentIndex());
    WaitCursor wait;
    const int area = m_area, from = m_from, to = m_to;
    if (!offWindow([&](WindowWorker&) {
            // The times are passed as minutes since midnight, so 07:30 becomes 7 * 60 + 30 = 450.
            m_control->RunFreeDoor(area, from, to, s.hour() * 60 + s.minute(), e.hour() * 60 + e.minute());
        }))
        platform::logLine("doors", QStringLiteral("the free-door run was cancelled"));
    if (m_closeAfterWalk)
        reject();
}

void CDlgRdrDDC::OnRenameController(const QString& typed)
{
    const int item = m_controllers->currentIndex();
    // Without a selected item or a node there is nothing to name.
    if (item < 0 || m_node == 0)
        return;
    // A typed name longer than a node name holds is cut to fit.
    const QString name = typed.left(kNameChars);
    if (name != m_nodes->nodeName(size_t(m_area), size_t(m_node))) {
        // Marks the whole area, not the node; OnDestroy goes through these marks once, however
        // many names were changed.
        m_renamed[size_t(m_area)] = 1;
        m_nodes->setNodeName(size_t(m_area), size_t(m_node), name);
        const QString text = itemText(m_node);
        // The three combos share their item positions, so the new text goes to the same item in
        // each.
        m_controllers->setItemText(item, text);
        m_rangeFrom->setItemText(item, text);
        m_rangeTo->setItemText(item, text);
    }
    m_controllers->setCurrentIndex(item);
    // Puts the full item text back in the field, also when the name was unchanged or cut. The next
    // editingFinished then finds no difference and starts no second rename.
    m_controllers->lineEdit()->setText(m_controllers->itemText(item));
}

void CDlgRdrDDC::OnDestroy()
{
    CJsonClient* link = m_app.services().get<CJsonClient>();
    for (int a = 0; a < 16; ++a) {
        if (!m_renamed[size_t(a)])
            continue;
        // Cleared before the call, so running this method again does nothing for the area. Each
        // marked area gets one call covering nodes 1 to 254.
        m_renamed[size_t(a)] = 0;
        if (link)
            link->GetNetIdNames(QStringLiteral("brenu"), a, a, 1, 254);
    }
}
