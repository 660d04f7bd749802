#pragma once
// A File System Mode site of its own for the attendance windows: registry, data folder, an
// application object with a writing operator, the attendance stores made ready, the English
// texts, and screenshots into the artifacts folder.
#include "tests/common/TestSupport.h"
#include "tests/common/ClientTestSupport.h"

#include "attendance/AttendanceStores.h"
#include "core/CClientApp.h"
#include "core/CoreState.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/Choosers.h"
#include "res/Resources.h"

#include <QApplication>
#include <QByteArray>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace attendancetest {

struct Folder {
    testsupport::TempDir dir;
    CClientApp app;
    AttendanceStores stores;
    platform::ScriptedMessageService boxes;

    explicit Folder(bool initStores = true)
    {
        platform::Registry::setInstancePath(dir / "registry.ini");
        std::filesystem::create_directories(dir / "data");
        platform::WriteProfileString("Files", "Path", q(dir / "data") + "/");
        app.setDataFolder(q(dir / "data") + "/");
        platform::WriteProfileString("Files", "Salary", q(dir / "data" / "Default.sal"));
        coreState(app).modes.userCapacity = 50000;
        app.operators().setLevel(0, 63);
        stores.bind(app);
        if (initStores)
            stores.initStores();
    }
    ~Folder() { platform::Registry::setInstancePath(std::nullopt); }

    static QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
    std::filesystem::path data(const std::string& name) const { return dir / "data" / name; }
    QString dataQ(const std::string& name) const { return q(data(name)); }
    std::string bytes(const std::string& name) const { return testsupport::readFile(data(name)); }
    // Runs a Python snippet with struct and the data folder as `d`; its standard output.
    std::string python(const std::string& code) const
    {
        const auto r = testsupport::run({testsupport::python(), "-c",
                                         "import struct, sys, os\nd = sys.argv[1]\n" + code, (dir / "data").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
};

inline void loadEnglish()
{
    clienttest::app();
    if (!res::languageLibraryLoaded())
        res::loadLanguageLibrary(QString::fromStdString((testsupport::binaryDir() / "bin/Language/English.so").string()));
}

inline void shot(QWidget& w, const char* name)
{
    w.show();
    QApplication::processEvents();
    w.grab().save(QString::fromStdString((testsupport::artifactsDir() / name).string()));
}

}  // namespace attendancetest
