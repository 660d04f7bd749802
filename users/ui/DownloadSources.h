#pragma once
// What every user download of the editor's tools needs from the application: the door-group
// mode, the capacity, the door groups' records and the users' own door sets (access rules,
// when that subsystem is present).
#include "users/UserDownload.h"

class CClientApp;

UserDownload::Sources userDownloadSources(CClientApp& app);
