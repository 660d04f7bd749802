#pragma once
// The event monitor at the client's seam: the event-list documents of the main frame and the
// worker's event reader.
#include "core/Subsystem.h"

class MonitorSubsystem : public Subsystem {
public:
    QString name() const override { return QStringLiteral("monitor"); }
    void registerTemplates(DocumentTemplates& t) override;
    void workerJobs(TransWorker::Hooks& hooks) override;
};
