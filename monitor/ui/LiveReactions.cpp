/*
 * Carries out the side effects of one live event, driven by its raw record and its decoded row.
 * react runs the steps in a fixed order, and each step looks up its window or service anew in the
 * application, so windows may open and close between events. The snapshot step can write a picture
 * number into the record, which the later steps and the mail text then see. Steps that can run
 * dialogs or send commands may outlive the view, which is why a guarded pointer to it is tested
 * before it is used again.
 */
#include "monitor/ui/LiveReactions.h"

#include "monitor/ui/CDlgPictureFrame.h"
#include "monitor/ui/CMsgView.h"
#include "monitor/ui/DlgConfirm.h"

#include "monitor/EmailAccount.h"
#include "monitor/LiveNeighbours.h"
#include "monitor/plan/PopupTable.h"

#include "core/contracts/AttendanceServices.h"

#include "users/UserStore.h"
#include "users/ui/CCardEdit.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/CommandTable.h"
#include "core/EventRecord.h"
#include "core/SettingsKeys.h"
#include "core/contracts/MailSender.h"

#include <QPointer>

#include <algorithm>

namespace {

bool has(const DecodedRow& row, EventReaction::Kind kind)
{
    for (const EventReaction& r : row.reactions)
        if (r.kind == kind)
            return true;
    return false;
}

bool controllerEvent(const uint8_t* r) { return EventRecord(r).isControllerEvent(); }

// The card's other 16-bit part: the copied card part of a record rebuilt from the table, else
// the user address bytes.
uint16_t otherPart(const EventRecord& e) { return e.rebuilt() ? e.copiedCardLow() : e.userAddress(); }

// Nodes that take no user records.
bool takesUsers(uint8_t model)
{
    return model != 9 && model != 10 && model != 11 && model != 16 && model != 20 && model != 21;
}

}  // namespace

// The result always has five comma-separated fields after the date, since a missing cell gives an
// empty string. Three cells x, y, z on 3 May 2024 give "2024-05-03 y,z,,,".
QString LiveReactions::mailBody(const uint8_t* r, const QStringList& cells)
{
    const EventRecord e(r);
    QStringList parts;
    for (int c : {1, 2, 4, 8, 9})
        parts << cells.value(c);
    return QString::asprintf("%04d-%02d-%02d ", e.year(), e.month(), e.day()) + parts.join(QLatin1Char(','));
}

void LiveReactions::react(CMsgView& view, int listRow, uint8_t* record, const DecodedRow& row)
{
    // A modal step (parking) may close the view under us: stop when it went.
    QPointer<CMsgView> alive(&view);
    // The snapshot comes first, because it stores the picture number that the mail text is later
    // built from.
    snapshot(view, listRow, record, row);
    userEditor(record, row);
    popupPlans(view, record, row);
    guests(view, record, row);
    parking(record, row);
    if (!alive)
        return;
    mails(view, listRow, record, row);
}

void LiveReactions::snapshot(CMsgView& view, int listRow, uint8_t* r, const DecodedRow& row)
{
    auto* camera = m_app.windows().find<CDlgPictureFrame>(cmd::windowRole(cmd::ShowPicture));
    if (!camera)
        return;
    for (const EventReaction& x : row.reactions) {
        if (x.kind != EventReaction::Snapshot)
            continue;
        const EventRecord e(r);
        const int seq = camera->SaveEventSnapshot(e.year(), e.month(), e.day(), e.hour(), e.minute(), e.second(),
                                                  x.text, e.door(), e.recordNode());
        // With 0xFF the record is left alone. Otherwise the number goes into the caller's record
        // first and is then copied to the list, so both stay equal.
        if (seq != 0xFF) {
            EventRecordWriter(r).setImage(uint8_t(seq));
            view.list().setRecord(listRow, r);  // the detail shows "[nn]"
        }
        // Only the first snapshot reaction of a row is carried out.
        return;
    }
}

