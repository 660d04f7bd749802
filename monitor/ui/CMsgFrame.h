#pragma once
// The child window of an event or report list: it holds the view, takes the program-wide show
// state of event windows (maximised at first; normal once one was shown normal and the state
// stored) and keeps the normal placement in the settings.
#include "monitor/ui/CMsgView.h"

#include <QWidget>

#include <memory>

class CClientApp;
class MdiPlacement;

class CMsgFrame : public QWidget {
    Q_OBJECT
public:
    enum Show { ShowNormal = 1, ShowMaximized = 3 };

    CMsgFrame(MonitorEnv env, std::unique_ptr<CMsgDoc> doc, QWidget* parent = nullptr);
    ~CMsgFrame() override;

    // The event-list document of a path in a mode, or null when the document refuses to open.
    // A list that is never shown (a month report's list past the shown ones) skips the work of
    // its column header.
    static CMsgFrame* create(CClientApp& app, const QString& path, int viewMode, bool shown = true);

    CMsgView* view() const { return m_view; }
    // Applies the show state (-1: the current one) to the window holding the frame.
    void ActivateFrame(int show = -1);

    // The show state event windows open in (the core keeps it for the run).
    static int showState();

private:
    CMsgView* m_view;
    std::unique_ptr<MonitorHost> m_host;
    MdiPlacement* m_placement;
};
