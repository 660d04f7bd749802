/*
 * Runs a transfer of users between the client and a reader or controller for the open user editor,
 * and a single user's alias download. transfer looks up the server link and the node table, then
 * picks the controller or the reader path by the choice's type. Both paths build the same helpers
 * as locals: a store, the questions and an EditorView, through which the running transfer reports
 * back. The view moves the progress bar, counts the stored users and, after a read, hands that
 * count to the status bar. Without a link or table nothing is started and a log line is written.
 */
#include "users/ui/RangeTransferService.h"

#include "users/ControllerRangeTransfer.h"
#include "users/DownloadWalk.h"
#include "users/ReaderRangeTransfer.h"
#include "users/UserStore.h"
#include "users/ui/CCardEdit.h"
#include "users/ui/DownloadSources.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/CJsonClient.h"
#include "core/ui/CMainFrame.h"

#include "platform/Log.h"
#include "platform/Sound.h"

#include <QApplication>
#include <QPointer>
#include <QProgressBar>

#include <functional>

namespace {

// The bar is found by its object name; a null editor or one without such a child gives null, so
// callers test the result before each use.
QProgressBar* progressOf(QWidget* editor)
{
    return editor ? editor->findChild<QProgressBar*>(QStringLiteral("1352")) : nullptr;
}

// The editor's progress bar and fields follow the transfer.
class EditorView : public RangeTransferView {
public:
    // done, when set, tells the operator at the end how many users were stored.
    explicit EditorView(CCardEdit* editor, std::function<void(int stored)> done = {})
        : m_editor(editor), m_bar(progressOf(editor)), m_done(std::move(done))
    {}
    // A count of 0 becomes the range 0 to 1, because a QProgressBar with the range 0 to 0 shows
    // its endless busy animation.
    void setRange(int count) override
    {
        if (m_bar) {
            m_bar->setRange(0, std::max(count, 1));
            m_bar->setValue(0);
        }
    }
    void step() override
    {
        // Held at the maximum, so more steps than setRange announced leave the bar full.
        if (m_bar)
            m_bar->setValue(std::min(m_bar->value() + 1, m_bar->maximum()));
    }
    // Each stored user is counted for the final message, but the list is refreshed only when the
    // stored user is the one the editor shows.
    void userStored(int user, const UserRecord&) override
    {
        ++m_stored;
        if (m_editor && user == m_editor->currentAddress())
            m_editor->RefreshUserList();
    }
    // The outcome flag is not looked at: the list is refreshed and the count reported after a
    // failed run too, since some users may have been stored by then.
    void finished(bool) override
    {
        if (m_editor)
            m_editor->RefreshUserList();
        if (m_done)
            m_done(m_stored);
    }
    void beep(int hz, int ms) override { platform::Beep(uint32_t(hz), uint32_t(ms)); }

private:
    // QPointer turns null when its widget is destroyed, so the calls above skip an editor or bar
    // that went away during the transfer.
    QPointer<CCardEdit> m_editor;
    QPointer<QProgressBar> m_bar;
    std::function<void(int)> m_done;
    int m_stored = 0;
};

// What a read of users brought, for the status bar.
std::function<void(int)> readDone(const CardRangeTransfers::Choice& c, const char* source)
{
    // A write gets an empty function, which makes finished skip the message.
    if (!c.read)
        return {};
    // The choice is captured by copy but source only as a pointer, so it must outlive the
    // function; the callers pass string literals.
    return [c, source](int stored) {
        CMainFrame::showDone(QStringLiteral("Read from %1: %2 users stored (area %3, node %4, users %5 to %6)")
                                 .arg(QLatin1String(source))
                                 .arg(stored)
                                 .arg(c.area)
                                 .arg(c.node)
                                 .arg(c.start)
                                 .arg(c.end));
    };
}

}  // namespace

void RangeTransferService::transfer(QWidget* editor, const Choice& choice)
{
    CJsonClient* link = m_app ? m_app->services().get<CJsonClient>() : nullptr;
    const AreaNodeTable* table = m_app ? m_app->services().get<AreaNodeTable>() : nullptr;
    if (!link || !table) {
        platform::logLine("users", QStringLiteral("no server link: no range transfer"));
        return;
    }
    // A widget of another class gives null here; the transfer still runs, only without a display.
    auto* edit = qobject_cast<CCardEdit*>(editor);
    if (choice.type >= 4 && choice.type <= 6)
        controllerTransfer(*link, *table, edit, choice);
    else
        readerTransfer(*link, *table, edit, choice);
}

void RangeTransferService::readerTransfer(CJsonClient& link, const AreaNodeTable& table, CCardEdit* editor,
                                          const Choice& c)
{
    // run is declared last and so destroyed first, while the store, questions and view it was
    // given still exist.
    UserStore store = UserStore::forApp(*m_app);
    MessageQuestions ask;
    EditorView view(editor, readDone(c, "reader"));
    ReaderRangeTransfer run(link, table, store, ask, view, userDownloadSources(*m_app));
    // A read passes readerDoor alone, a write passes it and its successor: for readerDoor 2 the
    // write gets 2 and 3.
    if (c.read)
        run.ReadUsersFromController(c.area, c.node, c.reader, c.type, c.readerDoor, c.start, c.end);
    else
        run.WriteUsersToController(c.area, c.node, c.reader, c.type, c.readerDoor, c.readerDoor + 1, c.start, c.end);
}

void RangeTransferService::controllerTransfer(CJsonClient& link, const AreaNodeTable& table, CCardEdit* editor,
                                              const Choice& c)
{
    UserStore store = UserStore::forApp(*m_app);
    MessageQuestions ask;
    EditorView view(editor, readDone(c, "controller"));
    ControllerRangeTransfer run(link, table, store, ask, userDownloadSources(*m_app), view);
    ControllerRangeTransfer::Range r;
    r.area = c.area, r.node = c.node, r.type = c.type, r.controllerInfo = c.controllerInfo;
    r.start = c.start, r.end = c.end, r.read = c.read;
    run.Transfer(r);
}

void RangeTransferService::downloadAliasBeginDate(QWidget* editor, int user)
{
    // Unlike in transfer, the editor is required here, because the download targets and the
    // current record are taken from it.
    auto* edit = qobject_cast<CCardEdit*>(editor);
    CJsonClient* link = m_app ? m_app->services().get<CJsonClient>() : nullptr;
    const AreaNodeTable* table = m_app ? m_app->services().get<AreaNodeTable>() : nullptr;
    if (!edit || !link || !table) {
        platform::logLine("users", QStringLiteral("no editor or server link: no alias download"));
        return;
    }
    QProgressBar* bar = progressOf(edit);
    // Qt stacks override cursors, so this call needs the matching restore below; a return added in
    // between would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (bar) {
        // The bar only marks stages here: 6 while the download runs, 10 when it is over, then back
        // to the minimum.
        bar->setRange(1, 10);
        bar->setValue(6);
    }
    MessageQuestions ask;
    UserDownload dl(*link, *table, ask, userDownloadSources(*m_app), {});
    DownloadTargets targets = edit->downloadTargets();
    DownloadLog log{QString()};
    DownloadWalk walk{targets, log, *table, dl, ask, nullptr, {}};
    UserStore store = UserStore::forApp(*m_app);
    UserRecord rec = edit->currentRecord();
    walk.DownloadAliasBeginDate(store, user, rec);
    if (bar)
        bar->setValue(10);
    platform::Beep(2000, 200);
    QApplication::restoreOverrideCursor();
    if (bar)
        bar->setValue(bar->minimum());
}
