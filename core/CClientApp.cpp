#include "core/CClientApp.h"

#include "core/CoreState.h"
#include "core/DataBackup.h"
#include "core/DataFolder.h"
#include "core/EventLogInsert.h"
#include "core/EventRecord.h"
#include "core/OdbcSession.h"
#include "core/ServerAddressHint.h"
#include "core/SettingsKeys.h"
#include "core/SystemError.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/StoreFile.h"
#include "platform/TrustedFolder.h"
#include "res/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

CClientApp* g_app = nullptr;

// Finds `name` in `folder` without regard to case; empty when absent.
QString findNoCase(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    if (dir.exists(name))
        return dir.filePath(name);
    const QStringList entries = dir.entryList(QDir::Files);
    for (const QString& e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(e);
    return {};
}

QString soName(QString name)
{
    if (name.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        name.chop(4);
    else if (name.endsWith(QLatin1String(".so"), Qt::CaseInsensitive))
        name.chop(3);
    return name + QStringLiteral(".so");
}

QString systemLocaleName()
{
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v)
            return QString::fromLatin1(v);
    }
    return QStringLiteral("C");
}

}  // namespace

QString CClientApp::memoryFailureText()
{
    return QStringLiteral("Memory allocat failed, Please increase memory !(0x07)");
}

QString CClientApp::linkFailureText()
{
    return QStringLiteral(
        "Cannot connect to DorielServerSQL, Please check\n\r`IP & Port` registry keys of \n\r"
        "'HKEY_CURRENT_USER\\SOFTWARE\\KORVANE\\DorielClient\\DorielServer' (0x08).");
}

QString CClientApp::serverInfoFailureText()
{
    return QStringLiteral(
        "JSON Resource Initialization Failed(0x09).\n\rPlease allow DorielClientSQL through firewall and check\n\r"
        "`IP & Port` registry keys of 'HKEY_CURRENT_USER\\SOFTWARE\\KORVANE\\DorielClient\\DorielServer'");
}

QString CClientApp::dataFilesFailureText() { return QStringLiteral("Initial DorielClient Data Files failed (0x10)."); }

CClientApp::CClientApp(ClientEnvironment* env, SubsystemList subsystems)
    : m_env(env ? env : &m_defaultEnv),
      m_core(std::make_unique<ClientCoreState>()),
      m_modes(&m_core->modes),
      m_subsystems(std::move(subsystems)),
      m_odbc(std::make_unique<OdbcSession>())
{
    g_app = this;
    m_services.provide<LeaveStore>(&m_memoryLeave);
    m_services.provide<EmailAccountStore>(&m_memoryEmail);
    for (const auto& s : m_subsystems)
        s->attach(*this, m_core->modes);
    for (const auto& s : m_subsystems)
        s->provideServices(*this, m_services);
}

SchemaFillers CClientApp::schemaFillers()
{
    SchemaFillers f;
    for (const auto& s : m_subsystems)
        s->schema(*this, f);
    return f;
}

CClientApp::~CClientApp()
{
    if (g_app == this)
        g_app = nullptr;
}

CClientApp* CClientApp::instance() { return g_app; }

ClientCoreState& coreState(CClientApp& app) { return *app.m_core; }

void CClientApp::addTrace(const QString& step)
{
    m_trace.push_back(step);
    platform::logLine("startup", step);
}

QString CClientApp::dataPath(const QString& name) const { return DataFolder::join(m_dataFolder, name); }

QString CClientApp::requiredLevelsPath() const
{
    // A value in the server's own form ("\", drive letter) names the same file as ours.
    return DataFolder::normalizeStoredPath(settings::kAccessFile.getOr(dataPath(DataFolder::defaultAccess())));
}

QString CClientApp::todayEventFile() const { return DataFolder::todayEventFile(); }

QString CClientApp::languageLibraryName(const QString& localeName, const QString& configured)
{
    if (!configured.isEmpty())
        return soName(configured);
    // "ll_CC.codeset@modifier"
    QString loc = localeName.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    const QString lang = loc.section(QLatin1Char('_'), 0, 0).toLower();
    const QString country = loc.section(QLatin1Char('_'), 1, 1).toUpper();
    if (lang == QLatin1String("zh")) {
        if (country == QLatin1String("CN") || country == QLatin1String("SG"))
            return QStringLiteral("Chinese_sim.so");
        return {};
    }
    if (lang == QLatin1String("da"))
        return QStringLiteral("Danish.so");
    if (lang == QLatin1String("es"))
        return QStringLiteral("Spanish.so");
    if (lang == QLatin1String("hu"))
        return QStringLiteral("Hungarian.so");
    if (lang == QLatin1String("pt"))
        return QStringLiteral("Portuguese.so");
    if (lang == QLatin1String("ru") || lang == QLatin1String("sah"))
        return QStringLiteral("russian.so");
    return QStringLiteral("English.so");
}

