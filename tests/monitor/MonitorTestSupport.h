#pragma once
// What the event list's tests share: a settings store of their own, the English texts, the
// stand-in's event writer, and recording neighbours (main window, sound, exporter).
#include "monitor/ui/CMsgView.h"

#include "tests/common/GuiApp.h"
#include "tests/common/TestSupport.h"

#include "platform/Registry.h"
#include "res/Resources.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace monitortest {

inline QApplication& app() { return testsupport::guiApp(); }

struct Site {
    testsupport::TempDir dir;
    Site()
    {
        app();
        platform::Registry::setInstancePath(dir / "registry.ini");
        EXPECT_TRUE(res::loadLanguageLibrary(
            QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string())));
    }
    ~Site()
    {
        res::unloadLanguageLibrary();
        platform::Registry::setInstancePath(std::nullopt);
    }
    QString folder() const { return QString::fromStdString(dir.path().string()) + "/"; }
    // Runs the stand-in's event writer with one command (JSON).
    void write(const std::string& command) const
    {
        const auto r = testsupport::run({testsupport::python(),
                                         (testsupport::sourceDir() / "tests/peers/standin/events.py").string(),
                                         "--folder", dir.path().string(), "--command", command});
        ASSERT_EQ(0, r.exitCode) << r.err;
    }
};

struct RecordingHost : MonitorHost {
    bool isMinimized = false, loggedOut = false;
    QPoint at;
    int minimises = 0, restores = 0;
    std::vector<QString> alerts;
    bool minimized() override { return isMinimized; }
    bool loggedOutByMinimise() override { return loggedOut; }
    void clearLoggedOutByMinimise() override { loggedOut = false; }
    void minimise() override { isMinimized = true, ++minimises; }
    void restore() override { isMinimized = false, ++restores; }
    QPoint cursor() override { return at; }
    void showAlert(const QString&, const QString&, const QString& path) override { alerts.push_back(path); }
};

struct RecordingSound : EventSoundOutput {
    std::vector<QString> played;
    void play(const QString& path) override { played.push_back(path); }
};

struct RecordingExport : AttendanceExportFactory {
    struct Sink : WorkerExportSink {
        RecordingExport* owner;
        explicit Sink(RecordingExport* o) : owner(o) {}
        void prepare(int, int, int, int) override {}
        bool isReaderSelected(uint8_t, uint8_t) override { return true; }
        bool isAttendancePunch(uint8_t code) override { return code == 11; }
        void setZoneLetter(char) override {}
        void exportEvent(const uint8_t record[100], const CMessageSorting::Entry*) override
        {
            owner->exported.push_back(record[1]);
        }
    };
    std::vector<int> exported;
    std::unique_ptr<WorkerExportSink> makeSink() override { return std::make_unique<Sink>(this); }
};

}  // namespace monitortest
