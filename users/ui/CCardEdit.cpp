/*
 * Runs the window in which an operator picks one user, edits the record, stores it and sends it to
 * controllers. Picking sets m_current; RefreshUserList then reads m_record from the store and
 * fills the boxes. Saving goes the other way, from form() through UserSaveRules::pack into
 * m_record and on to the store. m_updating keeps changes the code makes to the number boxes from
 * coming back as operator input. Names typed over a department or duty entry wait behind pending
 * flags until a flush stores them. QR codes and downloads of the current user take their data from
 * m_record, not from the boxes.
 */
#include "users/ui/CCardEdit.h"

#include "core/contracts/AccessServices.h"
#include "core/contracts/AttendanceServices.h"
#include "core/contracts/AttendanceTables.h"
#include "core/contracts/MailSender.h"
#include "core/contracts/UserServices.h"
#include "users/CardTextTransfer.h"
#include "users/DepartmentStore.h"
#include "users/QrCode.h"
#include "users/UserStore.h"
#include "users/ui/CCardPara.h"
#include "users/ui/CDlgUserAccessDoor.h"
#include "users/ui/CDorielHRDWR.h"
#include "users/ui/CardTextJobs.h"
#include "users/ui/DownloadSources.h"
#include "users/ui/LabelPrinterSource.h"

#include "core/AreaNodeTable.h"
#include "core/CBlobBuffer.h"
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/CStdioFileEx.h"
#include "core/DataFolder.h"
#include "core/RequiredLevels.h"
#include "core/SettingsKeys.h"
#include "core/contracts/UserFloorEditor.h"
#include "core/ui/CMainFrame.h"
#include "core/ui/DialogLayout.h"

#include "platform/Clock.h"
#include "platform/Launcher.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/Sound.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "platform/gui/StorePicture.h"
#include "res/Resources.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>

namespace {

constexpr int kListRows = 10;

QDate dateOf(int y, int m, int d) { return QDate(y, m, d); }

// Shows a date in the box, or 2000-01-01 when the calendar has no such day. RefreshUserList checks
// only that the month is 1 to 12 and the day 1 to 31, so 31 February gets past it and is caught
// here; QDateEdit would ignore the invalid date and go on showing the previous user's.
void setDate(QDateEdit* e, int y, int m, int d)
{
    const QDate date = dateOf(y, m, d);
    e->setDate(date.isValid() ? date : QDate(2000, 1, 1));
}

// The four mode names are neighbouring string resources: mode 2 gives 10276 + 2 = 10278. The mask
// keeps the number within 10276 to 10279 whatever mode comes in.
QString modeName(int mode) { return res::str(uint32_t(10276 + (mode & 3))); }

}  // namespace

// The order of the steps carries weight. The capacity is read after the server's answer, because
// the spin range and the list use it; the boxes get their entries before SelectUser shows a
// record, because an index in an empty box selects nothing; and the buttons exist before
// applyRights looks them up by name.
CCardEdit::CCardEdit(CClientApp& app, QWidget* frame, CardEditOptions options)
    : QDialog(nullptr), m_app(app), m_frame(frame), m_options(std::move(options))
{
    setObjectName(QString::number(kTemplate));
    // Closing must not delete the object: reject either hides it or posts a message to the frame,
    // and that message carries this pointer.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // 1: the server's information again, for the capacity; behind the link's wait window, which
    // Cancel ends: a silent server holds it for its time-out, and the window thread stays free.
    if (m_options.askServer) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_app.environment().reloadServer(m_app);
        QApplication::restoreOverrideCursor();
    }
    m_capacity = store().capacity();
    m_abaNum = settings::kAbaNum.get() != 0;
    // 2.
    m_targets.clear();
    m_saved = false;
    setWindowTitle(res::str(10290));
    buildControls();
    // 3.
    m_record = UserRecord::blankRecord();
    store().LoadUserRecord(0, m_record);
    // 4. The map, and the site table (read here so that closing writes back what it had).
    const UserStore s = store();
    m_anti.open(s.sidePath("anti"));
    m_site.load(s.sidePath("Site"));
    // 5, 6.
    fillBoxes();
    // 7.
    applyRights();
    // 8. Beside the frame's work area, kept on the screen.
    if (m_frame) {
        const QWidget* origin = m_frame->findChild<QMdiArea*>();
        QPoint at = (origin ? origin : m_frame.data())->mapToGlobal(QPoint(6, 94));
        if (const QScreen* screen = m_frame->screen()) {
            const QRect work = screen->availableGeometry();
            const QSize size = sizeHint();
            // std::clamp needs a low bound no greater than the high one, so the high bound is
            // raised to the screen's edge when the window is larger than the screen. On a screen
            // from 0 to 1919 a window 600 wide may start at 0 to 1319; one 2000 wide starts at 0.
            at.setX(std::clamp(at.x(), work.left(), std::max(work.left(), work.right() - size.width())));
            at.setY(std::clamp(at.y(), work.top(), std::max(work.top(), work.bottom() - size.height())));
        }
        move(at);
    }
    m_lock->setChecked(true);
    SelectUser(0);
    // 9.
    m_targets.load(m_app.dataPath(DataFolder::downloadTargetsFile()));
    m_downloadLog = DownloadLog(m_app.dataPath(DataFolder::downloadLogFile()));
    ShowUserNumber();
    startUsbReader();
    CardTextJobs::editorOpened(this);
}

CCardEdit::~CCardEdit()
{
    CardTextJobs::editorClosed(this);
    // The reader's callbacks hold this pointer, so the reader has to be stopped while the editor
    // still exists.
    m_reader.stop();
    if (auto* doors = m_app.services().get<UserDoorAccess>())
        doors->showDoorGroupSet(this, m_current, false);
    m_site.save(store().sidePath("Site"));
}

UserStore CCardEdit::store() const { return UserStore::forApp(m_app); }

// Gathers what UserSaveRules::pack needs to know about the operator and the window. Bit 0x80 of
// the operator's flags is the one that ties an operator to the users under 200; onUserTyped,
// onSpin and OnDownload test it too.
SaveContext CCardEdit::saveContext() const
{
    SaveContext c;
    c.operatorLevel = m_app.operators().currentLevel();
    c.requiredEditLevel = m_app.requiredLevels().cell(RequiredLevels::CardPop, 2);
    c.restrictedUnder200 = (m_app.operators().currentFlags() & 0x80) != 0;
    c.capacity = m_capacity;
    c.abaNum = m_abaNum;
    return c;
}

bool CCardEdit::locked() const { return m_lock->isChecked(); }
bool CCardEdit::autoSaveCard() const { return m_autoSave->isChecked(); }

// Both sides are raised to upper case, so case does not count; an empty search text is found in
// anything.
bool CCardEdit::ContainsNoCase(const QString& find, const QString& in) { return in.toUpper().contains(find.toUpper()); }

// ---- controls ------------------------------------------------------------------------------