namespace {

// The folder of the running program (the installed tree), where its own libraries are.
QString programFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? QString() : QString::fromStdString(exe.parent_path().string());
}

// The language library at root/relative, opened once where no other account can have written it
// and loaded from that descriptor (platform::openCode): false otherwise, errno ELOOP, ENOTSUP or
// EPERM for one not loaded from where it stands.
bool loadCode(const QString& root, const QString& relative)
{
    const int fd = platform::openCode(std::filesystem::path(QFile::encodeName(root).toStdString()),
                                      std::filesystem::path(QFile::encodeName(relative).toStdString()));
    if (fd < 0)
        return false;
    void* handle = ::dlopen(platform::codePath(fd).c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (!handle || !res::useLanguageLibrary(handle, DataFolder::join(root, relative))) {
        errno = ENOEXEC;
        return false;
    }
    return true;
}

// Why a language library was not loaded from where it stands (loadCode).
QString codeRefusal(int error)
{
    switch (error) {
    case ELOOP: return QStringLiteral("it is reached through a symbolic link");
    case ENOTSUP: return QStringLiteral("it is not a regular file");
    case EPERM: return QStringLiteral("another account can write it or a folder it is in");
    default: return {};
    }
}

}  // namespace

void ClientEnvironment::pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool CClientApp::LoadLanguage()
{
    const QString name = languageLibraryName(systemLocaleName(), settings::kLanguage.get());
    if (name.isEmpty()) {
        addTrace(QStringLiteral("language:built-in"));
        return true;
    }
    const QString language = QStringLiteral("Language");
    const QString folder = dataPath(language);
    const QString first = DataFolder::join(folder, name);
    const QString second = DataFolder::join(folder, QStringLiteral("English.so"));
    // Code is loaded only from a place no other account can write: a library there that is a
    // link, no regular file, or in reach of another account is not loaded, and the copy
    // installed beside the program serves in its place.
    QStringList refused;
    // Of those, the ones the operator is told of: a link to the program's own library (the
    // package's launcher links the data folder's Language to the installed one) passes over
    // nothing that would have been loaded, and is left to the log.
    QStringList toTell;
    const QString program = programFolder();
    const QString installed =
        program.isEmpty() ? QString() : QFileInfo(DataFolder::join(program, language)).canonicalFilePath();
    const auto isInstalledCopy = [&](const QString& found) {
        const QString target = QFileInfo(found).canonicalFilePath();
        return !installed.isEmpty() && !target.isEmpty() && QFileInfo(target).canonicalPath() == installed;
    };
    const auto load = [&](const QString& root) {
        QStringList names{name};
        if (name.compare(QLatin1String("English.so"), Qt::CaseInsensitive) != 0)
            names << QStringLiteral("English.so");  // a name is tried once
        for (const QString& wanted : names) {
            const QString found = findNoCase(DataFolder::join(root, language), wanted);
            if (found.isEmpty())
                continue;
            const QString relative = DataFolder::join(language, QFileInfo(found).fileName());
            if (loadCode(root, relative)) {
                m_languageLoaded = true;
                addTrace(QStringLiteral("language:") + QFileInfo(found).fileName());
                return true;
            }
            if (const QString why = codeRefusal(errno); !why.isEmpty()) {
                refused << QStringLiteral("%1: %2").arg(found, why);
                if (!isInstalledCopy(found))
                    toTell << refused.back();
                platform::logLine("language", QStringLiteral("not loaded %1 (%2)").arg(found, why));
            }
        }
        return false;
    };
    if (load(m_dataFolder))
        return true;
    if (!refused.isEmpty() && !program.isEmpty()) {
        const QStringList inDataFolder = toTell;
        if (load(program)) {
            // The operator learns why the data folder's library was passed over, not only the log.
            if (!inDataFolder.isEmpty())
                platform::MessageBox(QStringLiteral("Not loaded:\n%1\n\nThe language library installed with the "
                                                    "program is used: %2")
                                         .arg(inDataFolder.join(QLatin1Char('\n')), res::languageLibraryPath()),
                                     platform::applicationCaption());
            return true;
        }
    }
    QString text =
        QString::asprintf("Can't open: %s and %s, Used default Language !", qPrintable(first), qPrintable(second));
    if (!refused.isEmpty())
        text += QStringLiteral("\n\nNot loaded:\n") + refused.join(QLatin1Char('\n'));
    platform::MessageBox(text, platform::applicationCaption());
    addTrace(QStringLiteral("language:missing"));
    return false;
}

