#include "monitor/plan/ui/CClientView.h"

#include "core/CJsonClient.h"
#include "core/CommandTable.h"
#include "core/DataFolder.h"
#include "core/ui/PlanWindowProperty.h"
#include "core/ui/SearchDlgProgress.h"

#include "monitor/ui/PrintChooser.h"

#include "platform/Log.h"
#include "platform/MessageService.h"
#include "platform/gui/Choosers.h"

#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTimer>

#include <algorithm>

using namespace plan;

CClientView::CClientView(std::unique_ptr<CClientDoc> doc, SymbolContext ctx, QString popGraFolder, QWidget* parent)
    : QWidget(parent), m_doc(std::move(doc)), m_ctx(std::move(ctx)), m_popGra(std::move(popGraFolder))
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    m_timer.setInterval(kScanMs);
    connect(&m_timer, &QTimer::timeout, this, &CClientView::scanPass);
    m_silentNote = new QLabel(serverSilentText(), this);
    m_silentNote->setAutoFillBackground(true);
    m_silentNote->setStyleSheet(QStringLiteral("QLabel { background: #FFFF80; color: #C00000; padding: 2px; }"));
    m_silentNote->adjustSize();
    m_silentNote->move(2, 2);
    m_silentNote->hide();
    chooseDoorCommand = [this](const QPoint& global) -> uint32_t {
        QMenu menu(this);
        const std::pair<const char*, uint32_t> entries[] = {{"Off Door Relay", command::OffDoorRelay},
                                                            {"Pulse On", command::PulseOn},
                                                            {"Latch On", command::LatchOn},
                                                            {"ARMING", command::Arming},
                                                            {"DISARM", command::Disarm}};
        for (const auto& [text, id] : entries)
            menu.addAction(QString::fromLatin1(text))->setData(id);
        QAction* a = menu.exec(global);
        return a ? a->data().toUInt() : 0;
    };
}

CClientView::~CClientView()
{
    m_timer.stop();
    if (m_ctx.background)
        finishBackgroundPolls();
}

void CClientView::loadAllPictures()
{
    for (auto& s : m_doc->symbols())
        s->LoadPictures(m_popGra, m_ctx);
}

void CClientView::OnInitialUpdate()
{
    showTitle();
    m_blink = 0;
    loadAllPictures();
    m_timer.start();
    update();
}

std::optional<bool> CClientView::commandEnabled(uint32_t id)
{
    if (id == cmd::GraphicContents)
        return !mayEdit || mayEdit();
    // A plan without symbols has nothing to scan: the scan would stop at once, showing nothing.
    if (id == cmd::PopIOScan)
        return !timerArmed() && scanEnabled() && !m_doc->symbols().empty();
    if (id == cmd::Print || id == cmd::PrintDirect || id == cmd::PrintPreview || id == cmd::FileSave)
        return true;
    if (id == cmd::FileSaveAs)
        return m_doc->modified;
    // One answer would delete every symbol of the plan on show: never offered from its view.
    if (id == cmd::ClearAllIOs)
        return false;
    return std::nullopt;
}

bool CClientView::handleCommand(uint32_t id)
{
    switch (id) {
    case cmd::Print: OnFilePrint(false); return true;
    case cmd::PrintDirect: OnFilePrint(true); return true;
    case cmd::PrintPreview: OnFilePrintPreview(); return true;
    case cmd::FileSave: OnFileSave(); return true;
    case cmd::FileSaveAs: OnFileSaveAs(); return true;
    case cmd::ClearAllIOs: OnClearAllIOs(); return true;
    default: return false;
    }
}

bool CClientView::OnFilePrint(bool direct)
{
    QPrinter printer(QPrinter::HighResolution);
    if (!direct && !PrintChooser::current().choose(this, printer))
        return false;
    if (PrintTo(printer))
        return true;
    // Printing directly shows no dialog that would tell of a missing printer: say it here.
    reportCannotPrint(printer);
    return false;
}

void CClientView::OnFilePrintPreview()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog dlg(&printer, this);
    connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { PrintTo(*p); });
    dlg.exec();
}

bool CClientView::PrintTo(QPrinter& printer)
{
    QPainter p;
    if (!p.begin(&printer))
        return false;
    OnPrint(p, printer);
    p.end();
    return true;
}

