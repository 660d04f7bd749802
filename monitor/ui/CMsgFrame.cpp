#include "monitor/ui/CMsgFrame.h"

#include "monitor/ui/MainFrameHost.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/SettingsKeys.h"
#include "core/ShowStates.h"

#include <QEvent>
#include <QMdiSubWindow>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The program-wide show state of event windows is the core's (read at start-up, written at exit).
int& shown() { return ShowStates::instance().events; }
}  // namespace

int CMsgFrame::showState() { return shown(); }

CMsgFrame::CMsgFrame(MonitorEnv env, std::unique_ptr<CMsgDoc> doc, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new CMsgView(std::move(env), std::move(doc), this);
    layout->addWidget(m_view);
    setWindowTitle(m_view->document().title());
    // Once the main frame has put the frame in its window, the stored show state applies.
    QTimer::singleShot(0, this, [this] { ActivateFrame(-1); });
}

CMsgFrame::~CMsgFrame() = default;

CMsgFrame* CMsgFrame::create(CClientApp& app, const QString& path, int viewMode)
{
    auto doc = std::make_unique<CMsgDoc>(CMsgDoc::appEnv(app), viewMode);
    if (!doc->OnOpenDocument(path))
        return nullptr;
    auto host = std::make_unique<MainFrameHost>();
    MonitorEnv env = MonitorEnv::fromApp(app, host.get());
    static thread_local std::unique_ptr<AreaNodeTable> nodes;
    if (app.areaNodeTable() && (!nodes || nodes->data() != app.areaNodeTable()))
        nodes = std::make_unique<AreaNodeTable>(app.areaNodeTable());
    env.nodes = nodes.get();
    env.decoder.nodes = nodes.get();
    auto* frame = new CMsgFrame(std::move(env), std::move(doc));
    frame->m_host = std::move(host);
    frame->m_view->OnInitialUpdate();
    return frame;
}

void CMsgFrame::ActivateFrame(int show)
{
    if (show == -1)
        show = shown();
    auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
    if (!sub)
        return;
    sub->setWindowTitle(windowTitle());
    if (!m_watching) {
        sub->installEventFilter(this);
        m_watching = true;
    }
    if (show == ShowMaximized) {
        sub->showMaximized();
        return;
    }
    const bool icon = settings::kMsgViewIcon.get() != 0, max = settings::kMsgViewMax.get() != 0;
    const QRect normal(QPoint(settings::kMsgViewLeft.get(), settings::kMsgViewTop.get()),
                       QPoint(settings::kMsgViewRight.get() - 1, settings::kMsgViewBottom.get() - 1));
    sub->showNormal();
    sub->setGeometry(normal);
    if (icon)
        sub->showMinimized();
    else if (max)
        sub->showMaximized();
}

bool CMsgFrame::eventFilter(QObject* watched, QEvent* e)
{
    auto* sub = qobject_cast<QMdiSubWindow*>(watched);
    // A frame that was shown in its normal size keeps its placement when it closes.
    if (sub && e->type() == QEvent::Close && m_shownNormal) {
        storePlacement();
        m_shownNormal = false;
    }
    if (sub && sub->isVisible() && (e->type() == QEvent::WindowStateChange || e->type() == QEvent::Resize)) {
        if (sub->isMaximized()) {
            shown() = ShowMaximized;
        } else if (!sub->isMinimized()) {
            shown() = ShowNormal;
            m_shownNormal = true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void CMsgFrame::storePlacement()
{
    auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
    if (!sub)
        return;
    const QRect r = sub->isMaximized() || sub->isMinimized() ? sub->normalGeometry() : sub->geometry();
    settings::kMsgViewLeft.set(r.left());
    settings::kMsgViewTop.set(r.top());
    settings::kMsgViewRight.set(r.right() + 1);
    settings::kMsgViewBottom.set(r.bottom() + 1);
    settings::kMsgViewIcon.set(sub->isMinimized() ? 1 : 0);
    settings::kMsgViewMax.set(sub->isMaximized() ? 1 : 0);
}
