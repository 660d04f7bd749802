// Two stations on one data folder, each with a window over the same whole-file store: the
// second save over the first is asked about, and each answer keeps what it says.
#include "tests/access/AccessTestSupport.h"

#include "users/CardSideFiles.h"
#include "users/DepartmentStore.h"

#include <functional>
#include <memory>

using accesstest::Folder;
using platform::storefile::SaveChoice;

namespace {

// A window over one store as its editor holds it: small numbers in slots, saved whole, read
// again when the operator chooses Reload.
struct Window {
    virtual ~Window() = default;
    virtual void set(int slot, int value) = 0;
    virtual int shows(int slot) = 0;
    virtual bool save() = 0;
};

struct Zones : Window {
    AccessStore& s;
    TimeZoneTable t;
    AccessStore::ReadMark m;
    explicit Zones(AccessStore& store) : s(store) { s.LoadTimeZones(t, m); }
    void set(int slot, int value) override
    {
        TimeZoneRecord z = t.zone(slot);
        z.setLevel(value);
        t.setZone(slot, z);
    }
    int shows(int slot) override { return t.zone(slot).level(); }
    bool save() override
    {
        const SaveChoice c = s.SaveTimeZones(t, m);
        if (c == SaveChoice::Reload)
            s.LoadTimeZones(t, m);
        return c == SaveChoice::Saved;
    }
};

struct Holidays : Window {
    AccessStore& s;
    HolidayTable t;
    AccessStore::ReadMark m;
    explicit Holidays(AccessStore& store) : s(store) { s.LoadHolidays(t, m); }
    void set(int slot, int value) override { t.set(slot, 1, value); }
    int shows(int slot) override { return t.day(slot); }
    bool save() override
    {
        const SaveChoice c = s.SaveHolidays(t, m);
        if (c == SaveChoice::Reload)
            s.LoadHolidays(t, m);
        return c == SaveChoice::Saved;
    }
};

struct GroupNames : Window {
    AccessStore& s;
    DoorGroupNameTable t;
    AccessStore::ReadMark m;
    explicit GroupNames(AccessStore& store) : s(store) { s.LoadDoorGroupNames(t, m); }
    void set(int slot, int value) override { t.names[size_t(slot)] = QString::number(value); }
    int shows(int slot) override { return t.names[size_t(slot)].toInt(); }
    bool save() override
    {
        const SaveChoice c = s.SaveDoorGroupNames(t, m);
        if (c == SaveChoice::Reload)
            s.LoadDoorGroupNames(t, m);
        return c == SaveChoice::Saved;
    }
};

struct Departments : Window {
    DepartmentStore s;
    DepartmentNames t;
    platform::storefile::ReadMark m;
    explicit Departments(const QString& usersFile) : s(false, nullptr, usersFile) { s.LoadDepartments(1, t, m); }
    void set(int slot, int value) override { t.setName(slot, QString::number(value)); }
    int shows(int slot) override { return t.name(slot).toInt(); }
    bool save() override
    {
        const SaveChoice c = s.SaveDepartments(1, t, m);
        if (c == SaveChoice::Reload)
            s.LoadDepartments(1, t, m);
        return c == SaveChoice::Saved;
    }
};

struct Sites : Window {
    QString path;
    SiteTable t;
    explicit Sites(const QString& p) : path(p) { t.load(path); }
    void set(int slot, int value) override { t.bytes()[size_t(slot)] = uint8_t(value); }
    int shows(int slot) override { return t.bytes()[size_t(slot)]; }
    bool save() override { return t.save(path); }
};

// A UTF-16 name of a names file as a number (0 for a default name).
int storedName(const std::string& file, size_t at)
{
    QString name;
    for (size_t k = at; k + 1 < file.size() && (file[k] || file[k + 1]); k += 2)
        name += QChar(char16_t(uint8_t(file[k]) | uint8_t(file[k + 1]) << 8));
    return name.toInt();
}

struct Store {
    const char* name;
    std::string file;
    std::function<std::unique_ptr<Window>(Folder&)> open;
    std::function<int(const std::string& bytes, int slot)> stored;
};

}  // namespace