void CCardEdit::buildControls()
{
    // Object names are the control ids as text, and code depends on them: findChild looks the
    // buttons up by them, and SaveCurrentUser finds the box to focus by the id a refused save
    // names. A control with another name is no longer found.
    const uint32_t T = kTemplate;
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    top->addLayout(left, 3);
    top->addLayout(right, 2);

    // Current user, spin, lock.
    auto* head = new QHBoxLayout;
    m_user = dlg::edit(this, 1094, 5);
    m_spin = new QSpinBox(this);
    m_spin->setObjectName(QStringLiteral("1305"));
    m_spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    m_spin->setFixedWidth(20);
    // Only its arrows show: the number stands in the edit beside it.
    QPalette pal = m_spin->palette();
    pal.setColor(QPalette::Text, Qt::transparent);
    m_spin->setPalette(pal);
    m_lock = dlg::check(this, T, 2041);
    m_autoSave = dlg::check(this, T, 2091);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("2042"));
    auto* userLabel = new QLabel(res::controlText(T, 1094), this);
    head->addWidget(userLabel);
    head->addWidget(m_user);
    head->addWidget(m_spin);
    head->addWidget(m_lock);
    head->addWidget(m_autoSave);
    head->addStretch();
    head->addWidget(new QLabel(res::controlText(T, 2042), this));
    head->addWidget(m_count);
    left->addLayout(head);

    auto* g = new QGridLayout;
    int r = 0;
    m_name = dlg::edit(this, 1262, 31);
    m_alias = dlg::edit(this, 1265, 18);
    m_employee = dlg::edit(this, 1263, 18);
    m_pin = dlg::edit(this, 1331, 10);
    m_citizen = dlg::edit(this, 1267, 18);
    m_plate = dlg::edit(this, 1264, 11);
    m_tel1 = dlg::edit(this, 1887, 17);
    m_tel2 = dlg::edit(this, 1888, 17);
    m_email = dlg::edit(this, 1886, 37);
    m_address = dlg::edit(this, 1885, 57);
    m_site1093 = dlg::edit(this, 1093, 5);
    m_card1095 = dlg::edit(this, 1095, 20);
    auto combo = [this](uint32_t id) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::number(id));
        return c;
    };
    m_mode = combo(1954);
    m_zone = combo(1193);
    m_level = combo(1191);
    m_group = combo(1195);
    m_depBox1 = combo(1203);
    m_depBox2 = combo(1204);
    m_dutyBox = combo(1177);
    m_gender = combo(1898);
    // The typed text of these boxes is a new name for the chosen entry, not a new entry, hence
    // NoInsert; takeTypedNames picks it up at the next save.
    for (QComboBox* c : {m_depBox1, m_depBox2, m_dutyBox}) {
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setMaxVisibleItems(20);
    }
    auto date = [this](uint32_t id) {
        auto* d = new QDateEdit(this);
        d->setObjectName(QString::number(id));
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
        d->setDateRange(QDate(1900, 1, 1), QDate(2099, 12, 31));
        return d;
    };
    m_begin = date(1839);
    m_end = date(1840);
    m_birthday = date(1841);

    dlg::row(g, r, T, 1262, m_name);
    dlg::row(g, r++, T, 1331, m_pin, 2);
    dlg::row(g, r, T, 1265, m_alias);
    dlg::row(g, r++, T, 1263, m_employee, 2);
    dlg::row(g, r, T, 1093, m_site1093);
    dlg::row(g, r++, T, 1095, m_card1095, 2);
    dlg::row(g, r, T, 1954, m_mode);
    dlg::row(g, r++, T, 1193, m_zone, 2);
    dlg::row(g, r, T, 1191, m_level);
    dlg::row(g, r++, T, 1195, m_group, 2);
    dlg::row(g, r, T, 1203, m_depBox1);
    dlg::row(g, r++, T, 1204, m_depBox2, 2);
    dlg::row(g, r, T, 1177, m_dutyBox);
    dlg::row(g, r++, T, 1898, m_gender, 2);
    dlg::row(g, r, T, 1839, m_begin);
    dlg::row(g, r++, T, 1840, m_end, 2);
    dlg::row(g, r, T, 1841, m_birthday);
    dlg::row(g, r++, T, 1267, m_citizen, 2);
    dlg::row(g, r, T, 1887, m_tel1);
    dlg::row(g, r++, T, 1888, m_tel2, 2);
    dlg::row(g, r, T, 1886, m_email);
    dlg::row(g, r++, T, 1264, m_plate, 2);
    auto* addressLabel = new QLabel(res::controlText(T, 1885), this);
    addressLabel->setBuddy(m_address);
    g->addWidget(addressLabel, r, 0);
    g->addWidget(m_address, r++, 1, 1, 3);
    left->addLayout(g);

    auto* checks = new QGridLayout;
    m_changeable = dlg::check(this, T, 1332);
    m_dateLimits = dlg::check(this, T, 1266);
    m_antiCheck = dlg::check(this, T, 1082);
    m_guard = dlg::check(this, T, 1085);
    m_justCard = dlg::check(this, T, 1086);
    m_justFinger = dlg::check(this, T, 1087);
    checks->addWidget(m_changeable, 0, 0);
    checks->addWidget(m_dateLimits, 0, 1);
    checks->addWidget(m_antiCheck, 0, 2);
    checks->addWidget(m_guard, 1, 0);
    checks->addWidget(m_justCard, 1, 1);
    checks->addWidget(m_justFinger, 1, 2);
    left->addLayout(checks);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("1351"));
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels(
        {res::str(10241), res::str(10244), res::str(10280), res::str(10275), res::str(10338), res::str(10238)});
    m_list->setMinimumHeight(200);
    left->addWidget(m_list);
    m_itemTip = std::make_unique<COXItemTip>();
    m_itemTip->Attach(m_list);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("1352"));
    m_progress->setRange(1, 100);
    m_progress->setValue(1);
    m_progress->setTextVisible(false);
    left->addWidget(m_progress);

    m_searchText = dlg::edit(this, 1899, 79);
    right->addWidget(m_searchText);
    m_photo = new QLabel(this);
    m_photo->setObjectName(QStringLiteral("1884"));
    m_photo->setFixedSize(160, 200);
    m_photo->setFrameShape(QFrame::Box);
    m_photo->setAlignment(Qt::AlignCenter);
    m_photo->installEventFilter(this);
    right->addWidget(m_photo, 0, Qt::AlignHCenter);
    struct Btn {
        uint32_t id;
        const char* tip;
    };
    const Btn buttons[] = {{1304, "Save user data and prepare download data files"},
                           {1083, "Tools Box"},
                           {1084, "Download This Card To Controllers"},
                           {1900, "Data Searching"},
                           {1901, "Clear Data Field"},
                           {1902, nullptr},
                           {2, "Exit & Without Save"}};
    for (const Btn& b : buttons) {
        QPushButton* p = dlg::button(this, T, b.id);
        // In a QDialog, Enter presses an auto-default button; without this, Enter in an edit could
        // save, clear or download by accident.
        p->setAutoDefault(false);
        if (b.tip)
            p->setToolTip(QLatin1String(b.tip));
        right->addWidget(p);
    }
    right->addStretch();

    connect(m_user, &QLineEdit::textChanged, this, &CCardEdit::onUserTyped);
    connect(m_spin, &QSpinBox::valueChanged, this, &CCardEdit::onSpin);
    // The list is refilled only after a save that succeeded; after a refused one this would reload
    // the record and wipe what the operator typed.
    connect(findChild<QPushButton*>(QStringLiteral("1304")), &QPushButton::clicked, this, [this] {
        if (SaveCurrentUser())
            RefreshUserList();
    });
    connect(findChild<QPushButton*>(QStringLiteral("1901")), &QPushButton::clicked, this, &CCardEdit::ClearCurrentUser);
    connect(findChild<QPushButton*>(QStringLiteral("2")), &QPushButton::clicked, this, &CCardEdit::reject);
    connect(findChild<QPushButton*>(QStringLiteral("1084")), &QPushButton::clicked, this, &CCardEdit::OnDownload);
    connect(findChild<QPushButton*>(QStringLiteral("1900")), &QPushButton::clicked, this, &CCardEdit::OnSearch);
    connect(findChild<QPushButton*>(QStringLiteral("1083")), &QPushButton::clicked, this, &CCardEdit::OnCardTool);
    // 1902: a click mails the QR code, a double-click prints it.
    QPushButton* qrButton = findChild<QPushButton*>(QStringLiteral("1902"));
    connect(qrButton, &QPushButton::clicked, this, &CCardEdit::OnSendQrCode);
    qrButton->installEventFilter(this);
    // The activated signal comes from the operator's choice, not from setCurrentIndex, so
    // RefreshUserList can set these boxes without calling back.
    connect(m_depBox1, &QComboBox::activated, this, [this](int i) { onDepartmentChosen(1, i); });
    connect(m_depBox2, &QComboBox::activated, this, [this](int i) { onDepartmentChosen(2, i); });
    connect(m_dutyBox, &QComboBox::activated, this, [this](int i) { onDepartmentChosen(3, i); });
    // The box has one entry for each value of a byte, so the index is the stored door group
    // itself. For entry 255, "Set", the door service is called with true.
    connect(m_group, &QComboBox::activated, this, [this](int i) {
        m_record.setU8(UserRecord::DoorGroup, uint8_t(i));
        if (auto* doors = m_app.services().get<UserDoorAccess>())
            doors->showDoorGroupSet(this, m_current, i == 255);
    });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        bool ok = false;
        // The row's address is read back from its first column; toInt takes it as decimal, so
        // "0012" is user 12.
        const int a = item->text(0).toInt(&ok);
        if (ok && a >= 0 && a < m_capacity)
            SelectUser(a);
    });
    // A single click shows the user too, as a list answers the mouse; the list is refilled
    // after the click has been handled, since it replaces the clicked row.
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        bool ok = false;
        const int a = item->text(0).toInt(&ok);
        if (ok && a >= 0 && a < m_capacity && a != m_current)
            QMetaObject::invokeMethod(
                this, [this, a] { SelectUser(a); }, Qt::QueuedConnection);
    });
}

// Reads both department lists with their marks, which go back to SaveDepartments when the names
// are stored, and hands the names to the shared DepartmentLists service when there is one.
void CCardEdit::loadDepartments()
{
    DepartmentStore deps = DepartmentStore::forApp(m_app);
    deps.LoadDepartments(1, m_dep1, m_depMark1);
    deps.LoadDepartments(2, m_dep2, m_depMark2);
    if (auto* lists = m_app.services().get<DepartmentLists>()) {
        lists->first = m_dep1;
        lists->second = m_dep2;
    }
}

