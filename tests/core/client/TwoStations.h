// Two operator stations as two client processes (the station process of SeveralStationsTest.cpp,
// one per station), on one data folder or one database, against one stand-in server.
#pragma once

#include "tests/common/ClientTestSupport.h"
#include "tests/common/MariaDbPeer.h"
#include "tests/common/SqlTestDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace stations {

// Started one after the other (the first makes the stores).
struct TwoStations {
    bool files;
    testsupport::OwnDatabaseName own{"several"};
    Standin standin{"model", clienttest::demoSite()};
    testsupport::TempDir dir;
    const std::filesystem::path shared = dir / "shared";
    std::unique_ptr<ChildProcess> a, b;

    explicit TwoStations(bool onOneFolder) : files(onOneFolder) {}

    void start()
    {
        using namespace testsupport;
        std::filesystem::create_directories(shared / "Language");
        std::filesystem::copy_file(binaryDir() / "bin/Language/English.so", shared / "Language/English.so");
        for (const char* f : {"Default.pic", "Dorielclient.jpg"})
            std::filesystem::copy_file(sourceDir() / "packaging/data" / f, shared / f);
        for (auto [station, name] : {std::pair{&a, "A"}, std::pair{&b, "B"}})
            ASSERT_NO_FATAL_FAILURE(startOne(*station, name));
    }
    // One more station on the same folder or database (or one started again), ready.
    void startOne(std::unique_ptr<ChildProcess>& station, const char* name)
    {
        station = clienttest::startStation(
            "SeveralStations.DISABLED_StationProcess",
            {std::string("DORIEL_STATION=") + name, "DORIEL_STATION_PORT=" + std::to_string(standin.port()),
             files ? "DORIEL_STATION_FOLDER=" + shared.string() : "DORIEL_STATION_DB=" + own.name});
        ASSERT_EQ(clienttest::askStation(*station, ""), "ready") << station->rest(1000);
    }
    std::string sql(const std::string& query) { return testsupport::MariaDbPeer::get().query(query, own.name); }
    ~TwoStations()
    {
        for (auto* s : {&a, &b})
            if (*s)
                clienttest::endStation(**s);
    }
};

inline std::string ask(const std::unique_ptr<ChildProcess>& s, const std::string& command)
{
    return clienttest::askStation(*s, command);
}

}  // namespace stations