void CClientView::OnPrint(QPainter& p, QPrinter& printer)
{
    const QRect screen = m_lastClient.isEmpty() ? rect() : m_lastClient;
    if (screen.isEmpty())
        return;
    // Screen pixels at their size on paper; a window larger than the page is shrunk to fit
    // rather than cut off.
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    double scale = printer.resolution() / dpi;
    scale =
        std::min({scale, page.width() / (screen.x() + screen.width()), page.height() / (screen.y() + screen.height())});
    p.save();
    p.scale(scale, scale);
    if (!m_doc->picture.isNull())
        p.drawImage(screen, m_doc->picture);
    // The window's font at its screen size, so that texts keep their place beside the picture.
    QFont f = font();
    f.setPixelSize(std::max(1, QFontInfo(font()).pixelSize()));
    p.setFont(f);
    // The plan as it is shown. A symbol picture shows the plan beneath it through its black,
    // which it reads back as pixels: the pictures are laid on a screen-sized copy of the plan
    // and each symbol's rectangle of that copy goes to paper. Then the state texts.
    QImage canvas(screen.size(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter c(&canvas);
        c.translate(-screen.topLeft());
        if (!m_doc->picture.isNull())
            c.drawImage(screen, m_doc->picture);
        for (auto& s : m_doc->symbols()) {
            if (s->reloadPictures)
                s->LoadPictures(m_popGra, m_ctx);
            s->Draw(c);
        }
    }
    for (auto& s : m_doc->symbols()) {
        const QRect r = s->GetSymbolRect().intersected(screen);
        if (!r.isEmpty())
            p.drawImage(r, canvas, r.translated(-screen.topLeft()));
    }
    for (auto& s : m_doc->symbols())
        s->DrawState(p);
    // The labels at their screen size: the page is already scaled from screen pixels.
    for (auto& s : m_doc->symbols())
        s->DrawLabel(p, dpi / 72.0);
    p.restore();
}

void CClientView::OnPopIOScan()
{
    if (m_scanEnabled)
        m_timer.start();
}

void CClientView::OnClearAllIOs()
{
    if (platform::AfxMessageBox(QStringLiteral("Clear All I/Os ?"), platform::MB_YESNO | platform::MB_ICONQUESTION) !=
        platform::IDYES)
        return;
    m_doc->OnClearAllIOs();
    update();
}

bool CClientView::saveTo(const QString& path)
{
    if (!m_doc->OnSaveDocument(path)) {
        // The plan stays changed; the operator learns that it is not on disk.
        platform::AfxMessageBox(QStringLiteral("Cannot save the floor plan %1 !").arg(QDir::toNativeSeparators(path)),
                                platform::MB_OK | platform::MB_ICONWARNING);
        return false;
    }
    showTitle();
    return true;
}

bool CClientView::OnFileSave()
{
    if (m_doc->path().isEmpty())
        return OnFileSaveAs();
    return saveTo(m_doc->path());
}

bool CClientView::OnFileSaveAs()
{
    const QString start =
        m_doc->path().isEmpty() ? DataFolder::join(m_doc->dataFolder(), QStringLiteral("*.pic")) : m_doc->path();
    std::optional<QString> chosen = platform::ChooserService::current().saveFile(
        this, QString(), start, QStringLiteral("Floor plane layout (*.pic)"));
    if (!chosen)
        return false;
    QString path = *chosen;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pic");
    return saveTo(path);
}

bool CClientView::SaveModified()
{
    if (!m_doc->modified)
        return true;
    const QString name = m_doc->path().isEmpty() ? windowTitle() : QFileInfo(m_doc->path()).fileName();
    switch (platform::AfxMessageBox(QStringLiteral("Save changes to %1?").arg(name),
                                    platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION)) {
    case platform::IDYES: return OnFileSave();
    case platform::IDNO: return true;
    default: return false;
    }
}

void CClientView::closeEvent(QCloseEvent* e)
{
    if (!SaveModified()) {
        e->ignore();
        return;
    }
    m_timer.stop();
    QWidget::closeEvent(e);
}

void CClientView::showTitle()
{
    const QString file = m_doc->path();
    setWindowTitle(file.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(file).fileName());
    // The frame finds the plan of a window by this name.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
            sub->setProperty(kFloorPlanPathProperty, file);
            break;
        }
}