void CCardEdit::fillBoxes()
{
    loadDepartments();
    for (int i = 0; i < DepartmentNames::kSlots; ++i) {
        m_depBox1->addItem(m_dep1.name(i));
        m_depBox2->addItem(m_dep2.name(i));
    }
    m_duty.clear();
    if (auto* duty = m_app.services().get<DutyNameStore>())
        m_duty = duty->loadDutyNames();
    // Missing names are filled with their own number, so that m_duty has at least 50 entries, as
    // the loops over the box expect. With three names loaded the next ones are "03", "04" and so
    // on up to "49".
    while (m_duty.size() < 50)
        m_duty << QString::asprintf("%02d", int(m_duty.size()));
    m_dutyRead = m_duty;
    for (int i = 0; i < 50; ++i)
        m_dutyBox->addItem(m_duty.at(i));
    for (int m = 0; m < 4; ++m)
        m_mode->addItem(modeName(m));
    for (int l = 0; l <= 63; ++l)
        m_level->addItem(QString::asprintf("%02d", l));
    m_zone->addItem(QStringLiteral("ALL"));
    for (int z = 1; z <= 63; ++z)
        m_zone->addItem(z == 63 ? QStringLiteral("63*") : QString::asprintf("%02d", z));
    auto* doors = m_app.services().get<UserDoorAccess>();
    // The order fixes the meaning: "ALL" is 0, the groups are 1 to 253, "NO" falls on 254 and
    // "Set" on 255. An entry added or left out would shift the values stored in records.
    m_group->addItem(QStringLiteral("ALL"));
    for (int d = 1; d <= 253; ++d)
        m_group->addItem(doors ? doors->doorGroupName(d) : QString::asprintf("%03d", d));
    m_group->addItem(QStringLiteral("NO"));
    m_group->addItem(QStringLiteral("Set"));
    m_gender->addItem(res::str(10341));
    m_gender->addItem(res::str(10342));
    m_spin->setRange(-1, std::max(m_capacity, 0));
}

// Only switches buttons off, by two thresholds of the same CardPop row: below cell 2 the operator
// cannot save, download or open the tools; below cell 3 clearing a user and the tools are closed.
void CCardEdit::applyRights()
{
    const int level = m_app.operators().currentLevel();
    const RequiredLevels& req = m_app.requiredLevels();
    auto off = [this](uint32_t id) {
        if (auto* b = findChild<QPushButton*>(QString::number(id)))
            b->setEnabled(false);
    };
    if (level < req.cell(RequiredLevels::CardPop, 2)) {
        off(1304);
        off(1083);
        off(1084);
    }
    if (level < req.cell(RequiredLevels::CardPop, 3)) {
        off(1083);
        off(1901);
    }
}

// ---- selecting and showing -------------------------------------------------------------------

void CCardEdit::SelectUser(int address)
{
    // The methods called below read m_current, so it changes first. The text and the spin box are
    // set under m_updating; otherwise their change signals would reach onUserTyped and onSpin, and
    // the latter calls SelectUser again.
    m_current = address;
    m_updating = true;
    m_user->setText(QString::number(address));
    m_spin->setValue(address);
    m_updating = false;
    RefreshUserList();
    ShowUserNumber();
}

// Follows the number while it is typed, so typing 123 into an empty box shows users 1, 12 and 123
// in turn. For a number within range the text itself is left alone, as rewriting it would disturb
// the typing.
void CCardEdit::onUserTyped(const QString& text)
{
    if (m_updating)
        return;
    bool ok = false;
    int n = text.trimmed().toInt(&ok);
    // An empty or unreadable text counts as user 0.
    if (!ok)
        n = 0;
    if (n == m_current)
        return;
    // For an operator with flag bit 0x80 the limit is 200, or the capacity if that is smaller:
    // with 1000 users, typing 199 is accepted and typing 200 leads to user 1.
    const bool restricted = (m_app.operators().currentFlags() & 0x80) != 0;
    const int limit = restricted ? std::min(200, m_capacity) : m_capacity;
    if (n < 0 || n >= limit) {
        SelectUser(1);
        return;
    }
    m_current = n;
    m_updating = true;
    m_spin->setValue(n);
    m_updating = false;
    RefreshUserList();
    ShowUserNumber();
}

// The spin range runs one step past each end, and this turns the extra step into a wrap. With 1000
// users, up from 999 gives 1000 and shows user 0; down from 0 gives -1 and shows 999, or 199 for
// an operator with flag bit 0x80.
void CCardEdit::onSpin(int value)
{
    if (m_updating)
        return;
    if (value >= m_capacity)
        value = 0;
    if (value < 0)
        value = (m_app.operators().currentFlags() & 0x80) ? 199 : m_capacity - 1;
    SelectUser(std::max(value, 0));
}

// The card as the list shows it. Site 1 and card 2 give 1 * 65536 + 2 = 65538 in ABA mode, padded
// with blanks to ten places, and 00001:00002 otherwise. The unsigned arithmetic matters: a site of
// 32768 or more would overflow a signed int.
QString CCardEdit::cardText(const UserRecord& r) const
{
    if (m_abaNum)
        return QString::asprintf("%10lu", (unsigned long)(uint32_t(r.siteCode()) * 65536u + r.cardCode()));
    return QString::asprintf("%05d:%05d", r.siteCode(), r.cardCode());
}

// Shows the current user as the store has it: the record is read afresh into m_record, so text
// typed and not saved is lost. Unusable dates and duty groups are replaced in m_record and the
// boxes; the store gets the new values with the next save.
void CCardEdit::RefreshUserList()
{
    m_updating = true;
    m_spin->setValue(m_current);
    m_updating = false;
    UserStore s = store();
    s.LoadUserRecord(m_current, m_record);
    if (auto* salary = m_app.services().get<SalaryCompanion>())
        salary->showUser(m_current);
    if (auto* doors = m_app.services().get<UserDoorAccess>())
        doors->showDoorGroupSet(this, m_current, m_record.u8(UserRecord::DoorGroup) == 255);

    UserRecord& r = m_record;
    // Values a box cannot show select nothing and stay in the record unless chosen.
    const int zone = r.u8(UserRecord::TimeZone), level = r.u8(UserRecord::Level);
    m_zone->setCurrentIndex(zone <= 63 ? zone : -1);
    m_group->setCurrentIndex(r.u8(UserRecord::DoorGroup));
    m_level->setCurrentIndex(level <= 63 ? level : -1);
    const int d1 = r.department1(), d2 = r.department2();
    m_dep1Index = d1 < DepartmentNames::kSlots ? d1 : -1;
    m_dep2Index = d2 < DepartmentNames::kSlots ? d2 : -1;
    m_depBox1->setCurrentIndex(m_dep1Index);
    m_depBox2->setCurrentIndex(m_dep2Index);
    if (m_dep1Index < 0)
        m_depBox1->setEditText(QString());
    if (m_dep2Index < 0)
        m_depBox2->setEditText(QString());
    // The duty box has 50 entries, 0 to 49, so a larger stored number becomes 49 in the record
    // held here.
    if (r.u8(UserRecord::DutyGroup) >= 50)
        r.setU8(UserRecord::DutyGroup, 49);
    m_dutyIndex = r.u8(UserRecord::DutyGroup);
    m_dutyBox->setCurrentIndex(m_dutyIndex);
    m_gender->setCurrentIndex(r.gender() <= 1 ? r.gender() : -1);

    const bool mayEdit = m_app.operators().currentLevel() >= m_app.requiredLevels().cell(RequiredLevels::CardPop, 2);
    // The PIN is held twice, as a 32-bit number and as its low 16 bits. The long form counts only
    // if it has at most eight digits and its low half agrees with the short one: 123456 goes with
    // 57920, being 123456 - 65536, and is shown; beside a short value of 1234 the box shows 1234.
    uint32_t pin = r.pin();
    if (pin > 99'999'999 || uint16_t(pin) != r.u16(UserRecord::Pin16))
        pin = r.u16(UserRecord::Pin16);
    // An operator below the edit level sees stars in place of the PIN, and form() then passes
    // those stars on as the PIN text.
    m_pin->setText(mayEdit ? QString::asprintf("%04u", pin) : QStringLiteral("****"));

    auto bad = [](int m, int d) { return m < 1 || m > 12 || d < 1 || d > 31; };
    int y = r.u16(UserRecord::EndYear), m = r.u8(UserRecord::EndMonth), d = r.u8(UserRecord::EndDay);
    // The assignments inside the call change y, m and d as well, so the box below shows the date
    // now in the record. An end year above 2079 also counts as unusable: 2085-06-30 becomes
    // 2099-01-01.
    if (y < 1900 || y > 2079 || bad(m, d))
        r.setEndDate(y = 2099, m = 1, d = 1);
    setDate(m_end, y, m, d);
    y = r.u16(UserRecord::BeginYear), m = r.u8(UserRecord::BeginMonth), d = r.u8(UserRecord::BeginDay);
    if (y < 1900 || y > 2099 || bad(m, d))
        r.setBeginDate(y = 2099, m = 1, d = 1);
    setDate(m_begin, y, m, d);
    y = r.u16(UserRecord::BirthYear), m = r.u8(UserRecord::BirthMonth), d = r.u8(UserRecord::BirthDay);
    if (y < 1900 || y > 2099 || bad(m, d))
        r.setBirthday(y = 1980, m = 1, d = 1);
    setDate(m_birthday, y, m, d);

    m_name->setText(r.text(UserRecord::Name, UserRecord::NameChars));
    m_alias->setText(r.text(UserRecord::Alias, UserRecord::AliasChars));
    m_employee->setText(r.text(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars));
    m_citizen->setText(r.text(UserRecord::Citizen, UserRecord::CitizenChars));
    m_plate->setText(r.text(UserRecord::CarPlate, UserRecord::CarPlateChars));
    m_tel1->setText(r.text(UserRecord::Tel1, UserRecord::TelChars));
    m_tel2->setText(r.text(UserRecord::Tel2, UserRecord::TelChars));
    m_email->setText(r.text(UserRecord::Email, UserRecord::EmailChars));
    m_address->setText(r.text(UserRecord::PostalAddress, UserRecord::PostalAddressChars));
    // In ABA mode site and card are one number in the card box, and the site box stays empty.
    if (m_abaNum) {
        m_site1093->clear();
        m_card1095->setText(QString::number(uint32_t(r.siteCode()) * 65536u + r.cardCode()));
    } else {
        m_site1093->setText(QString::number(r.siteCode()));
        m_card1095->setText(QString::number(r.cardCode()));
    }
    // One byte holds the mode in its top two bits and five yes/no settings below. 0xA4, binary
    // 10100100, is mode 2 with guard and date limits on. Bit 0x02 has no box here.
    const uint8_t a = r.u8(UserRecord::Access);
    m_mode->setCurrentIndex(a >> 6);
    m_guard->setChecked(a & 0x20);
    m_justFinger->setChecked(a & 0x10);
    m_justCard->setChecked(a & 0x08);
    m_dateLimits->setChecked(a & 0x04);
    m_changeable->setChecked(a & 0x01);
    m_antiCheck->setChecked(r.u8(UserRecord::AntiPassback) != 0);
    showPhoto();
    fillList();
}

