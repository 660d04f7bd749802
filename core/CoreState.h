#pragma once
// The application's state only the core writes: the modes it hands the subsystems, the view
// mode the last command asked for, the server's address and folders, the command-line log-in.
// Outside core/ only tests include this, to set a mode as start-up would.
#include "core/ClientModes.h"

#include <QString>

struct ClientCoreState {
    ClientModes modes;
    int requestedViewMode = 0;
    QString serverIp;
    QString serverPort;
    QString serverFolder;  // reported by the server
    QString clientFolder;
    int databaseUsed = 0;
    QString commandLineName;
    QString commandLinePassword;
};

class CClientApp;

ClientCoreState& coreState(CClientApp& app);