void LiveReactions::userEditor(const uint8_t* r, const DecodedRow& row)
{
    auto* editor = m_app.windows().find<CCardEdit>(cmd::windowRole(cmd::UserCard));
    if (!editor || !controllerEvent(r))
        return;
    const EventRecord e(r);
    const uint8_t code = e.code();
    const bool invalidCard = (row.itemData & EventDecoder::kInvalidCard) != 0;
    // The lock keeps the user on show from being replaced; the card reading below still works with
    // a locked editor. An invalid card is searched by its number, and other events select by user
    // address.
    if (!editor->locked()) {
        if (invalidCard)
            editor->FindUserByCard(e.cardHigh(), otherPart(e));
        else if (EventDecoder::carriesUser(code) || has(row, EventReaction::SelectUser))
            editor->SelectUser(e.userAddress());
    }
    // Card reading: an invalid card at door 1 becomes the current user's card.
    if (editor->property("cardReadingMode").toInt() == 1 && invalidCard && e.door() == 1) {
        const AreaNodeTable* nodes = m_app.services().get<AreaNodeTable>();
        // Without a node table the model is 0 and the general branch below is taken.
        const uint8_t model = nodes ? nodes->netFamily(e.area(), e.recordNode()) : 0;
        // Family 22 supplies two further values with the card and has its lower part in the copied
        // field; for other families these two values are passed as zero.
        if (model == 22)
            editor->StoreCardAndNext(e.balance(), e.pay(), e.cardHigh(), e.copiedCardLow());
        else
            editor->StoreCardAndNext(0, 0, e.cardHigh(), otherPart(e));
    }
}

void LiveReactions::popupPlans(CMsgView& view, const uint8_t* r, const DecodedRow& row)
{
    const plan::CPopGraRec* table = m_app.services().get<plan::CPopGraRec>();
    if (!table)
        return;
    const EventRecord e(r);
    const int sub = e.subNode();
    // A sub-node from 1 to 63 takes the place of the record's node: 12 looks up node 12, while 0
    // or 64 falls back to the record's own node.
    const int node = sub >= 1 && sub <= 63 ? sub : e.recordNode();
    // Every matching reaction is looked up, so one event can activate more than one layout.
    for (const EventReaction& x : row.reactions) {
        if (x.kind != EventReaction::PopupPlan || x.mask == 0)
            continue;  // no event class (a shift past 31 bits): nothing pops up
        uint16_t second = 0;
        const std::u16string name = table->FindLayout(e.area(), uint8_t(node), uint32_t(x.point), x.mask, &second);
        if (!name.empty())
            view.ActivateLayout(QString::fromStdU16String(name), second);
    }
}

// Marks a guest as entered at a door whose name starts with "@" and as gone at one starting with
// "#". On leaving, a user address below 200 also loses its access mode in the store, and the
// changed record is sent to the controllers.
void LiveReactions::guests(CMsgView& view, const uint8_t* r, const DecodedRow& row)
{
    // The guest window's own tracker when it is open (found by role), else a provided one.
    GuestWindowMarks* marks = m_app.services().get<GuestWindowMarks>();
    GuestTracker* tracker = m_app.services().get<GuestTracker>();
    // When marks is null, open can only be true with a tracker present; the two lambdas below rely
    // on this and do not test the pointer again.
    const bool open =
        marks ? marks->windowOpen() : tracker && m_app.windows().find(cmd::windowRole(cmd::GuestStatus)) != nullptr;
    const EventRecord e(r);
    // Only a plain user event counts: any bit set in itemData, such as the one for an invalid
    // card, ends the step.
    if (!open || !e.isControllerEvent() || row.itemData != 0 || !EventDecoder::carriesUser(e.code()))
        return;
    auto enter = [&](int a) { marks ? marks->MarkGuestEnter(a) : tracker->MarkGuestEnter(a); };
    auto leave = [&](int a) { marks ? marks->MarkGuestExit(a) : tracker->MarkGuestExit(a); };
    const DecoderContext& ctx = view.env().decoder;
    if (!ctx.doors)
        return;
    // Outside the huge door group mode door names are looked up under area 1, whatever area the
    // event came from.
    const int area = ctx.hugeDoorGroupMode ? e.area() : 1;
    const QString door = ctx.doors->doorName(area, e.door());
    const int address = e.userAddress();
    if (door.startsWith(QLatin1Char('@'))) {
        enter(address);
        return;
    }
    if (!door.startsWith(QLatin1Char('#')))
        return;
    leave(address);
    // Addresses from 200 on are only marked as gone; their user record is not changed or sent.
    if (address >= 200)
        return;
    UserStore store = UserStore::forApp(m_app);
    UserRecord user;
    if (!store.LoadUserRecord(address, user))
        return;
    user.setAccessMode(0);
    // Nothing is sent if saving fails, so the controllers do not get a state that the store lacks.
    if (!store.SaveUserRecord(address, user))
        return;
    // The list's own user frame, unless another sender is provided.
    ControllerUserSender* sender = m_app.services().get<ControllerUserSender>();
    const AreaNodeTable* nodes = m_app.services().get<AreaNodeTable>();
    if (!nodes)
        return;
    UserDirectory::Record bytes{};
    std::copy(user.data(), user.data() + bytes.size(), bytes.begin());
    QPointer<CMsgView> alive(&view);
    // Goes through 16 areas with nodes 1 to 254 and sends the same bytes to each node that passes
    // the tests. The view is checked before every node, since it may be closed while commands go
    // out.
    for (int a = 0; a < 16 && alive; ++a)
        for (int n = 1; n <= 254 && alive; ++n)
            if (nodes->online(size_t(a), size_t(n)) == 0 && nodes->pollNode(size_t(a), size_t(n)) &&
                takesUsers(nodes->netFamily(size_t(a), size_t(n)))) {
                if (sender)
                    sender->SendControllerCommand(a, n, address, bytes.data());
                else
                    view.SendControllerCommand(a, n, address, bytes);
            }
}

