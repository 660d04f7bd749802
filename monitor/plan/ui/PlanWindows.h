#pragma once
// The open floor-plan windows as the event list sees them: by their plan's file name, oldest
// first; opened through the frame's floor-plan document kind.
#include "monitor/LiveServices.h"

#include <QPointer>

#include <vector>

class CClientApp;
class CClientView;

class PlanWindows : public FloorPlanWindows {
public:
    void attach(CClientApp* app) { m_app = app; }
    // A view the document kind made for a path.
    void opened(const QString& path, CClientView* view);

    QStringList openPlans() override;
    void open(const QString& path) override;
    void closeOldest() override;
    void flag(const QString& path, uint16_t popFlags, bool raise) override;

private:
    struct Entry {
        QString name;
        QPointer<CClientView> view;
    };
    void purge();
    CClientApp* m_app = nullptr;
    std::vector<Entry> m_open;
};