void CClientApp::loadReaderLibrary()
{
    if (m_reader.handle)
        return;
    const QString path = QCoreApplication::instance()
                             ? DataFolder::join(QCoreApplication::applicationDirPath(), QStringLiteral("HIDApi.so"))
                             : QStringLiteral("HIDApi.so");
    void* h = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return;  // no desk reader: not an error
    m_reader.handle = h;
    m_reader.openFirst = ::dlsym(h, "OpenFirstHIDDevice");
    m_reader.openNext = ::dlsym(h, "OpenNextHIDDevice");
    m_reader.close = ::dlsym(h, "CloseHIDDevice");
    m_reader.setFeature = ::dlsym(h, "SetFeature");
    m_reader.getFeature = ::dlsym(h, "GetFeature");
    m_reader.exists = ::dlsym(h, "HIDDeviceExist");
}

void CClientApp::releaseLibraries()
{
    if (m_reader.handle) {
        ::dlclose(m_reader.handle);
        m_reader = {};
        addTrace(QStringLiteral("release:reader-library"));
    }
    if (m_languageLoaded) {
        res::unloadLanguageLibrary();
        m_languageLoaded = false;
        addTrace(QStringLiteral("release:language-library"));
    }
}

void CClientApp::cleanUp()
{
    releaseLibraries();
    if (m_areaNodes) {
        m_areaNodes.reset();
        addTrace(QStringLiteral("release:area-table"));
    }
    m_env->setWaitCursor(false);
}

bool CClientApp::fail(const QString& step)
{
    addTrace(QStringLiteral("failed:") + step);
    return false;
}

