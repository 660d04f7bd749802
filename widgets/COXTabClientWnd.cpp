/*
 * Shows the child windows of a main window's QMdiArea as tabs and keeps the tabs in step with
 * them. Attach switches the area to tabbed view and creates a workspace object, whose timer
 * refreshes titles and selection and whose event filter handles drags and double clicks on the tab
 * bar. Both rely on tab i belonging to the i-th child in creation order. A style change goes
 * through Detach and a new Attach, which is how LoadState applies stored settings.
 */
#include "widgets/COXTabClientWnd.h"
#include "widgets/MnemonicText.h"

#include "platform/Registry.h"
#include "platform/gui/MessageEvent.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QTabBar>
#include <QTimer>

namespace {
// The tab area's state, in a section its owner names: attached, the tabs' offset, the style.
const QString kAttachedValue = QStringLiteral("IsAttached");
const QString kOffsetValue = QStringLiteral("Offset");
const QString kStyleValue = QStringLiteral("Style");
constexpr int kDefaultOffset = 5;
}  // namespace

// ---- workspace ---------------------------------------------------------------------------

COXTabWorkspace::COXTabWorkspace(COXTabClientWnd& owner) : m_owner(owner)
{
    // Titles are polled, so a child that changes its answer to kMsgTabTitle may show it up to half
    // a second late.
    m_timer = new QTimer(this);
    m_timer->setInterval(500);
    connect(m_timer, &QTimer::timeout, this, [this] { UpdateContents(true); });
    m_timer->start();
}

COXTabWorkspace::~COXTabWorkspace()
{
    if (m_filtered)
        m_filtered->removeEventFilter(this);
}

