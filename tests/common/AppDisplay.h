#pragma once
// A display of a test's own that the process's QApplication (tests/common/GuiApp.h) runs on
// instead of the offscreen one, such as a real X server for the tray: started just before the
// application is made, stopped (destroyed) after it is deleted.
#include <memory>

namespace testsupport {

class AppDisplay {
public:
    virtual ~AppDisplay() = default;
    virtual bool start() = 0;
};
// Called during static initialisation, before the application exists.
void setAppDisplay(std::unique_ptr<AppDisplay> display);
// Whether the display asked for started (true when none was asked for).
bool appDisplayStarted();

}  // namespace testsupport
