/*
 * Builds the window of one event or report list and fills it before handing it over. The factory
 * opens the document first, then gathers the environment and passes both to the frame, whose view
 * takes them over. Showing is a separate, later step through the placement object.
 */
#include "monitor/ui/CMsgFrame.h"

#include "monitor/ui/MainFrameHost.h"

#include "core/AreaNodeTable.h"
#include "core/CClientApp.h"
#include "core/SettingsKeys.h"
#include "core/ShowStates.h"
#include "core/ui/MdiPlacement.h"

#include <QHeaderView>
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
    // The title comes through the view because doc was moved from above and is null here.
    setWindowTitle(m_view->document().title());
    // Once the main frame has put the frame in its window, the stored show state applies.
    m_placement = new MdiPlacement(this,
                                   {settings::kMsgViewIcon, settings::kMsgViewMax, settings::kMsgViewLeft,
                                    settings::kMsgViewTop, settings::kMsgViewRight, settings::kMsgViewBottom},
                                   shown());
}

// The host goes before the child view, which the QWidget base deletes, so the view's destructor
// must not use the host.
CMsgFrame::~CMsgFrame() = default;

CMsgFrame* CMsgFrame::create(CClientApp& app, const QString& path, int viewMode, bool shown)
{
    auto doc = std::make_unique<CMsgDoc>(CMsgDoc::appEnv(app), viewMode);
    if (!doc->OnOpenDocument(path))
        return nullptr;
    auto host = std::make_unique<MainFrameHost>(app);
    MonitorEnv env = MonitorEnv::fromApp(app, host.get());
    static thread_local std::unique_ptr<AreaNodeTable> nodes;
    // Kept between calls, as the environment holds only a raw pointer; rebuilt when the
    // application's table pointer changes.
    if (app.areaNodeTable() && (!nodes || nodes->data() != app.areaNodeTable()))
        nodes = std::make_unique<AreaNodeTable>(app.areaNodeTable());
    env.nodes = nodes.get();
    env.decoder.nodes = nodes.get();
    auto* frame = new CMsgFrame(std::move(env), std::move(doc));
    frame->m_host = std::move(host);
    if (!shown)
        frame->m_view->horizontalHeader()->hide();
    // Reads the cursor through the host, loads the rows and, in mode 0, starts the timer.
    frame->m_view->OnInitialUpdate();
    return frame;
}

void CMsgFrame::ActivateFrame(int show) { m_placement->activate(show); }