// Only direct children are searched, so a tab bar inside a document window is never taken for the
// area's own. The result is null while the area has no bar.
QTabBar* COXTabWorkspace::tabBar() const
{
    QMdiArea* mdi = m_owner.mdiArea();
    return mdi ? mdi->findChild<QTabBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

int COXTabWorkspace::FindTab(QMdiSubWindow* window) const
{
    QMdiArea* mdi = m_owner.mdiArea();
    QTabBar* bar = tabBar();
    if (!mdi || !bar || !window)
        return -1;
    // The area keeps one tab per child, in creation order.
    const int i = int(mdi->subWindowList(QMdiArea::CreationOrder).indexOf(window));
    // A window that is not in the list gives -1, which passes this test unchanged; the test itself
    // catches a bar with fewer tabs than the area has children.
    return i < bar->count() ? i : -1;
}

void COXTabWorkspace::setOffset(int offset)
{
    m_offset = offset;
    if (QMdiArea* mdi = m_owner.mdiArea())
        mdi->setContentsMargins(offset, offset, offset, offset);
}

void COXTabWorkspace::UpdateContents(bool)
{
    QMdiArea* mdi = m_owner.mdiArea();
    QTabBar* bar = tabBar();
    if (!mdi || !bar)
        return;
    // The area can replace its bar, so the setup runs once for each new bar and not at each tick.
    if (m_filtered != bar) {
        if (m_filtered)
            m_filtered->removeEventFilter(this);
        bar->installEventFilter(this);
        // Dragged data over a tab brings its window forward (nothing is ever dropped).
        bar->setAcceptDrops(true);
        // A tab shows its window's whole title; tabs that do not fit scroll.
        bar->setElideMode(Qt::ElideNone);
        bar->setUsesScrollButtons(true);
        m_filtered = bar;
    }
    for (QMdiSubWindow* sub : mdi->subWindowList(QMdiArea::CreationOrder)) {
        const int tab = FindTab(sub);
        // A hidden child keeps the text its tab already has.
        if (tab < 0 || !sub->isVisible())
            continue;
        // A child may name its own tab; else its title.
        QString title;
        // The child writes its name through the pointer into title. A result of 0 means it gave
        // none, so anything written is dropped and the window title is used.
        if (QWidget* child = sub->widget())
            if (platform::sendMessage(child, platform::kMsgTabTitle, 0, reinterpret_cast<intptr_t>(&title)) == 0)
                title.clear();
        if (title.isEmpty())
            title = sub->windowTitle();
        // Titles carry stored names (a user's, a department's, a file's): shown as they are.
        title = widgets::asStored(title);
        // Compared first, so that a tick without changes does not lay the bar out again.
        if (bar->tabText(tab) != title)
            bar->setTabText(tab, title);
    }
    // With no active child FindTab gives -1 and the selection stays as it is.
    const int active = FindTab(mdi->activeSubWindow());
    if (active >= 0 && bar->currentIndex() != active)
        bar->setCurrentIndex(active);
}

// Returning true keeps the event from the tab bar. Drags and drops over the bar end here, and so
// does a double click on a tab; a double click beside the tabs goes on to the bar.
bool COXTabWorkspace::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_filtered && (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove)) {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
        auto* de = static_cast<QDragMoveEvent*>(e);
        const int tab = m_filtered->tabAt(de->position().toPoint());
        QMdiArea* mdi = m_owner.mdiArea();
        if (tab >= 0 && mdi) {
            const auto subs = mdi->subWindowList(QMdiArea::CreationOrder);
            if (tab < subs.size() && subs[tab] != mdi->activeSubWindow())
                mdi->setActiveSubWindow(subs[tab]);
        }
        // Accepted so that the moves keep coming, but with no drop effect.
        de->accept();
        de->setDropAction(Qt::IgnoreAction);
        return true;
    }
    if (watched == m_filtered && e->type() == QEvent::Drop) {
        e->ignore();
        return true;
    }
    if (watched == m_filtered && e->type() == QEvent::MouseButtonDblClick) {
        auto* me = static_cast<QMouseEvent*>(e);
        const int tab = m_filtered->tabAt(me->position().toPoint());
        QMdiArea* mdi = m_owner.mdiArea();
        if (tab >= 0 && mdi) {
            const auto subs = mdi->subWindowList(QMdiArea::CreationOrder);
            if (tab < subs.size()) {
                QMdiSubWindow* sub = subs[tab];
                // Only the active window is restored, and only when maximised; a double click on
                // any other tab maximises that tab's window.
                if (sub == mdi->activeSubWindow() && sub->isMaximized())
                    sub->showNormal();
                else
                    sub->showMaximized();
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, e);
}

// ---- client ------------------------------------------------------------------------------

COXTabClientWnd::COXTabClientWnd() = default;

COXTabClientWnd::~COXTabClientWnd()
{
    if (IsAttached())
        Detach();
}

// TCS_BOTTOM and TCS_RIGHT are the same bit, so TCS_VERTICAL has to be tested first to give it a
// meaning: 0x80 is West, 0x82 East, 0x2 South and 0 North.
static QTabWidget::TabPosition positionFor(uint32_t style)
{
    if (style & COXTabClientWnd::TCS_VERTICAL)
        return (style & COXTabClientWnd::TCS_RIGHT) ? QTabWidget::East : QTabWidget::West;
    return (style & COXTabClientWnd::TCS_BOTTOM) ? QTabWidget::South : QTabWidget::North;
}

bool COXTabClientWnd::Attach(QMainWindow* frame, uint32_t tabStyle)
{
    if (IsAttached() || !frame)
        return false;
    auto* mdi = qobject_cast<QMdiArea*>(frame->centralWidget());
    if (!mdi)
        return false;
    // Set before the workspace is created, because the workspace reaches the area through its
    // owner.
    m_frame = frame;
    m_mdi = mdi;
    m_style = tabStyle;
    // Tabbed view comes before UpdateContents, which finds no tab bar otherwise.
    mdi->setViewMode(QMdiArea::TabbedView);
    mdi->setTabPosition(positionFor(tabStyle));
    mdi->setTabShape((tabStyle & TCS_BUTTONS) ? QTabWidget::Triangular : QTabWidget::Rounded);
    mdi->setDocumentMode(true);
    m_workspace = new COXTabWorkspace(*this);
    m_workspace->setOffset(5);
    m_workspace->UpdateContents(true);
    // A missing bar is accepted while the area is empty; with children present it means the tabs
    // did not appear, and the attachment is undone.
    if (!m_workspace->tabBar() && !mdi->subWindowList().isEmpty()) {
        Detach();
        return false;
    }
    return true;
}

bool COXTabClientWnd::Detach()
{
    if (!IsAttached())
        return false;
    // The workspace goes first, taking its timer and event filter off the bar before the view mode
    // changes.
    delete m_workspace;
    m_workspace = nullptr;
    if (m_mdi) {
        m_mdi->setContentsMargins(0, 0, 0, 0);
        m_mdi->setViewMode(QMdiArea::SubWindowView);
    }
    m_frame = nullptr;
    m_mdi = nullptr;
    return true;
}

bool COXTabClientWnd::SaveState(const QString& section) const
{
    platform::Registry::Batch batch(platform::Registry::instance());
    // While detached, the values written are 0, the default offset 5 and kDetachedStyle.
    platform::WriteProfileInt(section, kAttachedValue, IsAttached() ? 1 : 0);
    platform::WriteProfileInt(section, kOffsetValue, IsAttached() ? m_workspace->offset() : kDefaultOffset);
    platform::WriteProfileInt(section, kStyleValue, IsAttached() ? int(m_style) : int(kDetachedStyle));
    return true;
}

bool COXTabClientWnd::LoadState(const QString& section)
{
    // A missing value counts as attached. A detached object has no frame to attach to, so it only
    // reports whether the stored state is detached too.
    const bool attach = platform::GetProfileInt(section, kAttachedValue, 1) != 0;
    if (!IsAttached())
        return !attach;
    const int offset = platform::GetProfileInt(section, kOffsetValue, kDefaultOffset);
    const uint32_t style = uint32_t(platform::GetProfileInt(section, kStyleValue, int(m_style)));
    if (attach && offset == m_workspace->offset() && style == m_style)
        return true;
    // Copied because Detach clears m_frame.
    QMainWindow* frame = m_frame;
    Detach();
    if (attach && Attach(frame, style))
        m_workspace->setOffset(offset);
    return true;
}
