#pragma once
// The client's settings in the per-user store (sections Settings, Files, DorielServer): the
// values the application object keeps in memory, with their defaults (the attendance export's
// options are the attendance subsystem's own). Integer values take
// their default only when missing; the text values that have a default take it also when the
// stored text is empty. The loaders only read: nothing is written back.
#include <QString>

#include <array>
#include <cstdint>

// Confirm and hiding values of the live event window.
struct ConfirmSettings {
    int alarmConfirm = 0;
    int errorConfirm = 0;
    int nodeDetail = 0;
    int autoHiding = 0;
    int waitHiding = 30;        // seconds
    int hidingCountdown = 150;  // ticks of 200 ms: five per second of waitHiding
};

// Paths of section Files. Paths stored by another system may use "\" and a drive letter;
// they are read with "/" and without the drive.
struct FileSettings {
    QString path;  // the data folder, always ending with "/" (empty when unset)
    QString userCards, popGra, language, access, project, server;
    QString doorName, doorGroup, holiday, wrkName, timeZone, salary;
};

struct ServerAddress {
    QString ip;
    QString port;
};

class AppSettings {
public:
    ConfirmSettings confirm;

    // Reads the confirm and hiding values and sets the countdown; returns 1.
    int LoadConfirmSettings();

    // Section Files; empty UserCards, PopGra and Access values give their places in the data
    // folder, an empty Project "Default".
    static FileSettings LoadFileSettings();
    // Section DorielServer; empty or missing values give their defaults (settings::kServerIp, kServerPort).
    static ServerAddress LoadServerAddress();
};
