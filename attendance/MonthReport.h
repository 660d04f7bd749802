#pragma once
// The month report: one workbook with a sheet per user of a range. The command owns the range
// (widened by the month lists already open), the department filter, the order of the lists it
// opens and the workbook's life; each user's list fills itself and writes its own sheet.
#include "core/contracts/UserServices.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QObject;
class QWidget;

namespace platform {
class XlsxWorkbook;
}

namespace report {

// The fields of a user record the report reads.
QString recordText(const UserDirectory::Record& r, size_t offset, size_t chars);
QString recordName(const UserDirectory::Record& r);
QString recordEmployeeNo(const UserDirectory::Record& r);
// Ten-bit department numbers: the department byte with two high bits from the gender byte.
int firstDepartment(const UserDirectory::Record& r);
int secondDepartment(const UserDirectory::Record& r);

// Which users the report keeps: a name that is not empty and does not begin with "null" (in
// that case), and the departments the settings select.
struct MonthReportFilter {
    bool byFirst = false, bySecond = false;
    int first = 0, second = 0;
    static MonthReportFilter fromSettings();
    bool keeps(const UserDirectory::Record& r) const;
};

// "MonRep%02d%02d%02d_%05d_%05d.xlsx" over the year modulo 100.
QString monthReportFileName(int year, int month, int day, int firstUser, int lastUser);

// One user's sheet: row 0 the titles ("Department", "Name", then the list's own), row 1 the
// department and "name[employee number]", list row r in sheet row r + 1 from column 2 on
// (column 0 always, the others when not empty). False when the sheet can't be added.
struct MonthSheet {
    static constexpr int kMaxTitles = 40;
    QString departmentTitle, nameTitle;
    QString name, employeeNo, department;
    QStringList titles;
    int rows = 0;
    std::function<QString(int row, int column)> cell;
};
bool writeMonthSheet(platform::XlsxWorkbook& book, const MonthSheet& sheet, QString* sheetName = nullptr);

// The month lists the report works with: the event list's documents in the frame. Offered by
// the event list through the services; a document is an opaque object of the frame.
class MonthReportDocuments {
public:
    virtual ~MonthReportDocuments() = default;
    // Each open month list widens [first, last] by its own users and is closed.
    virtual void closeMonthLists(QWidget* frame, int& first, int& last) = 0;
    // A new month list over the server folder for the user in "CardStart", shown as a window
    // of the frame or kept hidden; null when it refuses to open.
    virtual QObject* openMonthList(QWidget* frame, const QString& serverFolder, bool shown) = 0;
    // The list's rows as the user's sheet; false when the sheet was refused (the list says so).
    virtual bool addUserSheet(QObject* list, int user, platform::XlsxWorkbook& book) = 0;
    virtual void closeList(QObject* list) = 0;
    // The walk is over: nothing of it is kept but the shown lists.
    virtual void finished() {}
};

struct MonthReportRun {
    UserDirectory* users = nullptr;
    MonthReportDocuments* documents = nullptr;
    QWidget* frame = nullptr;
    QString serverFolder, dataFolder;
    // The save-as question over the default name in the data folder: the path, or empty.
    std::function<QString(const QString& defaultPath)> askPath;
    // A failure the operator is told of.
    std::function<void(const QString& text)> tell;
};

struct MonthReportResult {
    int first = 0, last = 0;
    QString path;             // empty when the operator cancelled
    int exported = 0;         // users with a sheet
    std::vector<int> unread;  // users whose record could not be read (no sheet)
    bool saved = false;       // the workbook is in place at path
};

// The command: how many lists it keeps shown.
inline constexpr int kMonthListsShown = 10;
MonthReportResult runMonthReport(const MonthReportRun& run);

}  // namespace report
