#pragma once
// The application object: the program-wide store (storage mode, server address, required
// levels, operators, the area/node table, command-line log-in) and the start-up and exit
// sequences. What those sequences need from the windowing side and from the other
// subsystems comes through ClientEnvironment, so the order, the failure messages and the
// clean-up can be followed without a display; every step is recorded in trace().
#include "core/AppSettings.h"
#include "core/ClientModes.h"
#include "core/OperatorTable.h"
#include "core/RequiredLevels.h"
#include "core/ServiceTable.h"
#include "core/Subsystem.h"
#include "core/contracts/SharedStores.h"

#include "platform/WindowRegistry.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CClientApp;
class OdbcSession;
struct ClientCoreState;

// The steps of start-up that belong to other parts of the program.
class ClientEnvironment {
public:
    virtual ~ClientEnvironment() = default;

    // Network libraries, in order sockets, messages, mail; false stops at the first failure.
    virtual bool initNetworkLibraries() { return true; }
    virtual void uninitNetworkLibraries() {}
    // True when another copy runs (it has been asked to come forward).
    virtual bool raiseFirstCopy() { return false; }
    // The server link: connect (asking for another address when needed) and the start-up
    // exchange of server information and tables.
    virtual bool linkInit(CClientApp&) { return true; }
    virtual bool openServer(CClientApp&) { return true; }
    // The same asked again from a window the operator opens: behind the link's wait window,
    // which Cancel ends, the window thread free meanwhile. False when it failed or was cancelled
    // (told).
    virtual bool reloadServer(CClientApp& app) { return openServer(app); }
    // Storage mode: nonzero for SQL mode; then the schema.
    virtual int setupOdbcDataSource(CClientApp&) { return 0; }
    virtual int createDatabaseSchema(CClientApp&) { return 1; }
    virtual void loadAppSettings(CClientApp&) {}
    virtual void loadConfirmSettings(CClientApp&) {}
    // A pause of the start-up, in milliseconds (after the language library, before the data
    // folder becomes the current one).
    virtual void pause(int ms);
    // Window side.
    virtual void setWaitCursor(bool) {}
    virtual bool loadShowStates() { return false; }
    virtual void saveShowStates() {}
    virtual bool createMainFrame(CClientApp&) { return true; }
    virtual void openFloorPlan(const QString&) {}
    virtual void openEventFile(const QString&) {}
    virtual void showMainFrame() {}
    virtual void destroyMainFrame() {}
};

class CClientApp {
public:
    // The messages of the numbered start-up failures.
    static QString memoryFailureText();
    static QString linkFailureText();
    static QString serverInfoFailureText();
    static QString dataFilesFailureText();

    static constexpr size_t kAreaRecordSize = 152396;
    static constexpr size_t kAreaNodeTableSize = 16 * kAreaRecordSize;
    static_assert(kAreaNodeTableSize == 2438336);

    // The subsystems in the order start-up calls them (app/ composes the program's list).
    explicit CClientApp(ClientEnvironment* env = nullptr, SubsystemList subsystems = {});
    ~CClientApp();
    CClientApp(const CClientApp&) = delete;
    CClientApp& operator=(const CClientApp&) = delete;

    // The one application object of the process (null before it is built).
    static CClientApp* instance();

    // argv without the program name: word 0 the operator name, word 1 the password.
    bool InitInstance(const QStringList& commandLine = {});
    int ExitInstance();

    // Trace of the steps taken, in order, for tests and the log.
    const std::vector<QString>& trace() const { return m_trace; }
    void addTrace(const QString& step);

    // Data folder ("Files"/"Path", with its trailing separator) and paths in it.
    QString dataFolder() const { return m_dataFolder; }
    // The folder the start-up took from Files/Path; a window tested alone is given its own.
    void setDataFolder(const QString& folder) { m_dataFolder = folder; }
    QString dataPath(const QString& name) const;

