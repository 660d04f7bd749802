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

    // The site's files in the data folder, by their default names (their Files keys may name
    // others).
    static QString defaultUserCards() { return QStringLiteral("Default.usr"); }
    static QString defaultPopGra() { return QStringLiteral("PopGra/"); }
    static QString defaultAccess() { return QStringLiteral("Default.acc"); }
    static QString defaultSalary() { return QStringLiteral("Default.sly"); }
    static QString defaultFloorPlan() { return QStringLiteral("Default.pic"); }
    static QString loginFile() { return QStringLiteral("Login.dat"); }
    static QString defaultDutyNames() { return QStringLiteral("Default.wrkName"); }
    static QString defaultWeeklyDuty() { return QStringLiteral("Default.wrk"); }
    static QString defaultTimeZones() { return QStringLiteral("Default.zon"); }
    static QString defaultDoorGroups() { return QStringLiteral("Default.grp"); }
    static QString defaultHolidays() { return QStringLiteral("Default.hol"); }
    static QString defaultDoorNames() { return QStringLiteral("Default.dor"); }
    static QString defaultEmailAccount() { return QStringLiteral("Default.email"); }
    // Files of the data folder with fixed names.
    static QString userFontFile() { return QStringLiteral("UserFont.dat"); }
    static QString downloadLogFile() { return QStringLiteral("DownloadLog.txt"); }
    static QString insuranceRateFile() { return QStringLiteral("InsuRate.dat"); }
    static QString leaveSettingsFile() { return QStringLiteral("Leave.set"); }
    static QString specialHolidayFile() { return QStringLiteral("SpecialHoliday.hol"); }
    static QString guestStatusFile() { return QStringLiteral("GuestSta.dat"); }
    static QString guestListFile() { return QStringLiteral("Guest.txt"); }
    static QString guestReportFile() { return QStringLiteral("GuestReport.txt"); }
    static QString doorGroupNamesFile() { return QStringLiteral("Default.dgn"); }
    static QString downloadTargetsFile() { return QStringLiteral("Download.Map"); }
    static QString databaseAccountsFile() { return QStringLiteral("ODBC_Connection.dat"); }
    static QString userDoorReportFile() { return QStringLiteral("UserDoor.txt"); }
    // The pop-up table, in the pop-up graphics folder.
    static QString popupTableFile() { return QStringLiteral("PopGraphics.tbl"); }
    // Files of the data folder named by a date or a device.
    static QString dutyHolidayFile(int year) { return QString::asprintf("%04dDuty.wth", year); }
    static QString monthSalaryFile(int year, int month) { return QString::asprintf("%04d%02d.salary", year, month); }
    static QString doorCountFile(int year, int month, int day)
    {
        return QString::asprintf("%04d%02d%02dcnt.txt", year, month, day);
    }
    static QString ioNamesFile(int area, int controller)
    {
        return QString::asprintf("IO_%02d_%03d.dat", area, controller);
    }
    // A 160E controller's point names (area, node), and the input names of a node.
    static QString pointNamesFile(int area, int node) { return QString::asprintf("Ctl%02d_%04d.dat", area, node); }
    static QString inputNamesFile(int node) { return QString::asprintf("Ctl%04d.dat", node); }

    // The day's event file name "%04d%02d%02d.msg", and its duty file "%04d%02d%02d.dut" beside it.
    static QString dayFileName(int year, int month, int day);
    static QString dayDutyFileName(int year, int month, int day);
    // The server folder as stored in Files/Server, normalised (the folder's own form, so a
    // path built from it compares equal to one built at start-up).
    static QString serverFolder();
    // The event file of a day, and of today by the platform clock, in the server folder.
    static QString eventFile(int year, int month, int day);
    static QString todayEventFile();

private:
    QString m_folder;
};
