#pragma once
// A small subsystem of the tests' own: it records each step of the seam into the
// application's trace and offers the windows, tables and worker jobs a test gives it.
// The window commands of the real subsystems stand in the menus at their places (opening
// nothing) unless the test gives an entry of its own, which takes the real one's place.
#include "core/CClientApp.h"
#include "core/SettingsKeys.h"
#include "core/Subsystem.h"

#include <QStyle>

#include <algorithm>
#include <functional>
#include <vector>

// The places, titles and close orders the real subsystems give their window commands.
inline std::vector<WindowEntry> standInWindows()
{
    auto at = [](uint32_t command, MenuSlot slot, int rank, uint32_t title = 0, int closeOrder = 0) {
        WindowEntry e;
        e.command = command;
        e.kind = title ? WindowEntry::Editor : WindowEntry::Dialog;
        e.menu = slot;
        e.menuRank = rank;
        e.title = title;
        e.closeOrder = closeOrder;
        return e;
    };
    std::vector<WindowEntry> out = {
        at(cmd::UserCard, MenuSlot::EditStores, 10, 10290, 1),
        at(cmd::TimeZone, MenuSlot::EditStores, 20, 10291, 3),
        at(cmd::Holidays, MenuSlot::EditStores, 30, 10293, 5),
        at(cmd::DoorGroup, MenuSlot::EditStores, 40, 10294, 6),
        at(cmd::DoorName, MenuSlot::EditStores, 50, 10289, 2),
        at(cmd::Attendance, MenuSlot::EditStores, 60, 10292, 4),
        at(cmd::AntiPassMap, MenuSlot::EditStores, 70),
        at(cmd::SalaryEdit, MenuSlot::EditStores, 80, 10299, 7),
        at(cmd::IoName, MenuSlot::EditDevices, 10),
        at(cmd::ControlLabel, MenuSlot::EditDevices, 20),
        at(cmd::Download, MenuSlot::EditDownload, 10),
        at(cmd::Options, MenuSlot::MonitorOptions, 10),
        at(cmd::PopUpParameters, MenuSlot::MonitorOptions, 20),
        at(cmd::ShowPicture, MenuSlot::MonitorWindows, 10),
        at(cmd::GuestStatus, MenuSlot::MonitorWindows, 20, 10363),
        at(cmd::ReaderStatus, MenuSlot::MonitorWindows, 30),
        at(cmd::ReportTitle, MenuSlot::ReportWindows, 10),
        at(cmd::ParkingHour, MenuSlot::ReportWindows, 20),
    };
    int toolBar = 0;
    for (uint32_t id : {cmd::UserCard, cmd::TimeZone, cmd::Holidays, cmd::DoorGroup, cmd::Download})
        for (WindowEntry& e : out)
            if (e.command == id) {
                e.toolBarRank = toolBar += 10;
                e.toolBarIcon = QStyle::SP_FileIcon;
            }
    // The attendance editor exists only for the weekly and monthly duty tables.
    for (WindowEntry& e : out)
        if (e.command == cmd::Attendance)
            e.available = [] { return settings::kDutyType.get() == 0 || settings::kDutyType.get() == 1; };
    return out;
}

struct FakeSubsystem : Subsystem {
    std::vector<WindowEntry> entries;
    std::vector<SchemaTable> tables;
    std::function<void(TransWorker::Hooks&)> jobs;
    DocumentTemplates documents;

    QString name() const override { return QStringLiteral("fake"); }
    void initStores(CClientApp& app) override { app.addTrace(QStringLiteral("fake:stores")); }
    void schema(CClientApp& app, SchemaFillers& f) override
    {
        app.addTrace(QStringLiteral("fake:schema"));
        f.fill(QStringLiteral("Tbl_Holiday"), [&app] { app.addTrace(QStringLiteral("fake:holidays-filled")); });
        for (const SchemaTable& t : tables)
            f.ownTables.push_back(t);
    }
    void loadData(CClientApp& app) override { app.addTrace(QStringLiteral("fake:data")); }
    void registerTemplates(CClientApp&, DocumentTemplates& t) override
    {
        if (documents.eventList)
            t.eventList = documents.eventList;
        if (documents.floorPlan)
            t.floorPlan = documents.floorPlan;
    }
    void windows(CClientApp&, std::vector<WindowEntry>& out) override
    {
        for (WindowEntry e : standInWindows()) {
            const auto own = std::find_if(entries.begin(), entries.end(),
                                          [&e](const WindowEntry& mine) { return mine.command == e.command; });
            if (own != entries.end()) {
                // The test's entry at the real one's place, with its title and rank where it gives none.
                const WindowEntry place = e;
                e = *own;
                e.menu = e.menu == MenuSlot::None ? place.menu : e.menu;
                e.menuRank = e.menuRank ? e.menuRank : place.menuRank;
                e.toolBarRank = e.toolBarRank ? e.toolBarRank : place.toolBarRank;
                e.toolBarIcon = e.toolBarIcon ? e.toolBarIcon : place.toolBarIcon;
                e.title = e.title ? e.title : place.title;
                e.available = e.available ? e.available : place.available;
            }
            out.push_back(std::move(e));
        }
        for (const WindowEntry& e : entries)
            if (std::none_of(out.begin(), out.end(), [&e](const WindowEntry& o) { return o.command == e.command; }))
                out.push_back(e);
    }
    void workerJobs(CClientApp&, TransWorker::Hooks& h) override
    {
        if (jobs)
            jobs(h);
    }
    void loadPopupTable(CClientApp& app) override { app.addTrace(QStringLiteral("fake:popup")); }
};
