#pragma once
// A small subsystem of the tests' own: it records each step of the seam into the
// application's trace and offers the windows, tables and worker jobs a test gives it.
#include "core/CClientApp.h"
#include "core/Subsystem.h"

#include <functional>
#include <vector>

struct FakeSubsystem : Subsystem {
    std::vector<WindowEntry> entries;
    std::vector<SchemaTable> tables;
    std::function<void(TransWorker::Hooks&)> jobs;
    DocumentTemplates documents;

    QString name() const override { return QStringLiteral("fake"); }
    void initStores(CClientApp& app) override { app.addTrace(QStringLiteral("fake:stores")); }
    void schema(CClientApp& app, SchemaFillers& f) override
    {
        app.addTrace(QStringLiteral("fake:schema"));
        f.fill(QStringLiteral("Tbl_Holiday"), [&app] { app.addTrace(QStringLiteral("fake:holidays-filled")); });
        for (const SchemaTable& t : tables)
            f.ownTables.push_back(t);
    }
    void loadData(CClientApp& app) override { app.addTrace(QStringLiteral("fake:data")); }
    void registerTemplates(CClientApp&, DocumentTemplates& t) override
    {
        if (documents.eventList)
            t.eventList = documents.eventList;
        if (documents.floorPlan)
            t.floorPlan = documents.floorPlan;
    }
    void windows(CClientApp&, std::vector<WindowEntry>& out) override { out.insert(out.end(), entries.begin(), entries.end()); }
    void workerJobs(CClientApp&, TransWorker::Hooks& h) override
    {
        if (jobs)
            jobs(h);
    }
    void loadPopupTable(CClientApp& app) override { app.addTrace(QStringLiteral("fake:popup")); }
};