void CCardEdit::addListRow(int a, const UserRecord& r)
{
    const int dep = r.department1();
    auto* item = new QTreeWidgetItem(m_list);
    item->setText(0, QString::asprintf("%04d", a));
    item->setText(1, r.text(UserRecord::Name, UserRecord::NameChars));
    item->setText(2, modeName(r.accessMode()));
    item->setText(3, dep < DepartmentNames::kSlots ? m_dep1.name(dep) : QString());
    item->setText(4, r.text(UserRecord::EmployeeNo, UserRecord::EmployeeNoChars));
    item->setText(5, cardText(r));
}

// Rebuilds the list from the store, starting one user before the current one and going on at 0
// after the last. With 1000 users and user 999 current, the rows are 998, 999 and 0 to 7.
void CCardEdit::fillList()
{
    if (m_keepList)
        return;
    m_list->clear();
    if (m_capacity <= 0)
        return;
    UserStore s = store();
    // One user before the current one; the first user starts the list itself rather than
    // the last slot of the file, which no operator looks for there.
    int a = m_current - 1 < 0 ? 0 : m_current - 1;
    // The second bound keeps a user from appearing twice when there are fewer users than rows.
    for (int i = 0; i < kListRows && i < m_capacity; ++i) {
        UserRecord r;
        s.LoadUserRecord(a, r);
        addListRow(a, r);
        if (a == m_current)
            m_list->setCurrentItem(m_list->topLevelItem(m_list->topLevelItemCount() - 1));
        a = a + 1 >= m_capacity ? 0 : a + 1;
    }
    for (int c = 0; c < 6; ++c)
        m_list->resizeColumnToContents(c);
}

void CCardEdit::ShowUserNumber()
{
    m_count->setText(QString::asprintf("%05lu", (unsigned long)std::max(store().CountActiveUsers(), 0)));
}

// ---- saving --------------------------------------------------------------------------------

CardForm CCardEdit::form() const
{
    // Copies the boxes as they stand, without checking; the checks are left to
    // UserSaveRules::pack. Zone, level and gender may be -1 when the record's value has no entry
    // in the box, whereas a missing mode becomes 0.
    CardForm f;
    f.modeIndex = std::max(m_mode->currentIndex(), 0);
    f.guard = m_guard->isChecked();
    f.justFingerprint = m_justFinger->isChecked();
    f.justCardControl = m_justCard->isChecked();
    f.dateLimits = m_dateLimits->isChecked();
    f.changeable = m_changeable->isChecked();
    f.antiPassback = m_antiCheck->isChecked();
    f.pinText = m_pin->text();
    f.siteText = m_site1093->text();
    f.cardText = m_card1095->text();
    f.zone = m_zone->currentIndex();
    f.doorGroup = m_group->currentIndex();
    f.level = m_level->currentIndex();
    // The remembered slots are used rather than the boxes' own index, because the text in an
    // editable box may already be a new name for the slot.
    f.department1 = m_dep1Index;
    f.department2 = m_dep2Index;
    f.duty = m_dutyIndex;
    f.gender = m_gender->currentIndex();
    const QDate e = m_end->date(), b = m_begin->date(), h = m_birthday->date();
    f.endYear = e.year(), f.endMonth = e.month(), f.endDay = e.day();
    f.beginYear = b.year(), f.beginMonth = b.month(), f.beginDay = b.day();
    f.birthYear = h.year(), f.birthMonth = h.month(), f.birthDay = h.day();
    f.name = m_name->text();
    f.alias = m_alias->text();
    f.employeeNo = m_employee->text();
    f.citizen = m_citizen->text();
    f.carPlate = m_plate->text();
    f.tel1 = m_tel1->text();
    f.tel2 = m_tel2->text();
    f.email = m_email->text();
    f.postalAddress = m_address->text();
    return f;
}

// Called once the checks of a save have passed. Records hold the slot number, not the name, so
// typing "Sales East" over slot 3 renames it for each user in that slot. The new name goes into
// this window's copy and the box; the pending flag leaves the storing to FlushDepartmentNames or
// SaveRenamedDuties.
void CCardEdit::takeTypedNames()
{
    // A name typed over the chosen entry renames it (31 characters at most).
    auto take = [](QComboBox* box, int index, const QString& current, auto setName, bool& pending) {
        if (index < 0)
            return;
        const QString typed = box->currentText().left(DepartmentNames::kMaxChars);
        if (typed == current)
            return;
        setName(index, typed);
        box->setItemText(index, typed);
        box->setCurrentIndex(index);
        pending = true;
    };
    take(
        m_depBox1, m_dep1Index, m_dep1.name(m_dep1Index), [this](int i, const QString& t) { m_dep1.setName(i, t); },
        m_pendingDep1);
    take(
        m_depBox2, m_dep2Index, m_dep2.name(m_dep2Index), [this](int i, const QString& t) { m_dep2.setName(i, t); },
        m_pendingDep2);
    take(
        m_dutyBox, m_dutyIndex, m_dutyIndex >= 0 ? m_duty.value(m_dutyIndex) : QString(),
        [this](int i, const QString& t) { m_duty[i] = t; }, m_pendingDuty);
}

void CCardEdit::onDepartmentChosen(int level, int index)
{
    if (level == 1)
        m_dep1Index = index;
    else if (level == 2)
        m_dep2Index = index;
    else
        m_dutyIndex = index;
}

