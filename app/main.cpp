// DorielClient: the operator workstation. Optional arguments: operator name and password
// for the first log-in.
#include "ClientRunner.h"

#include "platform/gui/QtMessageService.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("DorielClient"));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::QtMessageService boxes;
    QStringList args = QApplication::arguments();
    args.removeFirst();
    ClientRunner runner;
    if (!runner.start(args))
        return 0;
    QObject::connect(&qapp, &QApplication::lastWindowClosed, &qapp, &QApplication::quit);
    const int rc = QApplication::exec();
    runner.finish();
    return rc;
}
