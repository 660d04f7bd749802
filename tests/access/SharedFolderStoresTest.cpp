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

// A table its editor reads with a mark and saves through it, read again on Reload.
template <typename Table>
struct Marked : Window {
    using Load = std::function<int(Table&, platform::storefile::ReadMark&)>;
    using Save = std::function<SaveChoice(const Table&, platform::storefile::ReadMark&)>;
    Load load;
    Save store;
    std::function<void(Table&, int, int)> put;
    std::function<int(const Table&, int)> get;
    Table t{};
    platform::storefile::ReadMark m;
    Marked(Load l, Save s, std::function<void(Table&, int, int)> p, std::function<int(const Table&, int)> g)
        : load(std::move(l)), store(std::move(s)), put(std::move(p)), get(std::move(g))
    {
        load(t, m);
    }
    void set(int slot, int value) override { put(t, slot, value); }
    int shows(int slot) override { return get(t, slot); }
    bool save() override
    {
        const SaveChoice c = store(t, m);
        if (c == SaveChoice::Reload)
            load(t, m);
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
TEST(SharedFolderStores, EachWholeFileStoreAsksBeforeASaveOverAnotherStations_NotAsWritten)
{
    const auto number = [](const QString& name) { return name.toInt(); };
    const Store stores[] = {
        {"time zones", "Default.zon",
         [](Folder& f) {
             AccessStore& s = f.store;
             return std::make_unique<Marked<TimeZoneTable>>(
                 [&s](TimeZoneTable& t, auto& m) { return s.LoadTimeZones(t, m); },
                 [&s](const TimeZoneTable& t, auto& m) { return s.SaveTimeZones(t, m); },
                 [](TimeZoneTable& t, int slot, int value) {
                     TimeZoneRecord z = t.zone(slot);
                     z.setLevel(value);
                     t.setZone(slot, z);
                 },
                 [](const TimeZoneTable& t, int slot) { return t.zone(slot).level(); });
         },
         [](const std::string& b, int slot) { return int(uint8_t(b.at(size_t(slot) * 30 + 1))); }},
        {"holidays", "Default.hol",
         [](Folder& f) {
             AccessStore& s = f.store;
             return std::make_unique<Marked<HolidayTable>>(
                 [&s](HolidayTable& t, auto& m) { return s.LoadHolidays(t, m); },
                 [&s](const HolidayTable& t, auto& m) { return s.SaveHolidays(t, m); },
                 [](HolidayTable& t, int slot, int value) { t.set(slot, 1, value); },
                 [](const HolidayTable& t, int slot) { return t.day(slot); });
         },
         [](const std::string& b, int slot) { return int(uint8_t(b.at(size_t(slot) * 2 + 1))); }},
        {"door-group names", "Default.dgn",
         [number](Folder& f) {
             AccessStore& s = f.store;
             return std::make_unique<Marked<DoorGroupNameTable>>(
                 [&s](DoorGroupNameTable& t, auto& m) { return s.LoadDoorGroupNames(t, m); },
                 [&s](const DoorGroupNameTable& t, auto& m) { return s.SaveDoorGroupNames(t, m); },
                 [](DoorGroupNameTable& t, int slot, int value) { t.names[size_t(slot)] = QString::number(value); },
                 [number](const DoorGroupNameTable& t, int slot) { return number(t.names[size_t(slot)]); });
         },
         [](const std::string& b, int slot) { return storedName(b, size_t(slot) * 256); }},
        {"department names", "Default.usrdep",
         [number](Folder& f) {
             auto s = std::make_shared<DepartmentStore>(false, nullptr, f.dataQ("Default.usr"));
             return std::make_unique<Marked<DepartmentNames>>(
                 [s](DepartmentNames& t, auto& m) { return s->LoadDepartments(1, t, m); },
                 [s](const DepartmentNames& t, auto& m) { return s->SaveDepartments(1, t, m); },
                 [](DepartmentNames& t, int slot, int value) { t.setName(slot, QString::number(value)); },
                 [number](const DepartmentNames& t, int slot) { return number(t.name(slot)); });
         },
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
TEST(SharedFolderStores, AnUnchangedSiteTableLeavesALaterSiteFileAsItIs_NotAsWritten)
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