bool CClientApp::InitInstance(const QStringList& commandLine)
{
    using platform::MessageBox;
    platform::setApplicationCaption(QStringLiteral("DorielClient"));
    addTrace(QStringLiteral("locale"));
    addTrace(QStringLiteral("framework"));

    if (!m_env->initNetworkLibraries()) {
        platform::AfxMessageBox(QStringLiteral("Unable to initialize network socket !"), platform::MB_ICONWARNING);
        return fail(QStringLiteral("network"));
    }
    addTrace(QStringLiteral("network"));

    if (m_env->raiseFirstCopy())
        return fail(QStringLiteral("second-copy"));
    addTrace(QStringLiteral("single-copy"));

    loadReaderLibrary();
    addTrace(QStringLiteral("reader-library"));

    // Step 9: the data folder must be set.
    const QString path = settings::kDataPath.get();
    if (path.isEmpty()) {
        platform::AfxMessageBox(res::str(10252));
        return fail(QStringLiteral("data-folder"));
    }
    // A value written by another system may use "\" and a drive letter; one without its
    // trailing separator is written back in our form.
    m_dataFolder = DataFolder::fromStored(path);
    // Shared with other accounts: no subfolder of it is reached through a link.
    platform::storefile::trustFolder(m_dataFolder);
    if (!path.endsWith(QLatin1Char('\\')) && !path.endsWith(QLatin1Char('/')))
        settings::kDataPath.set(m_dataFolder);
    addTrace(QStringLiteral("data-folder"));

    settings::kUserCardsFile.setIfEmpty(dataPath(DataFolder::defaultUserCards()));
    settings::kPopGraFolder.setIfEmpty(dataPath(DataFolder::defaultPopGra()));
    // The picture folder may be chosen outside the data folder: walked all the same.
    platform::storefile::trustChosenFolder(DataFolder::fromStored(settings::kPopGraFolder.get()));
    addTrace(QStringLiteral("file-defaults"));

    LoadLanguage();

    // The start-up waits a tenth of a second here, as it always has; the window comes later.
    m_env->pause(100);
    addTrace(QStringLiteral("wait:100"));
    QDir::setCurrent(m_dataFolder);
    m_env->setWaitCursor(true);
    addTrace(QStringLiteral("current-folder"));

    m_env->loadAppSettings(*this);
    for (const auto& s : m_subsystems)
        s->loadSettings(*this);
    addTrace(QStringLiteral("app-settings"));

    m_areaNodes.reset(new (std::nothrow) uint8_t[kAreaNodeTableSize]());
    if (!m_areaNodes) {
        MessageBox(memoryFailureText(), platform::applicationCaption());
        cleanUp();
        return fail(QStringLiteral("area-table"));
    }
    addTrace(QStringLiteral("area-table"));

    m_core->serverIp = settings::kServerIp.nonEmpty();
    settings::kServerIp.setIfEmpty(m_core->serverIp);
    m_core->serverPort = settings::kServerPort.nonEmpty();
    settings::kServerPort.setIfEmpty(m_core->serverPort);
    addTrace(QStringLiteral("server-address"));

    if (!m_env->linkInit(*this)) {
        MessageBox(linkFailureText() + serverAddressHint(m_core->serverIp, m_core->serverPort),
                   platform::applicationCaption());
        cleanUp();
        return fail(QStringLiteral("link"));
    }
    addTrace(QStringLiteral("link"));

    m_env->setWaitCursor(true);
    if (!m_env->openServer(*this)) {
        m_env->setWaitCursor(false);
        MessageBox(serverInfoFailureText() + serverAddressHint(m_core->serverIp, m_core->serverPort),
                   platform::applicationCaption());
        cleanUp();
        return fail(QStringLiteral("server-info"));
    }
    addTrace(QStringLiteral("server-info"));

    if (!InitDataFiles()) {
        m_env->setWaitCursor(false);
        MessageBox(dataFilesFailureText(), platform::applicationCaption());
        cleanUp();
        return fail(QStringLiteral("data-files"));
    }
    addTrace(QStringLiteral("data-files"));

    m_env->setWaitCursor(false);
    m_core->modes.SqlDatabaseMode = m_env->setupOdbcDataSource(*this);
    addTrace(m_core->modes.SqlDatabaseMode ? QStringLiteral("storage:sql") : QStringLiteral("storage:files"));
    if (m_core->modes.SqlDatabaseMode) {
        // Operator records go to the Eventlog table from now on.
        m_operators.setSqlSink([this](const EventRecord::Bytes& r, int index) {
            return InsertEventLog(*m_odbc, EventRecord::toMessage(r).data(), index, 22) == 1;
        });
        m_env->createDatabaseSchema(*this);
        addTrace(QStringLiteral("schema"));
    }

    for (const auto& s : m_subsystems)
        s->loadData(*this);
    m_showStatesLoaded = m_env->loadShowStates();
    addTrace(QStringLiteral("subsystem-data"));

    for (const auto& s : m_subsystems)
        s->registerTemplates(*this, m_templates);
    addTrace(QStringLiteral("templates"));

    if (!m_env->createMainFrame(*this)) {
        cleanUp();
        return fail(QStringLiteral("main-frame"));
    }
    addTrace(QStringLiteral("main-frame"));

    if (commandLine.size() > 0)
        m_core->commandLineName = commandLine.value(0);
    if (commandLine.size() > 1)
        m_core->commandLinePassword = commandLine.value(1);
    addTrace(QStringLiteral("command-line"));

    const QString pic = dataPath(DataFolder::defaultFloorPlan());
    // Something there that is no file of its own (a link, a pipe) is opened as a plan and
    // refused with its name; only a name that holds nothing is missing.
    if (!platform::storefile::exists(pic) && !platform::storefile::otherKind(pic)) {
        ShowSystemError(ENOENT, pic);
        addTrace(QStringLiteral("floor-plan:missing"));
    } else {
        m_env->openFloorPlan(pic);
        addTrace(QStringLiteral("floor-plan"));
    }

    if (m_operators.currentLevel() >= m_levels.cell(RequiredLevels::Message, 1)) {
        const QString day = todayEventFile();
        // Made empty when missing; a link planted in the day's place is neither followed nor opened.
        const int fd = platform::storefile::openRegular(day, O_RDWR | O_CREAT, 0644);
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        else
            platform::logLine("startup",
                              QStringLiteral("cannot open %1: %2").arg(day, platform::storefile::reasonText(err)));
        if (fd < 0 && platform::storefile::refused(err))  // the list would be empty without a word
            platform::storefile::tellNotOpened(day, err);
        m_core->requestedViewMode = 0;
        if (platform::storefile::exists(day)) {
            m_env->openEventFile(day);
            addTrace(QStringLiteral("event-file"));
        }
    }

    m_env->showMainFrame();
    addTrace(QStringLiteral("show"));
    for (const auto& s : m_subsystems)
        s->loadPopupTable(*this);
    addTrace(QStringLiteral("popup-table"));
    m_env->loadConfirmSettings(*this);
    addTrace(QStringLiteral("confirm-settings"));
    m_env->setWaitCursor(false);
    addTrace(QStringLiteral("ready"));
    m_started = true;
    return true;
}

