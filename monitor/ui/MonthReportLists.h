#pragma once
// The month report's lists in the main frame: the open month lists it widens its range by, the
// new list of each user (a window for the first ones, hidden after that) and the sheet each
// list writes.
#include "attendance/MonthReport.h"

#include <QString>

#include <functional>
#include <memory>

class CClientApp;
class QWidget;

class MonthReportLists : public report::MonthReportDocuments {
public:
    // Makes a list that is never shown over the server folder for the user in "CardStart"
    // (null when its document refuses to open); by default the event list's own.
    using MakeHidden = std::function<QWidget*(const QString& serverFolder)>;
    explicit MonthReportLists(MakeHidden makeHidden = {});
    ~MonthReportLists() override;
    // The application whose event lists the default maker opens.
    void attach(CClientApp& app);

    void closeMonthLists(QWidget* frame, int& first, int& last) override;
    QObject* openMonthList(QWidget* frame, const QString& serverFolder, bool shown) override;
    bool addUserSheet(QObject* list, int user, platform::XlsxWorkbook& book) override;
    void closeList(QObject* list) override;
    void finished() override;

private:
    MakeHidden m_makeHidden;
    // The lists past the shown ones are one list opened again for each user: its document is
    // opened anew and its rows loaded, without a widget made and destroyed per user.
    std::unique_ptr<QWidget> m_hidden;
};
