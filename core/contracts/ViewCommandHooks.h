#pragma once
// Commands that other subsystems add to the event list view's command map. Each subsystem
// contributes its provider (app.services().contribute<ViewCommandProvider>); the view asks the
// one that serves a command for its state in the document's view mode, and hands it the
// command when the operator gives it.
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class ViewCommandProvider {
public:
    virtual ~ViewCommandProvider() = default;
    // The command ids it serves.
    virtual std::vector<uint32_t> commands() const = 0;
    // Enabled or disabled for the view mode; empty: the state stays as it is.
    virtual std::optional<bool> update(uint32_t command, int viewMode) = 0;
    // Runs the command on the user-interface thread; view is the dialogs' parent.
    virtual void run(uint32_t command, QWidget* view) = 0;
};