void CClientView::OnGraphicContents()
{
    m_scanEnabled = false;
    m_operating = false;
    m_timer.stop();
    for (auto& s : m_doc->symbols())
        s->FreePictures();
    const QString before = m_doc->background;
    if (runEditor)
        runEditor(*m_doc);
    // The editor marks the plan changed with each change it makes; a new picture is a change
    // too. Left without a change (Exit, Escape), the plan is as it was: nothing to save.
    if (m_doc->background != before) {
        m_doc->LoadBackground();
        m_doc->modified = true;
    }
    loadAllPictures();
    m_blink = 0;
    m_scanEnabled = true;
    // Scanning starts again by itself: without it the doors would not answer a click (the view
    // stays in editing mode) until the operator found "POPIO Scan".
    m_timer.start();
    update();
}

void CClientView::scanPass()
{
    if (!m_scanEnabled || !hasFocus())
        return;  // the timer stays armed
    m_timer.stop();
    auto& list = m_doc->symbols();
    if (list.empty()) {
        m_busy = false;
        return;
    }
    m_operating = true;
    m_busy = true;
    if (m_blink >= int(list.size()))
        m_blink = 0;
    for (auto& s : list)
        s->PollState(m_ctx);
    m_silentNote->setVisible(pollBackoff().silent());
    ++m_blink;
    update();
    m_busy = false;
    m_timer.start();
}

void CClientView::layoutAll(QPainter& p)
{
    const QFontMetrics fm(font());
    m_lastClient = rect();
    m_sx = m_sy = 1.0f;
    // No picture, or one of no size: scale 1, so a drop never divides by zero.
    if (!m_doc->picture.isNull() && m_doc->picture.width() > 0 && m_doc->picture.height() > 0) {
        p.drawImage(rect(), m_doc->picture);
        m_sx = float(width()) / float(m_doc->picture.width());
        m_sy = float(height()) / float(m_doc->picture.height());
    }
    for (auto& s : m_doc->symbols())
        s->Layout(0, m_sx, m_sy, fm.maxWidth() / 2 > 0 ? fm.maxWidth() / 2 : 1,
                  fm.height() / 2 > 0 ? fm.height() / 2 : 1);
}

QImage CClientView::render()
{
    if (m_back.size() != size())
        m_back = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    m_back.fill(Qt::white);
    QPainter p(&m_back);
    layoutAll(p);
    for (auto& s : m_doc->symbols()) {
        if (s->reloadPictures)
            s->LoadPictures(m_popGra, m_ctx);
        s->Draw(p);
    }
    for (auto& s : m_doc->symbols())
        if (s.get() != m_doc->dragged)
            s->DrawLabel(p);
    p.end();
    return m_back;
}

void CClientView::paintEvent(QPaintEvent*)
{
    const QImage img = render();
    QPainter p(this);
    p.drawImage(0, 0, img);
}

void CClientView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    update();
}

void CClientView::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    update();
}

void CClientView::mousePressEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    if (e->button() == Qt::RightButton) {
        if (!m_operating)
            return;
        std::vector<std::pair<CPopIORec*, uint32_t>> commands;
        for (auto& s : m_doc->symbols()) {
            if (!s->GetSymbolRect().contains(pt))
                continue;
            switch (s->rec.kind) {
            case DigitalIo:
            case Mailbox:
            case Elevator: commands.emplace_back(s.get(), command::PulseOn); break;
            case Reader:
                if (const uint32_t id = chooseDoorCommand ? chooseDoorCommand(mapToGlobal(pt)) : 0)
                    commands.emplace_back(s.get(), id);
                break;
            default: break;
            }
        }
        QPointer<CClientView> self(this);
        for (auto [s, id] : commands)
            if (!self || !holds(s) || !sendCommand(*s, id))
                break;
        if (self)
            update();
        return;
    }
    if (e->button() != Qt::LeftButton || m_operating)
        return;
    m_doc->dragged = nullptr;
    // Of overlapping symbols the last in the list (drawn on top) is taken.
    for (auto& s : m_doc->symbols())
        if (s->GetSymbolRect().contains(pt)) {
            s->selected = true;
            m_doc->dragged = s.get();
        }
    if (m_doc->dragged) {
        m_dragStart = pt;
        setCursor(Qt::SizeAllCursor);
    }
}

