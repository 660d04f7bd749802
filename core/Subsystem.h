#pragma once
// The seam every subsystem of the client plugs into. A subsystem implements this once: the
// stores it creates or converts at start-up, the data it loads, the SQL tables it fills or
// owns, the windows it offers the main frame, the documents it opens, the worker's jobs and
// the services other subsystems' dialogs use. The application object, the schema set-up, the
// main frame and the worker iterate the list that app/ composes, at the start-up steps where
// each belongs, so adding a subsystem never edits the core.
#include "core/DatabaseSchema.h"
#include "core/ServiceTable.h"
#include "core/TransWorker.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CClientApp;
class QWidget;

// A window opened by a menu command of the main frame.
struct WindowEntry {
    enum Kind {
        Editor,  // modeless, one at a time; it posts closeMessage to the frame when it closes
        Dialog,  // modal, run at once and deleted
    };
    uint32_t command = 0;
    Kind kind = Editor;
    int closeMessage = 0;
    std::function<QWidget*(CClientApp&, QWidget* frame)> make;
};

// The two document kinds of the main frame: the event list and the floor plan.
struct DocumentTemplates {
    std::function<QWidget*(CClientApp&, const QString& path, int viewMode)> eventList;
    std::function<QWidget*(CClientApp&, const QString& path)> floorPlan;
};

// What the application's own commands run when a subsystem offers it.
struct CommandHooks {
    // The event filter dialog (modal), before Transactions opens the stored day in SQL mode.
    std::function<void(CClientApp&, QWidget* frame)> eventFilter;
    // The month report; the requested view mode is 2 when it runs.
    std::function<void(CClientApp&, QWidget* frame)> monthReport;
};

class Subsystem {
public:
    virtual ~Subsystem() = default;
    virtual QString name() const = 0;

    // When the application object is built: the services it offers other subsystems.
    virtual void provideServices(ServiceTable&) {}
    // Start-up, settings step: the options it keeps in memory, read from the settings store.
    virtual void loadSettings(CClientApp&) {}
    // Start-up, data files step: its stores created, converted or reset.
    virtual void initStores(CClientApp&) {}
    // SQL mode, schema step: the fillers of the core's tables it owns, and tables of its own.
    virtual void schema(CClientApp&, SchemaFillers&) {}
    // After the storage mode is known: the data it keeps loaded.
    virtual void loadData(CClientApp&) {}
    virtual void registerTemplates(DocumentTemplates&) {}
    virtual void windows(std::vector<WindowEntry>&) {}
    virtual void commandHooks(CommandHooks&) {}
    // The worker's reader, exporter and card jobs.
    virtual void workerJobs(TransWorker::Hooks&) {}
    // After the main frame is shown.
    virtual void loadPopupTable(CClientApp&) {}
};

using SubsystemList = std::vector<std::unique_ptr<Subsystem>>;
