// DorielClient: the operator workstation. Optional arguments: operator name and password
// for the first log-in.
#include "app/Subsystems.h"
#include "core/ui/ClientRunner.h"

#include "platform/MessageService.h"
#include "platform/Registry.h"
#include "platform/gui/QtMessageService.h"
#include "res/Resources.h"

#include <QApplication>

namespace {
constexpr uint32_t kSettingsUnreadable = 0xDE00;
}

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("DorielClient"));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::QtMessageService boxes;
    // A settings file that could not be read was kept aside; the operator must know the
    // settings now start from their defaults.
    if (const QString error = platform::Registry::instance().loadError(); !error.isEmpty())
        platform::AfxMessageBox(res::str(kSettingsUnreadable) + QStringLiteral("\n\n") + error,
                                platform::MB_OK | platform::MB_ICONWARNING);
    QStringList args = QApplication::arguments();
    args.removeFirst();
    ClientRunner runner(app::subsystems());
    if (!runner.start(args))
        return 0;
    QObject::connect(&qapp, &QApplication::lastWindowClosed, &qapp, &QApplication::quit);
    const int rc = QApplication::exec();
    runner.finish();
    return rc;
}
