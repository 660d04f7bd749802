// Printing of the list: pages of rows in the shared list font under the page frame (titles,
// print time, the document's title, the column headers, dotted lines, the page number). The
// drawing works in 0.01 inch units with y up, the top band's origin 200 device pixels below
// the top of the printable area.
#include "monitor/ui/CMsgView.h"

#include "monitor/PrintLayout.h"
#include "monitor/ui/PrintChooser.h"

#include "core/DataFolder.h"
#include "core/SettingsKeys.h"

#include "platform/Clock.h"
#include "platform/gui/LogFont.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>

namespace {

constexpr int kMaxPrintedColumns = 40;
constexpr double kOriginPixels = 200;
// 200 pixels at 600 dpi leave a third of an inch for the titles above the header band.
constexpr int kResolution = 600;
const QColor kGrey(120, 120, 120);

// Resets a flag when the job ends, whichever way it ends.
struct FlagGuard {
    bool& flag;
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    // Leaves the flag false whatever it was before, so guards on the same flag must not be nested.
    ~FlagGuard() { flag = false; }
};

}  // namespace

// Numbers the output files of the reports that follow: "report.pdf" with 2 gives "report-2.pdf".
// Only the last suffix is split off, so "a.b.pdf" gives "a.b-2.pdf".
QString CMsgView::directOutputName(const QString& first, int n)
{
    const QFileInfo fi(first);
    const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    return DataFolder::join(fi.path(), fi.completeBaseName() + QString::asprintf("-%d", n) + suffix);
}

// Fixes the row count that PrintTo pages by, so it has to run before each job. False means an
// empty list or a cancelled choice, and only the latter sets m_printCancelled.
bool CMsgView::OnPreparePrinting(QPrinter& printer)
{
    m_printedRows = m_model->rowCount();
    if (m_printedRows == 0)
        return false;
    if (m_printDirectly)
        return true;
    if (!PrintChooser::current().choose(this, printer)) {
        m_printCancelled = true;
        return false;
    }
    return true;
}

void CMsgView::OnFilePrint()
{
    const int mode = m_doc->viewMode();
    m_printCancelled = false;
    QPrinter printer(QPrinter::HighResolution);
    printer.setResolution(kResolution);
    if (!OnPreparePrinting(printer))
        return;
    PrintTo(printer);
    if (mode != 2 || m_printCancelled || !m_env.host)
        return;
    // Every other open month report follows on the same printer without a dialog.
    int n = 1;
    // The count starts at 1 for this view's own job, so the first report that follows gets "-2".
    // The number rises before the row check, so an empty report uses one up too.
    for (CMsgView* v : m_env.host->listViews()) {
        if (v == this || v->document().viewMode() != 2)
            continue;
        // Makes the other view's OnPreparePrinting skip the chooser, for this pass of the loop
        // only.
        FlagGuard direct(v->m_printDirectly);
        QPrinter next(QPrinter::HighResolution);
        // A QPrinter cannot be copied, so the chosen settings are carried over one by one.
        next.setPrinterName(printer.printerName());
        next.setOutputFormat(printer.outputFormat());
        if (!printer.outputFileName().isEmpty())
            next.setOutputFileName(directOutputName(printer.outputFileName(), ++n));
        next.setPageLayout(printer.pageLayout());
        next.setFullPage(printer.fullPage());
        next.setResolution(printer.resolution());
        if (v->OnPreparePrinting(next))
            v->PrintTo(next);
    }
}

void CMsgView::OnFilePrintPreview()
{
    // The count is taken here because OnPreparePrinting would bring up the chooser before the
    // preview.
    m_printedRows = m_model->rowCount();
    if (m_printedRows == 0)
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setResolution(kResolution);
    QPrintPreviewDialog dlg(&printer, this);
    if (auto* w = dlg.findChild<QPrintPreviewWidget*>())
        w->setViewMode(QPrintPreviewWidget::FacingPagesView);
    // The preview asks for its pages again whenever its layout changes. That works because PrintTo
    // derives every metric anew from the printer it is given.
    connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { PrintTo(*p); });
    dlg.exec();
}