void LiveReactions::parking(const uint8_t* r, const DecodedRow& row)
{
    const EventRecord e(r);
    if (!e.isControllerEvent() || e.code() != 105)
        return;
    CarStayDialogs* dialogs = m_app.services().get<CarStayDialogs>();
    ParkingAlert* parking = m_app.services().get<ParkingAlert>();
    if (!dialogs && !parking)
        return;
    CarStay s;
    s.route = QString::asprintf("%03d-->%03d", e.reader(), e.subFunc());
    s.address = e.userAddress();
    // For address 7, name Lee, reader 1 and sub-function 2 this gives "0007(Lee):(001-->002)".
    s.user = QString::asprintf("%04d", s.address) + QLatin1Char('(') + row.cells[EventDecoder::Name] +
             QStringLiteral("):(") + s.route + QLatin1Char(')');
    s.node = e.recordNode();
    s.reader = e.reader();
    s.door = e.door();
    s.minutes = e.stayMinutes();
    // The car-stay dialogs take precedence; the over-stay alert is used only without them, so one
    // event never shows both.
    if (dialogs) {
        dialogs->ShowCarStay(s);
        return;
    }
    // The car park's own over-stay dialog.
    OverStayAlert a;
    a.area = e.area();
    a.node = uint8_t(s.node);
    a.gate = uint8_t(s.reader);
    a.minutes = uint8_t(s.minutes);
    a.entryGate = s.user;
    parking->showOverStay(nullptr, a);
}

void LiveReactions::mails(CMsgView& view, int listRow, const uint8_t* r, const DecodedRow& row)
{
    MailSender* sender = m_app.services().get<MailSender>();
    if (!sender)
        return;
    const EventRecord e(r);
    const bool skin = e.isControllerEvent() && e.code() == 59 && e.measuredValid();
    const bool alert = has(row, EventReaction::EmailAlert) || skin;
    const bool mailbox = has(row, EventReaction::MailboxMail);
    if (!alert && !mailbox)
        return;
    QStringList cells;
    // The cells are read from the list and not from the decoded row passed in, which was made
    // before the snapshot step may have changed the record.
    for (int c = 0; c < 10; ++c)
        cells << view.list().cellText(listRow, c);
    const QString body = mailBody(r, cells);
    if (mailbox) {
        const QString to = settings::mailboxAddress(e.recordNode(), e.reader());
        if (!to.isEmpty())
            sender->QueueMailMessage(QStringLiteral("New Letter in Mailbox !"), body, to, QString());
        // A mailbox event ends here even with no address set, so it never goes out as an alarm
        // mail as well.
        return;
    }
    const QString subject =
        skin ? QStringLiteral("Skin Temperature too high") : QStringLiteral("Archives access control system alarm");
    const email::Account account = email::Account::fromRecord(m_app.emailAccount.data());
    // One message goes to the account's own recipients, and a copy address alone is enough for it.
    // Each additional address below gets a separate message.
    if (!account.Mailto.isEmpty() || !account.Ccto.isEmpty())
        sender->QueueMailMessage(subject, body, account.Mailto, account.Ccto);
    for (size_t i = 0; i < settings::kEmailCcExt.size(); ++i) {
        const QString to = settings::kEmailCcExt[i].get();
        if (!to.isEmpty())
            sender->QueueMailMessage(subject, body, to, QString());
    }
}

void LiveReactions::confirm(bool alarm, const uint8_t*, const DecodedRow&)
{
    // exec blocks until the dialog is closed, so the caller goes on only after the
    // acknowledgement.
    if (alarm) {
        DlgConfirmAlarm dlg;
        dlg.exec();
    } else {
        DlgConfirmError dlg;
        dlg.exec();
    }
}