// Stores the boxes as the current user: 1 when stored, 0 when refused, failed or overtaken by
// another station. The steps run from the checks, through the companion windows and typed names,
// to the record, its anti-passback bit and the name lists. With unlessChangedFrom given, the
// record is written only while the store still holds that version; ImportCardText uses this.
int CCardEdit::SaveCurrentUser(const UserRecord* unlessChangedFrom)
{
    const platform::LocalTime now = platform::Clock::current().now();
    UserStore s = store();
    // Packing works on a copy, so a refusal leaves m_record as it was.
    UserRecord packed = m_record;
    const SaveOutcome out = UserSaveRules::pack(saveContext(), m_current, form(), s, packed, now.year, now.month,
                                                now.day, now.hour, now.minute, now.second);
    if (out.step != SaveOutcome::Saved) {
        platform::AfxMessageBox(out.message, platform::MB_ICONERROR);
        // The outcome names the box at fault by its control id, which is also its object name; 0
        // names none.
        if (out.focus)
            if (auto* w = findChild<QWidget*>(QString::number(out.focus)))
                w->setFocus();
        return 0;
    }
    // The open salary window's record and the door ticks are stored only once every check has
    // passed: a refused save changes nothing.
    if (auto* salary = m_app.services().get<SalaryCompanion>())
        salary->storeShown();
    if (auto* doors = m_app.services().get<UserDoorAccess>())
        doors->storeDoorGroupSet(m_current);
    takeTypedNames();
    // m_record must hold the packed values before the save, since the save itself may still change
    // the record, as SQL mode does with the birthday.
    m_record = packed;
    m_saved = true;
    int stored = unlessChangedFrom ? s.SaveUserRecordIfUnchanged(m_current, *unlessChangedFrom, m_record)
                                   : s.SaveUserRecord(m_current, m_record);
    // Logged after the store answered: a save the database refused is not logged as done.
    if (stored < 0) {
        platform::logLine("users",
                          QStringLiteral("user %1 changed by another station: shown again, not saved").arg(m_current));
        stored = 0;
        RefreshUserList();
    } else {
        platform::logLine("users", stored ? QStringLiteral("notice: user %1 saved").arg(m_current)
                                          : QStringLiteral("user %1 not saved").arg(m_current));
    }
    // The user's own bit of the map, only once the store took the user.
    if (stored == 1)
        m_anti.setBit(m_current, m_record.u8(UserRecord::AntiPassback) != 0);
    ShowUserNumber();
    // The names are stored even when the record was not, since they belong to the lists and not to
    // the user.
    FlushDepartmentNames();
    if (m_pendingDuty) {
        SaveRenamedDuties();
        m_pendingDuty = false;
    }
    return stored;
}

// Stores the renamed department lists, each with the mark it was read with. The pending flag is
// cleared whatever the answer, so a cancelled save is not offered again until another rename. If
// either save answers Reload, both lists are read again.
void CCardEdit::FlushDepartmentNames()
{
    if (!m_pendingDep1 && !m_pendingDep2)
        return;
    DepartmentStore deps = DepartmentStore::forApp(m_app);
    auto* lists = m_app.services().get<DepartmentLists>();
    using platform::storefile::SaveChoice;
    bool reload = false;
    if (m_pendingDep1) {
        const SaveChoice saved = deps.SaveDepartments(1, m_dep1, m_depMark1);
        if (lists && saved != SaveChoice::Reload && saved != SaveChoice::Cancelled)
            lists->first = m_dep1;
        reload = saved == SaveChoice::Reload;
        m_pendingDep1 = false;
    }
    if (m_pendingDep2) {
        const SaveChoice saved = deps.SaveDepartments(2, m_dep2, m_depMark2);
        if (lists && saved != SaveChoice::Reload && saved != SaveChoice::Cancelled)
            lists->second = m_dep2;
        reload = reload || saved == SaveChoice::Reload;
        m_pendingDep2 = false;
    }
    if (!reload)
        return;
    // The names another station saved are shown in place of the ones typed here.
    loadDepartments();
    for (int i = 0; i < DepartmentNames::kSlots; ++i) {
        m_depBox1->setItemText(i, m_dep1.name(i));
        m_depBox2->setItemText(i, m_dep2.name(i));
    }
    RefreshUserList();
}

