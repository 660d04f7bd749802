#pragma once
// A private X display (Xvfb) with a system tray host (trayer), from tests/peers/xtray.py, for
// the tests that need a real tray and real clicks. A test file asks for it with
// USE_X_TRAY_DISPLAY(): the display starts before the process's QApplication (which then runs
// on it with the xcb platform) and stops after the application is gone; it ends with the test
// process even when a test crashes.
#include "tests/common/AppDisplay.h"
#include "tests/common/GuiApp.h"
#include "tests/common/TestSupport.h"

#include <string>

namespace testsupport {

class XTrayDisplay : public AppDisplay {
public:
    ~XTrayDisplay() override;
    // Starts the peer and points DISPLAY and QT_QPA_PLATFORM at it; false when it failed.
    bool start() override;
    // ":N", empty before start().
    const std::string& name() const { return m_name; }
    // The peer's failure text when start() failed.
    std::string error() const;

    // The running instance (null when the process has none).
    static XTrayDisplay* current();

private:
    TempDir m_dir;
    int m_pid = -1;
    std::string m_name;
};

}  // namespace testsupport

#define USE_X_TRAY_DISPLAY()                                                                              \
    namespace {                                                                                           \
    const bool kUsesXTrayDisplay = (testsupport::setAppDisplay(std::make_unique<testsupport::XTrayDisplay>()), true); \
    }
