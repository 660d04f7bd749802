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

#include <cstdio>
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
    // The same with the commands in a file (a burst too long for one argument).
    void writePlan(const std::string& commands) const
    {
        testsupport::writeFile(dir / "plan.json", commands);
        const auto r = testsupport::run({testsupport::python(),
                                         (testsupport::sourceDir() / "tests/peers/standin/events.py").string(),
                                         "--folder", dir.path().string(), "--plan", (dir / "plan.json").string()});
        ASSERT_EQ(0, r.exitCode) << r.err;
    }
};

// JSON of `count` controller events of one day, numbered from `first` in their user address
// (bytes 11-12), a second apart from `startSecond` of the day, codes taken in turn
// from `codes`.
inline std::string numberedRecords(const std::string& date, int first, int count, const std::vector<int>& codes,
                                   int startSecond = 0)
{
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        const int n = first + i, t = (startSecond + i) % 86400;
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      R"(%s{"code": %d, "time": "%s %02d:%02d:%02d", "data": {"11": %d, "12": %d, "13": 255}})",
                      i ? "," : "", codes[size_t(n) % codes.size()], date.c_str(), t / 3600, t / 60 % 60, t % 60,
                      (n >> 8) & 0xFF, n & 0xFF);
        out += buf;
    }
    return out + "]";
}

// The number a row's record carries (see numberedRecords).
inline int recordNumber(const uint8_t* record) { return record ? (record[11] << 8) | record[12] : -1; }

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