    // Language library choice: the library name (".so" form) for a locale and an optional
    // "Files"/"Language" value; empty when the built-in resources stay.
    static QString languageLibraryName(const QString& localeName, const QString& configured);
    bool LoadLanguage();

    int InitDataFiles();
    // After the stores' files were replaced underneath (a restore): everything start-up
    // loaded from them is read again through the same loaders (the subsystems' stores and
    // caches, the required levels), so no stale copy is saved over the new files. In SQL mode
    // the caches are read from the database and nothing is written to it.
    void reloadStores();

    OperatorTable& operators() { return m_operators; }
    const OperatorTable& operators() const { return m_operators; }
    RequiredLevels& requiredLevels() { return m_levels; }
    const RequiredLevels& requiredLevels() const { return m_levels; }
    QString requiredLevelsPath() const;

    // Program-wide store.
    AppSettings settings;
    // The database connection of SQL mode (one per thread; this one is the UI thread's).
    OdbcSession& odbc() { return *m_odbc; }
    // The modes the subsystems were handed at attach. Only the core sets them (core/CoreState.h).
    // Inline: readers below the core (the event reader's fuzz target) link without this class's code.
    const ClientModes& modes() const { return *m_modes; }
    std::array<uint8_t, 676> emailAccount{};
    // The area/node table, present between step 14 of start-up and exit.
    uint8_t* areaNodeTable() { return m_areaNodes.get(); }
    // The door-group caches (current group, current user's door set, DoorMap slots, door
    // names) belong to the access subsystem's store, behind its own lock.

    // The USB desk reader library and its six functions (empty when absent).
    struct ReaderLibrary {
        void* handle = nullptr;
        void* openFirst = nullptr;
        void* openNext = nullptr;
        void* close = nullptr;
        void* setFeature = nullptr;
        void* getFeature = nullptr;
        void* exists = nullptr;
    };
    const ReaderLibrary& readerLibrary() const { return m_reader; }

    ClientEnvironment& environment() { return *m_env; }

    // The seam: the subsystems, the services they offer each other, the open modeless
    // windows by role, the document kinds they registered.
    const SubsystemList& subsystems() const { return m_subsystems; }
    ServiceTable& services() { return m_services; }
    platform::WindowRegistry& windows() { return m_windows; }
    const DocumentTemplates& templates() const { return m_templates; }
    // The schema's fillers and own tables, as the subsystems give them.
    SchemaFillers schemaFillers();
    bool showStatesLoaded() const { return m_showStatesLoaded; }

    // Today's event file in the server folder (DataFolder::todayEventFile).
    QString todayEventFile() const;

    // The screen's bits per pixel, as the main frame read them when it was made (0 before).
    int colorDepth() const { return m_colorDepth; }
    void setColorDepth(int bits) { m_colorDepth = bits; }

private:
    friend ClientCoreState& coreState(CClientApp& app);

    void cleanUp();
    void loadReaderLibrary();
    void releaseLibraries();
    bool fail(const QString& step);

    ClientEnvironment m_defaultEnv;
    ClientEnvironment* m_env;
    // Declared before the subsystems, which keep a reference to its modes.
    std::unique_ptr<ClientCoreState> m_core;
    const ClientModes* m_modes;  // the core state's, read-only
    SubsystemList m_subsystems;
    ServiceTable m_services;
    MemoryLeaveStore m_memoryLeave;
    MemoryEmailAccountStore m_memoryEmail;
    platform::WindowRegistry m_windows;
    DocumentTemplates m_templates;
    std::vector<QString> m_trace;
    QString m_dataFolder;
    OperatorTable m_operators;
    RequiredLevels m_levels;
    std::unique_ptr<uint8_t[]> m_areaNodes;
    std::unique_ptr<OdbcSession> m_odbc;
    ReaderLibrary m_reader;
    bool m_languageLoaded = false;
    int m_colorDepth = 0;
    bool m_showStatesLoaded = false;
    bool m_started = false;
};