// Station A saves slot 1, station B (whose window read the file before) then saves slot 2: B is
// asked, the file named. Overwrite puts B's window in place, A's slot knowingly gone; Reload
// writes nothing, shows A's slot, and B's next save keeps both; Cancel writes nothing.
TEST(SharedFolder, EachWholeFileStoreAsksBeforeASaveOverAnotherStations)
{
    const Store stores[] = {
        {"time zones", "Default.zon", [](Folder& f) { return std::make_unique<Zones>(f.store); },
         [](const std::string& b, int slot) { return int(uint8_t(b.at(size_t(slot) * 30 + 1))); }},
        {"holidays", "Default.hol", [](Folder& f) { return std::make_unique<Holidays>(f.store); },
         [](const std::string& b, int slot) { return int(uint8_t(b.at(size_t(slot) * 2 + 1))); }},
        {"door-group names", "Default.dgn", [](Folder& f) { return std::make_unique<GroupNames>(f.store); },
         [](const std::string& b, int slot) { return storedName(b, size_t(slot) * 256); }},
        {"department names", "Default.usrdep",
         [](Folder& f) { return std::make_unique<Departments>(f.dataQ("Default.usr")); },
         [](const std::string& b, int slot) { return storedName(b, size_t(slot) * 64); }},
        {"site table", "Default.usrSite", [](Folder& f) { return std::make_unique<Sites>(f.dataQ("Default.usrSite")); },
         [](const std::string& b, int slot) { return int(uint8_t(b.at(size_t(slot)))); }},
    };
    const struct {
        const char* answer;
        int id;
        bool saved;
        int slot1, slot2;  // stored after B's save
    } answers[] = {
        {"overwrite", platform::IDYES, true, 0, 7},
        {"reload", platform::IDNO, false, 5, 0},
        {"cancel", platform::IDCANCEL, false, 5, 0},
    };
    for (const Store& store : stores)
        for (const auto& a : answers) {
            const std::string what = std::string(store.name) + ", " + a.answer;
            Folder f;
            ASSERT_EQ(f.store.InitTimeZoneStore(), 1);
            ASSERT_EQ(f.store.InitDoorGroupNameStore(), 1);
            DepartmentStore(false, nullptr, f.dataQ("Default.usr")).InitDepartments();
            auto stationA = store.open(f), stationB = store.open(f);

            stationA->set(1, 5);
            ASSERT_TRUE(stationA->save()) << what;
            EXPECT_TRUE(f.boxes.boxes().empty()) << what << ": " << f.boxes.lastText().toStdString();
            EXPECT_EQ(store.stored(f.bytes(store.file), 1), 5) << what;

            stationB->set(2, 7);
            f.boxes.answer(a.id);
            EXPECT_EQ(stationB->save(), a.saved) << what;
            ASSERT_EQ(f.boxes.boxes().size(), 1u) << what;
            EXPECT_TRUE(f.boxes.lastText().startsWith("The file " + f.dataQ(store.file) + " was changed"))
                << what << ": " << f.boxes.lastText().toStdString();
            EXPECT_EQ(store.stored(f.bytes(store.file), 1), a.slot1) << what;
            EXPECT_EQ(store.stored(f.bytes(store.file), 2), a.slot2) << what;
            if (a.id == platform::IDNO) {
                EXPECT_EQ(stationB->shows(1), 5) << what;
                stationB->set(2, 7);
                EXPECT_TRUE(stationB->save()) << what;
                EXPECT_EQ(f.boxes.boxes().size(), 1u) << what << ": asked again after the reload";
                EXPECT_EQ(store.stored(f.bytes(store.file), 1), 5) << what;
                EXPECT_EQ(store.stored(f.bytes(store.file), 2), 7) << what;
            }
        }
}

// The user editor writes its site table back when it closes. When nothing changed it meanwhile,
// a table written since it was read (a download's site-code phase, another station) stays as it
// is, unasked.
TEST(SharedFolder, AnUnchangedSiteTableLeavesALaterSiteFileAsItIs)
{
    Folder f;
    const QString path = f.dataQ("Default.usrSite");
    testsupport::writeFile(f.data("Default.usrSite"), std::string(3000, '\0'));
    SiteTable editor;
    editor.load(path);
    const std::string downloaded(2400, '\x05');
    testsupport::writeFile(f.data("Default.usrSite"), downloaded);
    EXPECT_TRUE(editor.save(path));
    EXPECT_EQ(f.bytes("Default.usrSite"), downloaded);
    EXPECT_TRUE(f.boxes.boxes().empty()) << f.boxes.lastText().toStdString();
}
