#pragma once
// Floor plans plugged into the client: the plan document kind the frame and start-up open,
// the pop-up table loaded after the frame is shown (and offered to the event monitor), its
// dialog for "Pop Up Parameters", and the table saved at exit when it changed.
#include "monitor/plan/ui/PlanWindows.h"

#include "monitor/plan/PopupTable.h"
#include "monitor/plan/SymbolLink.h"

#include "core/CommandTable.h"
#include "core/Subsystem.h"

class CClientDoc;
class CClientView;

// The plan view's commands.
namespace plancmd {
constexpr uint32_t GraphicContents = cmd::GraphicContents;
constexpr uint32_t PopIOScan = cmd::PopIOScan;
}  // namespace plancmd

class PlansSubsystem : public Subsystem {
public:
    ~PlansSubsystem() override;
    QString name() const override { return QStringLiteral("plans"); }
    void attach(CClientApp& app, const ClientModes& modes) override;
    void provideServices(CClientApp& app, ServiceTable& services) override;
    void registerTemplates(CClientApp& app, DocumentTemplates& templates) override;
    void windows(CClientApp& app, std::vector<WindowEntry>& entries) override;
    void loadPopupTable(CClientApp& app) override;

    plan::CPopGraRec& popupTable() { return m_table; }

    // The pop-up graphics folder (Files/PopGra, else the data folder's "PopGra/").
    static QString popGraFolder(const CClientApp& app);
    // What the symbols of a plan talk through in this client.
    static plan::SymbolContext symbolContext(CClientApp& app);
    // The plan window for a plan file, a new plan for an empty path; null when the plan does
    // not open (after its message; a live pop-up only logs, and asks nothing).
    static QWidget* openPlan(CClientApp& app, const QString& path, bool live = false);
    PlanWindows& planWindows() { return m_windows; }
    // The plan view of the frame's active window, if it is one.
    static CClientView* activePlanView(QWidget* frame);
    // "Graphic contents" and "Pop Up Parameters" while a plan is active: the operator's level
    // at least the required level of row "Card / POP", column 3.
    static bool mayEditPlans(const CClientApp& app);

private:
    plan::CPopGraRec m_table;
    PlanWindows m_windows;
};
