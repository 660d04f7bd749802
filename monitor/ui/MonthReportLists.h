#pragma once
// The month report's lists in the main frame: the open month lists it widens its range by, the
// new list of each user (a window for the first ones, hidden after that) and the sheet each
// list writes.
#include "attendance/MonthReport.h"

class MonthReportLists : public report::MonthReportDocuments {
public:
    void closeMonthLists(QWidget* frame, int& first, int& last) override;
    QObject* openMonthList(QWidget* frame, const QString& serverFolder, bool shown) override;
    bool addUserSheet(QObject* list, int user, platform::XlsxWorkbook& book) override;
    void closeList(QObject* list) override;
};