// Draws all pages and returns their number, or 0 when the painter cannot start on the printer.
int CMsgView::PrintTo(QPrinter& printer)
{
    QPainter p;
    if (!p.begin(&printer))
        return 0;
    // Page metrics: the printable area in 0.01 inch, 50 units in from the left, top and bottom.
    m_unit = printer.resolution() / 100.0;
    m_originY = kOriginPixels;
    // Row 0 stands for all rows. Should it have no height, the default height serves, and the
    // minimum of 1 keeps the paging from working with zero.
    m_printRowHeight = std::max(1, rowHeight(0) > 0 ? rowHeight(0) : verticalHeader()->defaultSectionSize());
    const QRect area = printer.pageLayout().paintRectPixels(printer.resolution());
    const int width = int(area.width() / m_unit), height = int(area.height() / m_unit);
    const int left = 50, top = -50, bottom = -height + 50;
    // Negative, because y runs upwards: an area 1100 units high gives -1050 - (-50) = -1000.
    // DrawPageFrame relies on this sign for the bottom line.
    m_pageHeight = bottom - top;
    m_pageWidth = width - left + 50;
    m_rowsPerPage = printlayout::rowsPerPage(m_pageHeight, m_printRowHeight);
    m_pageCount = printlayout::pageCount(m_printedRows, m_rowsPerPage);

    // The list font's height in screen pixels taken as 0.01 inch units.
    const platform::LogFont lf = platform::toLogFont(font());
    QFont f = platform::toQFont(lf);
    const int fontHeight = lf.height ? std::abs(lf.height) : std::max(1, QFontMetrics(font()).height());
    f.setPixelSize(std::max(1, int(fontHeight * m_unit)));
    for (m_currentPage = 1; m_currentPage <= m_pageCount; ++m_currentPage) {
        if (m_currentPage > 1)
            printer.newPage();
        p.setFont(f);
        // Must come before the cells: it sets the column count, widths and scale that the loop
        // below uses.
        DrawPageFrame(p, m_printRowHeight + 2);
        // The cells in the font scaled with their columns.
        QFont cells = f;
        cells.setPixelSize(std::max(1, int(f.pixelSize() * m_printScale)));
        p.setFont(cells);
        QPen dotted(kGrey, 1, Qt::DotLine);
        auto at = [this](double x, double y) { return QPointF(x * m_unit, m_originY - y * m_unit); };
        // With 40 rows to a page, page 3 starts at row 80.
        const int firstRow = (m_currentPage - 1) * m_rowsPerPage;
        // The column headers take the band from one row height below the origin, so the first row
        // starts at two.
        int y = -2 * m_printRowHeight;
        for (int r = firstRow; r < firstRow + m_rowsPerPage && r < m_printedRows; ++r) {
            int x = 50;
            p.setPen(Qt::black);
            for (int c = 0; c < m_printedColumns; ++c) {
                QString text = m_model->cellText(r, c);
                if (!text.isEmpty()) {
                    // Rows with bit 0x20 in their state get a star before the first cell, unless
                    // that cell is empty.
                    if (c == 0 && (m_model->state(r) & 0x20))
                        text.prepend(QLatin1Char('*'));
                    // The box is far wider than any page, so long text is neither wrapped nor cut
                    // at its column but runs on to the right.
                    p.drawText(QRectF(at(x, y), QSizeF(1e6, m_printRowHeight * m_unit)), Qt::AlignLeft | Qt::AlignTop,
                               text);
                }
                x += m_printWidths[size_t(c)];
            }
            y -= m_printRowHeight;
            p.setPen(dotted);
            p.drawLine(at(50, y + 1), at(m_pageWidth, y + 1));
        }
    }
    p.end();
    return m_pageCount;
}

