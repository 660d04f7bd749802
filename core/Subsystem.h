#pragma once
// The seam every subsystem of the client plugs into, and the only one. A subsystem implements
// this once: it is attached to the application, offers its services, then at each start-up
// step gets the application again: the stores it creates or converts, the data it loads, the
// SQL tables it fills or owns, the windows it offers the main frame, the documents it opens,
// what it adds to the application's commands and the worker's jobs. The application object,
// the schema set-up, the main frame and the worker iterate the list that app/ composes, at
// the steps where each belongs, so adding a subsystem never edits the core.
#include "core/DatabaseSchema.h"
#include "core/ServiceTable.h"
#include "core/TransWorker.h"
#include "core/WindowEntry.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class CClientApp;
class QWidget;
struct ClientModes;

// The two document kinds of the main frame: the event list and the floor plan.
struct DocumentTemplates {
    std::function<QWidget*(CClientApp&, const QString& path, int viewMode)> eventList;
    std::function<QWidget*(CClientApp&, const QString& path)> floorPlan;
    // What an open event window shows beyond its file and mode (a report's card holder and
    // dates, read from the shared query settings when it opened), taken from its view before
    // the frame closes it: the maker of the same window again. Null: the file and mode say all.
    using EventListMaker = std::function<QWidget*(CClientApp&)>;
    std::function<EventListMaker(QWidget* view)> eventListAgain;
};

// What a subsystem adds to one of the application's own commands (AppCommands): the
// command runs the step at its place (see AppCommands::run). One step per command.
struct CommandHooks {
    using Step = std::function<void(CClientApp&, QWidget* frame)>;
    void add(uint32_t command, Step step) { steps.emplace_back(command, std::move(step)); }
    std::vector<std::pair<uint32_t, Step>> steps;
};

class Subsystem {
public:
    virtual ~Subsystem() = default;
    virtual QString name() const = 0;

    // When the application object is built, before any other step: the application its
    // stores and services work on from now on (bind them here, once), and the modes it runs
    // in, read-only. Keep the reference: the core fills them in as start-up goes on.
    virtual void attach(CClientApp&, const ClientModes&) {}
    // Right after every subsystem is attached: the services it offers the others. The only
    // place a subsystem provides one.
    virtual void provideServices(CClientApp&, ServiceTable&) {}
    // Start-up, settings step: the options it keeps in memory, read from the settings store.
    virtual void loadSettings(CClientApp&) {}
    // Start-up, data files step: its stores created, converted or reset.
    virtual void initStores(CClientApp&) {}
    // SQL mode, schema step: the fillers of the core's tables it owns, and tables of its own.
    virtual void schema(CClientApp&, SchemaFillers&) {}
    // After the storage mode is known: the data it keeps loaded.
    virtual void loadData(CClientApp&) {}
    virtual void registerTemplates(CClientApp&, DocumentTemplates&) {}
    virtual void windows(CClientApp&, std::vector<WindowEntry>&) {}
    virtual void commandHooks(CClientApp&, CommandHooks&) {}
    // The worker's reader, exporter and card jobs.
    virtual void workerJobs(CClientApp&, TransWorker::Hooks&) {}
    // After the main frame is shown.
    virtual void loadPopupTable(CClientApp&) {}
    // At exit, before the network libraries go down: work of its own threads ends here.
    virtual void exitInstance(CClientApp&) {}
};

using SubsystemList = std::vector<std::unique_ptr<Subsystem>>;
