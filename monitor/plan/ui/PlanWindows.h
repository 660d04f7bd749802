#pragma once
// The open floor-plan windows as the event list sees them: by their plan's file name (as saved
// last), oldest first; opened through the frame's floor-plan document kind.
#include "monitor/LiveServices.h"

#include <QPointer>

#include <vector>

class CClientApp;
class CClientView;

class PlanWindows : public FloorPlanWindows {
public:
    void attach(CClientApp* app) { m_app = app; }
    // A view the document kind made.
    void opened(CClientView* view);
    // Whether the plan being opened now is an event's pop-up.
    bool openingLive() const { return m_live; }

    QStringList openPlans() override;
    void open(const QString& path) override;
    void closeOldest() override;
    void flag(const QString& path, uint16_t popFlags, bool raise) override;

private:
    void purge();
    CClientApp* m_app = nullptr;
    bool m_live = false;
    std::vector<QPointer<CClientView>> m_open;
};
