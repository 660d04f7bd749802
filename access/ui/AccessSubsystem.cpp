#include "access/ui/AccessSubsystem.h"

#include "core/CClientApp.h"

void AccessSubsystem::provideServices(ServiceTable& services) { services.provide<AccessStore>(&m_store); }

void AccessSubsystem::initStores(CClientApp& app)
{
    m_store.bind(app);
    app.addTrace(QStringLiteral("access:stores"));
    m_store.InitDoorNameStore();
    m_store.InitAreaDoorGroupStore();
    m_store.InitDoorGroupSetStore();
    m_store.InitHolidayStore();
    m_store.InitDoorGroupNameStore();
    m_store.InitTimeZoneStore();
}

void AccessSubsystem::schema(CClientApp& app, SchemaFillers& f)
{
    m_store.bind(app);
    f.InitHolidayStore = [this] { m_store.InitHolidayStore(); };
    f.InitDoorGroupNameStore = [this] { m_store.InitDoorGroupNameStore(); };
    f.InitTimeZoneStore = [this] { m_store.InitTimeZoneStore(); };
    f.InitDoorNameStore = [this] { m_store.InitDoorNameStore(); };
    f.InitAreaDoorGroupStore = [this](OdbcSession&) { m_store.InitAreaDoorGroupStore(); };
    f.InitDoorGroupSetStore = [this](OdbcSession&) { m_store.InitDoorGroupSetStore(); };
}

void AccessSubsystem::loadData(CClientApp& app)
{
    m_store.bind(app);
    m_store.LoadAllDoorNames();
    app.addTrace(QStringLiteral("access:door-names"));
}

void AccessSubsystem::windows(std::vector<WindowEntry>&) {}
