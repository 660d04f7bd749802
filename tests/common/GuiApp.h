#pragma once
// The one QApplication of a GUI test process: offscreen (set by the test main), Fusion style so
// grabs look the same on every machine, there before the first test (a test linked with
// doriel_test_gui needs no set-up of its own) and deleted after the last, so that what the
// widgets leave behind is seen by the leak checker.
#include <QApplication>

namespace testsupport {

QApplication& guiApp();

}  // namespace testsupport