int CClientApp::InitDataFiles()
{
    // A Backup or Restore stopped on its way (the program killed) is finished or undone before
    // any store is read, and the operator told which.
    const BackupRecovery recovered = DataBackup::finishInterrupted(m_dataFolder);
    if (recovered.outcome != BackupRecovery::Outcome::None)
        platform::MessageBox(recovered.text(), platform::applicationCaption(), platform::MB_ICONWARNING);
    m_core->modes.HugeDoorGroupMode = settings::kHugeDoorGroupMode.get();
    for (const auto& s : m_subsystems)
        s->initStores(*this);

    settings::kAccessFile.setIfEmpty(dataPath(DataFolder::defaultAccess()));
    const QString access = requiredLevelsPath();
    int err = 0;
    if (m_levels.load(access, &err) == RequiredLevels::LoadResult::OpenFailed) {
        if (platform::storefile::refused(err))  // the system's text would not say what is wrong
            platform::storefile::tellNotOpened(access, err);
        else
            ShowSystemError(err, access);
        return 0;
    }
    settings::kProject.setIfEmpty(settings::kProject.defaultText());
    settings::kServerFolder.setIfEmpty(m_core->serverFolder);

    platform::storefile::trustFolder(DataFolder::serverFolder());
    m_operators.SetEventFolder(DataFolder::serverFolder());
    m_operators.SetDataFolder(m_dataFolder);
    m_operators.setCurrent(0);
    m_operators.LoadLoginFile();
    if (m_operators.lastLoad() == OperatorTable::LoadResult::SetAside)
        platform::MessageBox(
            QStringLiteral("%1 could not be read and was kept as %2; the default operators were written.")
                .arg(m_operators.loginFilePath(), m_operators.setAsidePath()),
            platform::applicationCaption(), platform::MB_ICONWARNING);
    return 1;
}

void CClientApp::reloadStores()
{
    // In SQL mode the stores are the database's tables, which hold what the other stations
    // saved: bringing the stores to their current form would write them from the local files
    // (start-up does that before the mode is chosen, so only to files). Only what the program
    // holds is read again, from the tables.
    if (!m_core->modes.SqlDatabaseMode)
        for (const auto& s : m_subsystems)
            s->initStores(*this);
    int err = 0;
    m_levels.load(requiredLevelsPath(), &err);
    for (const auto& s : m_subsystems)
        s->loadData(*this);
    addTrace(QStringLiteral("stores-reloaded"));
}

int CClientApp::ExitInstance()
{
    for (const auto& s : m_subsystems)
        s->exitInstance(*this);
    if (m_operators.current() > 0) {
        m_operators.WriteOperatorRecord(OperatorTable::ActionLogout);
        addTrace(QStringLiteral("exit:logout-record"));
    }
    addTrace(QStringLiteral("exit:buffers"));
    if (m_areaNodes) {
        m_areaNodes.reset();
        addTrace(QStringLiteral("exit:area-table"));
    }
    // Show states are written back only when start-up read them, so a failed start
    // never replaces the stored ones with defaults.
    if (m_showStatesLoaded) {
        m_env->saveShowStates();
        addTrace(QStringLiteral("exit:show-states"));
    }
    // Always asked: after a start-up that stopped at the second or third library, the ones
    // that did come up are taken down too (each library tells whether it is up).
    m_env->uninitNetworkLibraries();
    addTrace(QStringLiteral("exit:network"));
    releaseLibraries();
    addTrace(QStringLiteral("exit"));
    return 0;
}