void CClientView::mouseMoveEvent(QMouseEvent* e)
{
    if (m_operating || !m_doc->dragged)
        return;
    m_doc->dragged->dragOffset = e->position().toPoint() - m_dragStart;
    update();
}

void CClientView::mouseReleaseEvent(QMouseEvent* e)
{
    if (m_operating || !m_doc->dragged || e->button() != Qt::LeftButton)
        return;
    CPopIORec& s = *m_doc->dragged;
    const QPoint off = e->position().toPoint() - m_dragStart;
    const int dx = int(off.x() / m_sx), dy = int(off.y() / m_sy);
    // Moved positions stay on the plan (0 to 2800) instead of wrapping around.
    auto move = [](uint16_t& v, int d) { v = uint16_t(std::clamp(int(v) + d, 0, int(kMaxPosition))); };
    move(s.rec.x, dx);
    move(s.rec.y, dy);
    move(s.rec.labelX, dx);
    move(s.rec.labelY, dy);
    move(s.rec.thirdX, dx);
    move(s.rec.thirdY, dy);
    s.selected = false;
    s.dragOffset = QPoint();
    m_doc->dragged = nullptr;
    m_doc->modified = true;
    unsetCursor();
    update();
}

void CClientView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!m_operating || e->button() != Qt::LeftButton)
        return;
    const QPoint pt = e->position().toPoint();
    std::vector<CPopIORec*> hit;
    for (auto& s : m_doc->symbols())
        if (s->GetSymbolRect().contains(pt))
            hit.push_back(s.get());
    QPointer<CClientView> self(this);
    for (CPopIORec* s : hit)
        if (!self || !holds(s) || !sendCommand(*s, command::PulseOn))
            break;
    if (self)
        update();
}

bool CClientView::holds(const CPopIORec* s) const
{
    const auto& list = m_doc->symbols();
    return std::any_of(list.begin(), list.end(), [s](const auto& p) { return p.get() == s; });
}

bool CClientView::sendCommand(CPopIORec& s, uint32_t id)
{
    if (s.rec.kind == Interphone || !m_ctx.link) {
        s.SendCommand(m_ctx, true, id);
        return true;
    }
    // The worker has copies: the symbol, and a context whose tunes and notices are kept for
    // this thread to give once the command has ended.
    struct Sound {
        uint32_t freq, ms;  // freq 0: a pause
    };
    std::vector<Sound> sounds;
    QStringList notices;
    SymbolContext c = m_ctx;
    c.beep = [&sounds](uint32_t freq, uint32_t ms) { sounds.push_back({freq, ms}); };
    c.pause = [&sounds](uint32_t ms) { sounds.push_back({0, ms}); };
    c.notice = [&notices](const QString& t) { notices << t; };
    const SymbolRecord rec = s.rec;
    SymbolRuntime rt = s.rt;
    const QString where = QString::asprintf("%02d:%03d", rec.area, rec.node);

    CJsonClient::Errand errand;
    SearchDlgProgress wait;
    QPointer<CClientView> self(this);
    wait.runWork(
        QStringLiteral("Sending the command to %1 ...").arg(where),
        [&] {
            CJsonClient::Errand::Scope scope(*c.link, errand);
            if (c.background)
                breakOffBackgroundPoll([&errand] { return errand.cancelled(); });
            plan::SendCommand(rec, rt, c, true, id);
        },
        [&errand] { errand.cancel(); });
    if (!self)
        return false;
    if (holds(&s))
        s.rt = rt;
    if (wait.cancelled()) {
        platform::logLine("plans", QStringLiteral("the command to %1 was cancelled").arg(where));
        return false;
    }
    for (const QString& t : notices)
        if (m_ctx.notice)
            m_ctx.notice(t);
    for (const Sound& t : sounds) {
        if (t.freq && m_ctx.beep) {
            m_ctx.beep(t.freq, t.ms);
        } else if (!t.freq && m_ctx.pause) {
            m_ctx.pause(t.ms);
        } else if (!t.freq) {
            // The pause of the error tune, with the windows still painting.
            QEventLoop pause;
            QTimer::singleShot(int(t.ms), &pause, &QEventLoop::quit);
            pause.exec(QEventLoop::ExcludeUserInputEvents);
        }
    }
    return !self.isNull();
}
