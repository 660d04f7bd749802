/*
 * Gives the month report its event lists and writes one workbook sheet from each. closeMonthLists
 * widens the user range by the lists already open, openMonthList opens a list for the user in
 * "CardStart", and addUserSheet hands that list to CMsgView::LoadDay, which copies the model's
 * titles and cells into the sheet. View mode 2 marks a month list throughout. Hidden lists share
 * one widget, which closeList leaves alone and finished() destroys.
 */
#include "monitor/ui/MonthReportLists.h"

#include "monitor/ui/CMsgFrame.h"
#include "monitor/ui/CMsgView.h"

#include "core/CClientApp.h"
#include "core/ui/CMainFrame.h"

#include "platform/MessageService.h"
#include "platform/XlsxWorkbook.h"

#include "res/Resources.h"

#include <QMdiArea>
#include <QMdiSubWindow>

bool CMsgView::LoadDay(int user, platform::XlsxWorkbook& book)
{
    if (m_doc->viewMode() != 2)
        return false;
    // The list was filled from "CardStart", which the report set to this user before the
    // list opened; the document's copy of that user's record names the sheet.
    UserDirectory::Record record = m_doc->firstUser;
    // The directory is asked only when the list was opened for another user; if it finds nothing,
    // the document's record stays.
    if (m_doc->query.CardStart != user && m_doc->env.users)
        if (auto r = m_doc->env.users->LoadUserRecord(user))
            record = *r;
    report::MonthSheet s;
    s.departmentTitle = res::str(10275);
    s.nameTitle = res::str(10244);
    s.name = report::recordName(record);
    s.employeeNo = report::recordEmployeeNo(record);
    const int department = report::firstDepartment(record);
    // A department number at or past kCount leaves the sheet's department blank.
    if (m_doc->env.departments && department < DepartmentDirectory::kCount)
        s.department = m_doc->env.departments->departmentName(1, department);
    for (int c = 0; c < m_model->columnCount(); ++c)
        s.titles << m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    s.rows = m_model->rowCount();
    // Cells are fetched from the model while the sheet is being written, so the sheet shows the
    // same text as the list.
    s.cell = [this](int r, int c) { return m_model->cellText(r, c); };
    if (report::writeMonthSheet(book, s))
        return true;
    platform::AfxMessageBox(QStringLiteral("%1-%2\n%3").arg(s.name, s.employeeNo, book.errorText()), platform::MB_OK);
    return false;
}

namespace {

CMsgView* viewOf(QObject* list)
{
    // The object may be the view itself or a window that contains it; null gives nullptr.
    if (auto* view = qobject_cast<CMsgView*>(list))
        return view;
    return list ? list->findChild<CMsgView*>() : nullptr;
}

}  // namespace

MonthReportLists::MonthReportLists(MakeHidden makeHidden) : m_makeHidden(std::move(makeHidden)) {}

void MonthReportLists::attach(CClientApp& app)
{
    // A maker given to the constructor is kept. The default one holds a reference to app, which
    // must therefore outlive its use.
    if (!m_makeHidden)
        m_makeHidden = [&app](const QString& serverFolder) -> QWidget* {
            return CMsgFrame::create(app, serverFolder, 2, false);
        };
}

// Defined here because the header only forward-declares QWidget, and unique_ptr needs the full
// type to delete it.
MonthReportLists::~MonthReportLists() = default;

void MonthReportLists::closeMonthLists(QWidget* frame, int& first, int& last)
{
    auto* main = qobject_cast<CMainFrame*>(frame);
    if (!main || !main->mdiArea())
        return;
    for (QMdiSubWindow* sub : main->mdiArea()->subWindowList()) {
        CMsgView* view = viewOf(sub);
        if (!view || view->document().viewMode() != 2)
            continue;
        // The range is read before the close, which may end the view. For example, 5 to 9 with an
        // open list of 3 to 6 becomes 3 to 9.
        first = std::min(first, view->document().query.CardStart);
        last = std::max(last, view->document().query.CardEnd);
        sub->close();
    }
}

QObject* MonthReportLists::openMonthList(QWidget* frame, const QString& serverFolder, bool shown)
{
    if (shown) {
        auto* main = qobject_cast<CMainFrame*>(frame);
        return main ? main->openEventWindow(serverFolder, 2) : nullptr;
    }
    // When the document refuses to open, the hidden widget is still kept for the next user.
    if (CMsgView* view = viewOf(m_hidden.get())) {
        // A new document of the list: opened for the user now in "CardStart", then loaded.
        if (!view->document().OnOpenDocument(serverFolder))
            return nullptr;
        view->InsertColumns();
        view->LoadDay();
        return m_hidden.get();
    }
    m_hidden.reset(m_makeHidden ? m_makeHidden(serverFolder) : nullptr);
    return m_hidden.get();
}

bool MonthReportLists::addUserSheet(QObject* list, int user, platform::XlsxWorkbook& book)
{
    CMsgView* view = viewOf(list);
    return view && view->LoadDay(user, book);
}

void MonthReportLists::closeList(QObject* list)
{
    // A window is closed, the shared hidden list is left for reuse, and any other list is deleted.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(list))
        sub->close();
    else if (list != m_hidden.get())
        delete list;
}

void MonthReportLists::finished() { m_hidden.reset(); }
