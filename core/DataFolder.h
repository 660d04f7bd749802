#pragma once
// Where the client's files lie, in one place: the data folder (Files/Path), the server folder
// with its daily event files "%04d%02d%02d.msg" (Files/Server), and how stored folder values
// are read. Values written by another system may use "\" and a drive letter; they name the
// same place as ours, read with "/" and without the drive.
#include <QString>

class DataFolder {
public:
    DataFolder() = default;
    // folder: a folder as stored or typed, with or without its trailing separator.
    explicit DataFolder(const QString& folder) : m_folder(fromStored(folder)) {}

    // The folder, ending with "/" (empty when unset).
    const QString& folder() const { return m_folder; }
    // A file of the folder.
    QString path(const QString& name) const { return join(m_folder, name); }

    // A stored path with "/" for "\" and without a drive letter.
    static QString normalizeStoredPath(const QString& stored);
    // A stored folder, normalised and ending with "/" (empty stays empty).
    static QString fromStored(const QString& stored);
    // Folder + name, accepting a folder with or without a trailing separator ("\" or "/").
    static QString join(const QString& folder, const QString& name);

    // The site's files in the data folder, by their default names.
    static QString defaultUserCards() { return QStringLiteral("Default.usr"); }
    static QString defaultPopGra() { return QStringLiteral("PopGra/"); }
    static QString defaultAccess() { return QStringLiteral("Default.acc"); }
    static QString defaultSalary() { return QStringLiteral("Default.sly"); }
    static QString defaultFloorPlan() { return QStringLiteral("Default.pic"); }
    static QString loginFile() { return QStringLiteral("Login.dat"); }
    static QString defaultDutyNames() { return QStringLiteral("Default.wrkName"); }
    // Files of the data folder with fixed names.
    static QString userFontFile() { return QStringLiteral("UserFont.dat"); }
    static QString downloadLogFile() { return QStringLiteral("DownloadLog.txt"); }
    static QString insuranceRateFile() { return QStringLiteral("InsuRate.dat"); }
    static QString leaveSettingsFile() { return QStringLiteral("Leave.set"); }
    static QString specialHolidayFile() { return QStringLiteral("SpecialHoliday.hol"); }
    static QString guestStatusFile() { return QStringLiteral("GuestSta.dat"); }

    // The day's event file name "%04d%02d%02d.msg".
    static QString dayFileName(int year, int month, int day);
    // The server folder as stored in Files/Server, normalised (the folder's own form, so a
    // path built from it compares equal to one built at start-up).
    static QString serverFolder();
    // The event file of a day, and of today by the platform clock, in the server folder.
    static QString eventFile(int year, int month, int day);
    static QString todayEventFile();

private:
    QString m_folder;
};
