#include "tests/common/GuiApp.h"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

QApplication* g_app = nullptr;

class GuiAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { guiApp(); }
    void TearDown() override
    {
        delete g_app;
        g_app = nullptr;
    }
};
const auto* const kGuiAppEnvironment = ::testing::AddGlobalTestEnvironment(new GuiAppEnvironment);

}  // namespace

QApplication& guiApp()
{
    if (!g_app) {
        static int argc = 1;
        static char name[] = "doriel_gui_test";
        static char* argv[] = {name, nullptr};
        g_app = new QApplication(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
    return *g_app;
}

}  // namespace testsupport