void CCardEdit::ClearCurrentUser()
{
    if (platform::AfxMessageBox(QStringLiteral("Erase All User Data !"),
                                platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return;
    m_record = UserRecord::blankRecord();
    store().SaveUserRecord(m_current, m_record);
    RefreshUserList();
    ShowUserNumber();
}

// ---- cards ---------------------------------------------------------------------------------

int CCardEdit::FindUserByCard(uint16_t siteCode, uint16_t cardCode)
{
    const int a = store().FindUserByCard(siteCode, cardCode);
    if (a >= 0)
        SelectUser(a);
    return a;
}

// Gives the card just read to the current user and moves on to the next, so a stack of cards can
// be enrolled one after another; after the last user it goes on at 0. A card that another user
// already holds is refused with that user's number, and the window stays where it is.
void CCardEdit::StoreCardAndNext(uint16_t bits48, uint16_t bits32, uint16_t siteCode, uint16_t cardCode)
{
    UserStore s = store();
    UserRecord probe;
    // The lower half of the card number is the site in the top 16 bits and the card below: site 12
    // and card 34567 give 12 * 65536 + 34567 = 820999.
    probe.setCard64((uint32_t(siteCode) << 16) | cardCode);
    const int other = s.FindUserByTag(m_current, probe);
    if (other != -1 && other != m_current) {
        platform::AfxMessageBox(QStringLiteral("Same Card UID with %1").arg(other), platform::MB_ICONERROR);
        return;
    }
    // The stored record is read again before the card goes in, so text typed but not saved does
    // not slip into the store with it.
    s.LoadUserRecord(m_current, m_record);
    m_record.setU16(UserRecord::CardCode, cardCode);
    m_record.setU16(UserRecord::SiteCode, siteCode);
    m_record.setU32(UserRecord::CardHigh, (uint32_t(bits48) << 16) | bits32);
    s.SaveUserRecord(m_current, m_record);
    ShowUserNumber();
    SelectUser(m_current + 1 >= m_capacity ? 0 : m_current + 1);
}

void CCardEdit::beep(int hz, int ms)
{
    // Played without waiting, so the editor goes on with the next card at once.
    platform::SoundService& sound = platform::SoundService::current();
    platform::SoundService::Voice voice = 0;
    sound.start(platform::SoundService::toneFormat(), platform::SoundService::tone(uint32_t(hz), uint32_t(ms)), nullptr,
                voice);
}

void CCardEdit::startUsbReader()
{
    ReaderEntryPoints lib;
    if (m_options.reader) {
        lib = *m_options.reader;
    } else {
        const CClientApp::ReaderLibrary& r = m_app.readerLibrary();
        lib = {r.openFirst, r.openNext, r.close, r.setFeature, r.getFeature, r.exists};
    }
    // The reader thread hands each card and its tone to this thread, in that order.
    m_reader.start(
        lib,
        [this](uint16_t site, uint16_t card) {
            // Posted rather than called: StoreCardAndNext changes widgets, which Qt allows only in
            // the window's thread. With this as the context, Qt also drops calls still waiting
            // when the editor is destroyed. The reader hands over site and card alone, hence the
            // zeros.
            QMetaObject::invokeMethod(
                this, [this, site, card] { StoreCardAndNext(0, 0, site, card); }, Qt::QueuedConnection);
        },
        [this](int hz, int ms) {
            QMetaObject::invokeMethod(
                this, [this, hz, ms] { beep(hz, ms); }, Qt::QueuedConnection);
        });
}

// ---- photo and closing --------------------------------------------------------------------

void CCardEdit::showPhoto()
{
    // Tries three things in turn: the stored picture, a QR code, and the name as text. Data that
    // is no readable image counts as no picture.
    CBlobBuffer buffer;
    QPixmap pix;
    if (store().LoadUserPicture(m_current, buffer) && buffer.GetSize() > 0) {
        const QImage img = QImage::fromData(buffer.Data(), int(buffer.GetSize()));
        if (!img.isNull())
            pix = QPixmap::fromImage(img.scaled(m_photo->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    if (pix.isNull()) {
        // No photo: the QR code of the card followed by the name takes its place, written as
        // the user's picture file.
        const QString text = qr::FormatQrPayload(uint32_t(m_record.card64()), m_abaNum) +
                             m_record.text(UserRecord::Name, UserRecord::NameChars);
        // This writes into the picture folder, so merely showing a user without a photo can create
        // a file.
        if (BuildQrImage(m_current, text, QStringLiteral("User"))) {
            const QImage img = platform::storefile::readPicture(qrImagePath(m_current, QStringLiteral("User")));
            if (!img.isNull())
                pix = QPixmap::fromImage(img.scaled(m_photo->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
    }
    if (pix.isNull()) {
        m_photo->setPixmap(QPixmap());
        m_photo->setText(m_record.text(UserRecord::Name, UserRecord::NameChars));
    } else {
        m_photo->setPixmap(pix);
    }
}

void CCardEdit::choosePhoto()
{
    const auto chosen = platform::ChooserService::current().openFile(
        this, QString(), QString(), QStringLiteral("Bitmap Pictures (*.bmp);;JPEG Pictires (*.jpg)"));
    if (!chosen)
        return;
    // The operator's own choice, read as every picture is: no pipe waited on, no link followed.
    const QImage img = platform::storefile::readPicture(*chosen);
    if (img.isNull()) {
        // errno still comes from readPicture here, so nothing that could change it may be put in
        // between. Other failures end without a message.
        if (platform::storefile::refused(errno))
            platform::storefile::tellNotOpened(*chosen, errno);
        return;
    }
    // Stored as this user's JPEG, whatever the chosen file's form, since that is the name
    // every reader of photos looks for.
    QByteArray bytes;
    // A JPEG keeps its own bytes, which spares it a second loss of quality. If it cannot be read
    // within the limit, bytes stays empty and the decoded image is encoded below, as for a bitmap.
    if (QFileInfo(*chosen).suffix().compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0 ||
        QFileInfo(*chosen).suffix().compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0) {
        bytes = platform::storefile::readAll(*chosen, platform::storefile::kPictureLimit).value_or(QByteArray());
    }
    if (bytes.isEmpty()) {
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        img.save(&out, "JPEG", 90);
    }
    CBlobBuffer buffer;
    buffer.CopyFromMemory(bytes.constData(), uint32_t(bytes.size()));
    store().ReplaceUserPicture(m_current, buffer);
    showPhoto();
}

// True tells Qt the event is dealt with, so the label or button does not get the double-click.
bool CCardEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_photo && event->type() == QEvent::MouseButtonDblClick) {
        choosePhoto();
        return true;
    }
    if (watched->objectName() == QLatin1String("1902") && event->type() == QEvent::MouseButtonDblClick) {
        OnPrintQrCode();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Unsaved boxes are dropped, but department names already taken over by a save are still stored.
// Under a main frame the closing is left to the frame through a posted message; without one the
// window is only hidden.
void CCardEdit::reject()
{
    FlushDepartmentNames();
    if (auto* frame = qobject_cast<CMainFrame*>(m_frame.data()))
        frame->postFrameMessage(frame->closeMessage(cmd::UserCard), this, 2);
    else
        hide();
}

// Builds a downloader for one task, or nothing when there is no server link or node table; callers
// test for that. Its log callback points into this window, so it must not outlive the window.
std::unique_ptr<UserDownload> CCardEdit::userDownload()
{
    CJsonClient* link = m_app.services().get<CJsonClient>();
    const AreaNodeTable* table = m_app.services().get<AreaNodeTable>();
    if (!link || !table) {
        platform::logLine("users", QStringLiteral("no server link: nothing downloaded"));
        return nullptr;
    }
    return std::make_unique<UserDownload>(*link, *table, m_questions, userDownloadSources(m_app),
                                          [this](int a, int n, const QString& t) { WriteDownloadLog(a, n, t); });
}

void CCardEdit::WriteDownloadLog(int area, int node, const QString& text)
{
    m_downloadLog.WriteDownloadLog(area, node, text);
}

// Sends m_record, whatever addr is: the caller has to make sure the record belongs to that
// address. The result is -1 without a link.
int CCardEdit::DownloadUser(int area, int node, int addr, bool silent)
{
    auto dl = userDownload();
    return dl ? dl->DownloadUser(area, node, addr, m_record, silent) : -1;
}

void CCardEdit::DownloadUserName(int area, int node, bool beginFlag, bool silent)
{
    if (auto dl = userDownload())
        dl->DownloadUserName(area, node, m_current, m_record, beginFlag, silent);
}

// Unlike DownloadUser, this takes the record of addr from the store, because the door report asks
// about other users than the one shown.
QString CCardEdit::CompareUserWithController(int area, int node, int addr)
{
    auto dl = userDownload();
    if (!dl)
        return QStringLiteral(" Unknow / Failed");
    UserRecord stored;
    store().LoadUserRecord(addr, stored);
    return dl->CompareUserWithController(area, node, addr, stored);
}

int CCardEdit::DownloadToTargets(bool silent)
{
    auto dl = userDownload();
    if (!dl)
        return 0;
    // The table is known to exist here, since userDownload returned an object. The walk is given
    // *dl, so dl must live until the walk has finished.
    DownloadWalk walk{m_targets, m_downloadLog, *m_app.services().get<AreaNodeTable>(),
                      *dl,       m_questions,   [this](int hz, int ms) { beep(hz, ms); },
                      {}};
    return walk.DownloadToTargets(m_current, m_record, silent);
}

// The steps 6, 8 and 10 out of 10 mark stages, not amounts. Renamed departments are stored before
// the record goes out. What is sent is m_record as it stands, so text typed but not yet saved does
// not go out.
void CCardEdit::DownloadCurrentUser()
{
    if (m_current >= m_capacity)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_progress->setRange(1, 10);
    m_progress->setValue(6);
    FlushDepartmentNames();
    m_progress->setValue(8);
    DownloadToTargets(false);
    m_progress->setValue(10);
    beep(2000, 200);
    QApplication::restoreOverrideCursor();
    m_progress->setValue(m_progress->minimum());
}

void CCardEdit::OnDownload()
{
    // An operator with flag bit 7 may only give users under 200 today's date as their period. The
    // test is the bit: the default administrators' flags are above 128 with bit 7 clear.
    if ((m_app.operators().currentFlags() & 0x80) != 0 && m_current < 200) {
        const platform::LocalTime t = platform::Clock::current().now();
        const QDate today(t.year, t.month, t.day);
        m_begin->setDate(today);
        m_end->setDate(today);
        // The download takes its data from m_record and not from the boxes, so both are set;
        // nothing is stored here. 0x04 is the date-limits bit of the access byte.
        m_record.setBeginDate(t.year, t.month, t.day);
        m_record.setEndDate(t.year, t.month, t.day);
        m_record.setU8(UserRecord::Access, uint8_t(m_record.u8(UserRecord::Access) | 0x04));
        m_dateLimits->setChecked(true);
    }
    ShowUserNumber();
    DownloadCurrentUser();
}

// ---- card text file --------------------------------------------------------------------------

// Only the duties renamed in this window go to the store, over the names as stored now: the
// window's copy of the other names may be older than another station's save.
void CCardEdit::SaveRenamedDuties()
{
    auto* duty = m_app.services().get<DutyNameStore>();
    if (!duty)
        return;
    // Maps a slot to its new name: if slot 7 was read as "07" and now says "Night", the map holds
    // 7 with "Night" and leaves the unchanged slots out.
    std::map<int, QString> renamed;
    for (int i = 0; i < m_duty.size() && i < m_dutyRead.size(); ++i)
        if (m_duty.at(i) != m_dutyRead.at(i))
            renamed[i] = m_duty.at(i);
    // When the store refuses, m_dutyRead stays as it was, so the same names still count as renamed
    // at the next call.
    if (renamed.empty() || !duty->saveDutyNameChanges(renamed))
        return;
    // The names as stored now, another station's included.
    const QStringList stored = duty->loadDutyNames();
    for (int i = 0; i < stored.size() && i < m_duty.size(); ++i) {
        m_duty[i] = stored.at(i);
        if (i < m_dutyBox->count())
            m_dutyBox->setItemText(i, m_duty.at(i));
    }
    m_dutyRead = m_duty;
}

void CCardEdit::FlushPendingNames()
{
    FlushDepartmentNames();
    if (m_pendingDuty) {
        SaveRenamedDuties();
        m_pendingDuty = false;
    }
}

// Takes over what an import may have changed, names before users, because RefreshUserList looks
// department names up in m_dep1.
void CCardEdit::ReloadAfterImport()
{
    loadDepartments();
    if (auto* duty = m_app.services().get<DutyNameStore>()) {
        const QStringList names = duty->loadDutyNames();
        for (int i = 0; i < names.size() && i < m_duty.size(); ++i)
            m_duty[i] = names.at(i);
        // Without this the imported names would look like renames made here.
        m_dutyRead = m_duty;
    }
    for (int i = 0; i < DepartmentNames::kSlots; ++i) {
        m_depBox1->setItemText(i, m_dep1.name(i));
        m_depBox2->setItemText(i, m_dep2.name(i));
    }
    for (int i = 0; i < 50 && i < m_dutyBox->count(); ++i)
        m_dutyBox->setItemText(i, m_duty.at(i));
    RefreshUserList();
}

// An empty path asks the operator; a given one is used as it is. The transfer reads the store, so
// boxes of the current user that were not saved are not in the file.
void CCardEdit::ExportCardText(const QString& path)
{
    QString file = path;
    if (file.isEmpty()) {
        const auto chosen = platform::ChooserService::current().saveFile(
            this, QString(), DataFolder::join(settings::kCardTextPath.get(), QStringLiteral("UserCard.txt")),
            QStringLiteral("User Cards TextFile(*.txt)"));
        if (!chosen)
            return;
        file = *chosen;
        if (QFileInfo(file).suffix().isEmpty())
            file += QStringLiteral(".txt");
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FlushPendingNames();
    CardTextTransfer::Hooks hooks;
    hooks.doorSets = m_app.services().get<UserDoorSets>();
    hooks.report = [](const QString& text) { platform::AfxMessageBox(text, platform::MB_ICONERROR); };
    CardTextTransfer transfer(store(), m_dep1, m_dep2, m_duty, hooks);
    transfer.exportFile(file);
    QApplication::restoreOverrideCursor();
}

// Order matters at both ends of the import. Pending names are stored first, so the import starts
// from them; the name lists are reloaded and the current user shown and saved last, so the window
// does not go on with what it held before.
void CCardEdit::ImportCardText(const QString& path)
{
    if (auto* doors = m_app.services().get<UserDoorAccess>())
        doors->showDoorGroupSet(this, m_current, false);
    FlushPendingNames();
    m_downloadLog.clear();  // every controller gets its chance again
    auto dl = userDownload();
    CardTextTransfer::Hooks hooks;
    hooks.doorSets = m_app.services().get<UserDoorSets>();
    hooks.report = [](const QString& text) { platform::AfxMessageBox(text, platform::MB_ICONERROR); };
    // Without a link hooks.download stays empty, and the import has nothing to send users with.
    if (dl) {
        hooks.download = [this, &dl](int address, UserRecord& record) {
            DownloadWalk walk{m_targets, m_downloadLog, *m_app.services().get<AreaNodeTable>(),
                              *dl,       m_questions,   [this](int hz, int ms) { beep(hz, ms); },
                              {}};
            walk.DownloadToTargets(address, record, true);
        };
    }
    DepartmentStore deps = DepartmentStore::forApp(m_app);
    hooks.departments = &deps;
    hooks.dutyNames = m_app.services().get<DutyNameStore>();
    CardTextTransfer transfer(store(), m_dep1, m_dep2, m_duty, hooks);
    if (!transfer.importFile(path))
        return;
    // The editor's user is shown again and saved, as stored now: read before it is shown, so
    // that another station's save of it meanwhile is not written over by what was shown.
    UserRecord read;
    const bool wasRead = store().LoadUserRecord(m_current, read) == 1;
    ReloadAfterImport();
    SaveCurrentUser(wasRead ? &read : nullptr);
    CMainFrame::showDone(QStringLiteral("Card import: %1 users imported from %2").arg(transfer.imported()).arg(path));
}

// ---- QR codes ------------------------------------------------------------------------------

QString CCardEdit::qrImagePath(int address, const QString& prefix) const
{
    // The prefix keeps pictures for different uses apart: "User" for the window, "QRCode" for mail
    // and "QRPrn_" for printing.
    return qr::imagePath(UserStore::configFor(m_app).pictureFolder, prefix, address);
}

// Returns 1 when the picture was written and 0 when not, which is logged. The written argument, if
// given, is for the picture's bytes, so a caller need not read the file back.
int CCardEdit::BuildQrImage(int address, const QString& text, const QString& prefix, QByteArray* written)
{
    const QString path = qrImagePath(address, prefix);
    platform::storefile::makeFolder(QFileInfo(path).absolutePath());  // never through a link
    if (!qr::writeQrImage(text, path, written)) {
        platform::logLine("users", QStringLiteral("QR code of user %1 not written: %2").arg(address).arg(path));
        return 0;
    }
    return 1;
}

// The QR picture is written first, whether or not a mail follows. The mail goes out only if the
// setting is 1, the record has an e-mail address and a mail sender exists; otherwise the file in
// the picture folder is the whole result.
void CCardEdit::OnSendQrCode()
{
    const UserRecord& r = m_record;
    const QString payload = qr::FormatQrPayload(uint32_t(r.card64()), m_abaNum);
    // No picture of this text: nothing goes out (not an older file of the same name). What goes
    // out is the picture as written, never the file read back by name.
    QByteArray picture;
    if (!BuildQrImage(m_current, payload, QStringLiteral("QRCode"), &picture))
        return;
    const QString email = r.text(UserRecord::Email, UserRecord::EmailChars);
    if (settings::kSendQrCodeEmail.get() != 1 || email.isEmpty())
        return;
    auto* sender = m_app.services().get<QrMailSender>();
    if (!sender) {
        platform::logLine("users", QStringLiteral("no mail sender: QR code of user %1 not mailed").arg(m_current));
        return;
    }
    const QString card = m_abaNum ? QString::number(uint32_t(r.siteCode()) * 65536u + r.cardCode())
                                  : QString::number(r.siteCode()) + QString::number(r.cardCode());
    sender->SendMailMessage(email, QString::asprintf("QR Code %04d", m_current),
                            QString::asprintf("%04d:", m_current) + r.text(UserRecord::Name, UserRecord::NameChars) +
                                QStringLiteral("  (") + card + QLatin1Char(')'),
                            MailAttachment{QFileInfo(qrImagePath(m_current, QStringLiteral("QRCode"))).fileName(),
                                           QStringLiteral("image/jpeg"), picture});
}

// The picture is needed only while printing, so it is removed once PrintQrImage has returned. Its
// own prefix keeps the mailed and shown pictures out of this.
void CCardEdit::OnPrintQrCode()
{
    const QString payload = qr::FormatQrPayload(uint32_t(m_record.card64()), m_abaNum);
    if (!BuildQrImage(m_current, payload, QStringLiteral("QRPrn_")))
        return;
    const QString path = qrImagePath(m_current, QStringLiteral("QRPrn_"));
    PrintQrImage(path, m_record.text(UserRecord::Name, UserRecord::NameChars));
    platform::storefile::remove(path);
}

// A LabelPrinterSource service decides if there is one, even when it gives no printer; otherwise
// the system's default printer is taken. Null means no printer, which PrintQrImage reports.
std::unique_ptr<QPrinter> CCardEdit::labelPrinter()
{
    if (auto* source = m_app.services().get<LabelPrinterSource>())
        return source->labelPrinter();
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull())
        return nullptr;
    return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

void CCardEdit::PrintQrImage(const QString& picturePath, const QString& name)
{
    std::unique_ptr<QPrinter> printer = labelPrinter();
    if (!printer) {
        platform::AfxMessageBox(QStringLiteral("No printer found!"), platform::MB_ICONERROR);
        return;
    }
    printer->setDocName(picturePath);
    // Read before the painter begins, so an unreadable picture does not start a print job.
    const QImage picture = platform::storefile::readPicture(picturePath);
    if (picture.isNull()) {
        platform::AfxMessageBox(QStringLiteral("Error loading bitmap!"), platform::MB_ICONERROR);
        return;
    }
    QPainter painter;
    if (!painter.begin(printer.get())) {
        platform::AfxMessageBox(QStringLiteral("No printer found!"), platform::MB_ICONERROR);
        return;
    }
    const QRect page = painter.viewport();
    // A square with a margin of 25 device units at each side: on a page 650 wide and 1000 high the
    // picture is 600 wide, from 25 to 625, and the name has the remaining 1000 - 600 - 25 = 375
    // below it.
    const int side = page.width() - 50;
    painter.drawImage(QRect(25, 25, side, side), picture);
    // The name under the picture, on the same label.
    painter.drawText(QRect(25, 25 + side, side, page.height() - side - 25), Qt::AlignHCenter | Qt::AlignTop, name);
    painter.end();
}

// ---- door-access report ------------------------------------------------------------------------

void CCardEdit::OnAvailableDoor()
{
    // A flush may replace m_dep1 with another station's names, so it comes before the dialog takes
    // them.
    FlushPendingNames();
    CDlgUserAccessDoor dlg(m_app, m_dep1, this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    WriteUserDoorReport(dlg.request());
}

// The sources are pointers and callbacks into this window, so the report is made and written
// within this call. The comparison asks a controller about one user at a time.
void CCardEdit::WriteUserDoorReport(const UserDoorReportRequest& request)
{
    UserDoorReport::Sources src;
    src.departments = &m_dep1;
    src.doors = m_app.services().get<DoorDirectory>();
    src.userSets = m_app.services().get<UserDoorSets>();
    src.compare = [this](int area, int node, int address) { return CompareUserWithController(area, node, address); };
    src.progress = [this](int done, int total) {
        // A range of 0 to 0 would turn the bar into Qt's endless busy sign, hence at least 1.
        m_progress->setRange(0, std::max(total, 1));
        m_progress->setValue(done);
    };
    const QString path = m_app.dataPath(DataFolder::userDoorReportFile());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A file that cannot be created gets nothing; the text editor still opens.
    if (!UserDoorReport(store(), src).write(path, request))
        platform::logLine("users", QStringLiteral("%1 could not be written").arg(path));
    QApplication::restoreOverrideCursor();
    m_progress->setRange(1, 100);
    m_progress->setValue(1);
    platform::openInTextEditor(path);
}

// ---- batch tools -----------------------------------------------------------------------------

bool CCardEdit::RunCardPara()
{
    // Asks for the range and fields that Card Search and Card Copy share. A cancelled dialog keeps
    // the earlier choice, whose start and end the next dialog opens with.
    CCardPara dlg(m_paraStart, m_paraEnd, this);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    setCardPara(dlg.start(), dlg.end(), dlg.fields());
    return true;
}

void CCardEdit::CopyCardFields()
{
    // The save packs the boxes into m_record, which is what gets copied, so the range receives
    // what the operator sees; a refused save stops the copy.
    if (!SaveCurrentUser())
        return;
    UserStore s = store();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cardtools::copyCardFields(s, m_record, m_paraStart, m_paraEnd, m_paraFields, &m_anti, [this](int done, int total) {
        m_progress->setRange(1, std::max(total, 1));
        m_progress->setValue(done);
    });
    QApplication::restoreOverrideCursor();
    RefreshUserList();
    ShowUserNumber();
}

void CCardEdit::SearchCards()
{
    m_list->clear();
    UserStore s = store();
    const auto found =
        cardtools::searchCards(s, m_record, m_paraStart, m_paraEnd, m_paraFields, [this](int done, int total) {
            m_progress->setRange(1, std::max(total, 1));
            m_progress->setValue(done);
        });
    for (int a : found) {
        UserRecord r;
        s.LoadUserRecord(a, r);
        addListRow(a, r);
    }
    // RefreshUserList would otherwise fill the list with the neighbours of the current user and
    // lose the results. The flag is reset right after, so the next selection brings the usual list
    // back.
    m_keepList = true;
    RefreshUserList();
    m_keepList = false;
}

// Puts the users found into the list and leaves the current user and its boxes as they are until a
// row is clicked. The search returns the records themselves, so the rows need no second read.
void CCardEdit::OnSearch()
{
    const QString text = m_searchText->text().left(79);
    if (text.isEmpty())
        return;
    m_list->clear();
    m_progress->setRange(0, 50000);
    UserStore s = store();
    // The bar paints itself at once at each new value, and a paint cost more than searching
    // the users of a block: it moves at most ten times a second, not at every block.
    uint64_t shown = platform::Clock::current().tickMs();
    const auto found = cardtools::dataSearch(s, m_capacity, text, &m_dep1, [this, &shown](int done, int) {
        const uint64_t now = platform::Clock::current().tickMs();
        if (now - shown < 100)
            return;
        shown = now;
        m_progress->setValue(done);
    });
    for (const auto& [a, r] : found)
        addListRow(a, r);
    m_progress->setValue(m_progress->minimum());
}

// Gives the findings twice, as rows in the list and as lines of a text file, and returns their
// number. If the file cannot be opened, the list is still filled.
int CCardEdit::CheckDuplicates(int count)
{
    m_list->clear();
    UserStore s = store();
    const auto found = cardtools::findDuplicates(s, count, m_abaNum, [this](int done, int total) {
        m_progress->setRange(1, std::max(total, 1));
        m_progress->setValue(done);
    });
    const QString path = m_app.dataPath(QStringLiteral("DuplicateRecord.txt"));
    CStdioFileEx file;
    const bool open = file.Open(path, CStdioFileEx::modeCreate | CStdioFileEx::modeWrite | CStdioFileEx::typeText);
    for (const auto& d : found) {
        UserRecord r;
        s.LoadUserRecord(d.address, r);
        addListRow(d.address, r);
        if (open)
            file.WriteString(d.line + QStringLiteral("\r\n"));
    }
    if (open)
        file.Close();
    else
        platform::logLine("users", QStringLiteral("%1 could not be written").arg(path));
    if (!found.empty())
        platform::openInTextEditor(path);
    return int(found.size());
}

void CCardEdit::SaveUsersFileAs()
{
    // The current user is saved first so that the copy holds it as shown; a refused save gives no
    // copy.
    if (!SaveCurrentUser())
        return;
    ShowUserNumber();
    UserStore s = store();
    // The copy goes under another name: over the users file in use it would write this window's
    // anti-passback map and department lists over what other stations saved since it read them.
    // Refused as the name is chosen, before the chooser asks whether to replace the file; a name
    // without an extension is asked after it gets its ".usr".
    const auto inUse = [&s](const QString& path) {
        return dlg::refuseStoreInUse(path, {s.usersFile()}, QStringLiteral("users file"));
    };
    const auto chosen = platform::ChooserService::current().saveFileUnlessRefused(
        this, QString(), m_app.dataPath(QStringLiteral("*.usr")), QStringLiteral("User Cards Database(*.usr)"), inUse);
    if (!chosen)
        return;
    QString path = *chosen;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".usr");
    if (path != *chosen && inUse(path))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The names this window changed are stored; its unchanged copy of the duty names is not
    // written back, which would only undo another station's names.
    FlushPendingNames();
    const bool ok = cardtools::saveUsersFileAs(s, path, m_anti.bytes(), m_dep1, m_dep2);
    QApplication::restoreOverrideCursor();
    // The editor goes on with its own users file and its own map.
    if (!ok)
        platform::AfxMessageBox(QStringLiteral("Cannot create file %1 !").arg(path), platform::MB_ICONERROR);
}

// ---- Tools Box -------------------------------------------------------------------------------

void CCardEdit::OnCardTool()
{
    // The ids travel as the actions' data to runCardTool, so the entries may change places in the
    // menu freely.
    struct Entry {
        int id;
        const char* text;
    };
    static const Entry entries[] = {
        {ToolCardSearch, "Card Search"},
        {ToolReadWrite, "Read/Write to Cxx"},
        {ToolCardCopy, "Card Copy"},
        {ToolExport, "Export to Text File"},
        {ToolSaveAs, "Save As."},
        {ToolAliasBegin, "Download Alias / Begin Date"},
        {ToolImport, "Import From Text File"},
        {ToolFloor, "User Access Floor Edit"},
        {ToolDoors, "Available Door of User"},
        {ToolDuplicates, "Check Duplicate Data"},
    };
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("236"));
    for (const Entry& e : entries)
        menu.addAction(QString::fromLatin1(e.text))->setData(e.id);
    QWidget* button = findChild<QPushButton*>(QStringLiteral("1083"));
    const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos();
    if (QAction* chosen = menu.exec(at))
        runCardTool(chosen->data().toInt());
}

// Carries out one command by its id, apart from the menu that offers it. Tools that live in
// optional services leave just a log line when the service is absent, and an unknown id does
// nothing.
void CCardEdit::runCardTool(int command)
{
    switch (command) {
    case ToolCardSearch:
        if (RunCardPara())
            SearchCards();
        break;
    case ToolCardCopy:
        if (RunCardPara())
            CopyCardFields();
        break;
    case ToolReadWrite: {
        ShowUserNumber();
        CDorielHRDWR dlg(m_app.services().get<CJsonClient>(), m_app.services().get<AreaNodeTable>(), m_hrdStart,
                         m_hrdEnd, m_hrdType, this);
        if (dlg.exec() != QDialog::Accepted)
            break;
        const CardRangeTransfers::Choice& c = dlg.choice();
        // Kept for the next opening of the dialog, even if the range turns out reversed and
        // nothing is transferred.
        m_hrdStart = c.start, m_hrdEnd = c.end, m_hrdType = c.type;
        if (c.start > c.end)
            break;
        if (auto* transfers = m_app.services().get<CardRangeTransfers>())
            transfers->transfer(this, c);
        else
            platform::logLine("users", QStringLiteral("range transfers are not available in this build"));
        break;
    }
    case ToolExport: ExportCardText(); break;
    case ToolSaveAs: SaveUsersFileAs(); break;
    case ToolAliasBegin:
        ShowUserNumber();
        if (auto* transfers = m_app.services().get<CardRangeTransfers>())
            transfers->downloadAliasBeginDate(this, m_current);
        else
            platform::logLine("users",
                              QStringLiteral("the alias and begin-date download is not available in this build"));
        break;
    case ToolImport: {
        const auto chosen = platform::ChooserService::current().openFile(
            this, QString(), QStringLiteral("*.txt"), QStringLiteral("Text File of Card Data(*.txt)"));
        if (chosen)
            ImportCardText(*chosen);
        break;
    }
    case ToolFloor:
        if (auto* floors = m_app.services().get<UserFloorEditor>())
            floors->openUserFloor(this);
        else
            platform::logLine("users", QStringLiteral("the user floor dialog is not available in this build"));
        break;
    case ToolDoors: OnAvailableDoor(); break;
    case ToolDuplicates:
        if (CheckDuplicates(m_capacity) == 0)
            platform::AfxMessageBox(QStringLiteral("All Records is OK !"), platform::MB_ICONINFORMATION);
        else
            platform::AfxMessageBox(res::str(10285), platform::MB_ICONWARNING);
        break;
    default: break;
    }
}
