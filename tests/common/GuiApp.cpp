/*
 * Creates the QApplication on the first guiApp() call, after starting any display handed to
 * setAppDisplay(); a display set once the application exists is not started for it. A global gtest
 * environment makes that call before the first test and deletes application, then display, after
 * the last.
 */
#include "tests/common/GuiApp.h"

#include "tests/common/AppDisplay.h"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

QApplication* g_app = nullptr;

std::unique_ptr<AppDisplay>& display()
{
    static std::unique_ptr<AppDisplay> d;
    return d;
}
bool g_displayStarted = true;

class GuiAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { guiApp(); }
    void TearDown() override
    {
        delete g_app;
        g_app = nullptr;
        display().reset();
    }
};
const auto* const kGuiAppEnvironment = ::testing::AddGlobalTestEnvironment(new GuiAppEnvironment);

}  // namespace

QApplication& guiApp()
{
    if (!g_app) {
        if (display())
            g_displayStarted = display()->start();
        // QApplication keeps references to argc and argv, so they must outlive it.
        static int argc = 1;
        static char name[] = "doriel_gui_test";
        static char* argv[] = {name, nullptr};
        g_app = new QApplication(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
    return *g_app;
}

void setAppDisplay(std::unique_ptr<AppDisplay> d) { display() = std::move(d); }

bool appDisplayStarted() { return g_displayStarted; }

}  // namespace testsupport