void CMsgView::DrawPageFrame(QPainter& p, int bandTop)
{
    using namespace settings;
    m_printedColumns = 0;
    const QPen savedPen = p.pen();
    const QFont savedFont = p.font();
    auto at = [this](double x, double y) { return QPointF(x * m_unit, m_originY - y * m_unit); };
    // Widths come back in 0.01 inch units, but lineHeight below gives device pixels and must be
    // divided by m_unit before it is used in a y position.
    auto textWidth = [&](const QString& t) { return p.fontMetrics().horizontalAdvance(t) / m_unit; };
    auto lineHeight = [&] { return p.fontMetrics().height(); };
    auto draw = [&](double x, double y, const QString& t) {
        p.drawText(QRectF(at(x, y), QSizeF(1e6, lineHeight())), Qt::AlignLeft | Qt::AlignTop, t);
    };
    p.setPen(Qt::black);
    const QString title1 = kTitleLine1.get(), title2 = kTitleLine2.get();
    if (kCheckLine1.get() && !title1.isEmpty()) {
        QFont big = savedFont;
        big.setPixelSize(std::max(1, int(savedFont.pixelSize() * 1.3)));
        const int weight = big.weight();
        // A weight of 400 becomes 600, while 700 and above stays as it is.
        if (weight < 700)
            big.setWeight(QFont::Weight(std::min(1000, weight + 200)));
        big.setLetterSpacing(QFont::AbsoluteSpacing, 5 * m_unit);
        p.setFont(big);
        draw((m_pageWidth - textWidth(title1)) / 2, bandTop - 6, title1);
        p.setFont(savedFont);
    }
    if (kCheckTime.get()) {
        const QString when = printlayout::dateTimeText(platform::Clock::current().now(), kYymmdd.get(), kHhmm.get(),
                                                       kGregorian.get() != 0);
        draw(m_pageWidth - textWidth(when), bandTop - 6, when);
    }
    if (kCheckLine2.get() && !title2.isEmpty())
        draw(m_pageWidth - textWidth(title2), bandTop - 4 - m_printRowHeight, title2);
    p.setPen(QColor(255, 0, 0));
    draw(50, 2, m_doc->title());

    // Column headers at the list's widths, at most 40 columns; when they are wider than the
    // page together, every column and its text are scaled down so that the last one still fits.
    p.setPen(QColor(0, 0, 255));
    const int headerY = -m_printRowHeight;
    m_printWidths.clear();
    double total = 0;
    for (int c = 0; c < m_model->columnCount() && c < kMaxPrintedColumns; ++c)
        total += columnWidth(c);
    // Only shrinks: 1500 units of columns on a page 800 wide have 750 to use and get 0.5, while
    // narrower lists keep 1.0.
    m_printScale = total > 0 ? std::min(1.0, (m_pageWidth - 50) / total) : 1.0;
    QFont headerFont = savedFont;
    headerFont.setPixelSize(std::max(1, int(savedFont.pixelSize() * m_printScale)));
    p.setFont(headerFont);
    double x = 50;
    for (int c = 0; c < m_model->columnCount() && c < kMaxPrintedColumns; ++c) {
        draw(x, headerY, m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        const double w = columnWidth(c) * m_printScale;
        m_printWidths.push_back(int(w));
        x += w;
        ++m_printedColumns;
    }
    p.setFont(savedFont);
    QPen dotted(kGrey, 1, Qt::DotLine);
    p.setPen(dotted);
    // With rows 20 high the header text starts at -20, this line lies at -39 and the upper one at
    // -17, so the two enclose the headers.
    const int line = headerY - m_printRowHeight + 1;
    p.drawLine(at(50, line), at(m_pageWidth, line));
    p.drawLine(at(50, line + bandTop), at(m_pageWidth, line + bandTop));
    // Adds back the top margin that m_pageHeight left out: -1000 becomes -1050.
    const int bottom = m_pageHeight - 50;
    p.drawLine(at(50, bottom), at(m_pageWidth, bottom));
    p.setPen(kGrey);
    const QString page = QString::asprintf("%02d / %02d", m_currentPage, m_pageCount);
    // Text is drawn downwards from its top, so it starts its own height plus 3 units above the
    // bottom line.
    draw(m_pageWidth - textWidth(page), bottom + 3 + lineHeight() / m_unit, page);
    p.setPen(savedPen);
    p.setFont(savedFont);
}
