#pragma once
// A data folder and registry of their own for the access stores, an application object in
// File System Mode, and the Python fixtures of stored bytes.
#include "tests/common/TestSupport.h"

#include "access/AccessStore.h"
#include "core/CClientApp.h"
#include "core/CoreState.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"

#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace accesstest {

struct Folder {
    testsupport::TempDir dir;
    CClientApp app;
    AccessStore store{app};
    platform::ScriptedMessageService boxes;

    Folder()
    {
        platform::Registry::setInstancePath(dir / "registry.ini");
        std::filesystem::create_directories(dir / "data");
        std::filesystem::create_directories(dir / "server");
        platform::WriteProfileString("Files", "Path", q(dir / "data") + "/");
        platform::WriteProfileString("Files", "Server", q(dir / "server") + "/");
        coreState(app).modes.userCapacity = 50000;
    }
    ~Folder() { platform::Registry::setInstancePath(std::nullopt); }

    static QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
    std::filesystem::path data(const std::string& name) const { return dir / "data" / name; }
    QString dataQ(const std::string& name) const { return q(data(name)); }
    std::string bytes(const std::string& name) const { return testsupport::readFile(data(name)); }
    // Runs the fixture writer for one kind into data/fixtures.
    std::filesystem::path fixtures(const std::string& kind) const
    {
        const auto out = dir / "fixtures";
        std::filesystem::create_directories(out);
        const auto r = testsupport::run({testsupport::python(),
                                         (testsupport::sourceDir() / "tests/access/access_fixtures.py").string(), kind,
                                         out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }
    // Files with a name beside `name` that begins "<name>.<tag>".
    int keptAside(const std::string& name, const std::string& tag) const
    {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir / "data"))
            if (e.path().filename().string().rfind(name + "." + tag, 0) == 0)
                ++n;
        return n;
    }
};

}  // namespace accesstest
