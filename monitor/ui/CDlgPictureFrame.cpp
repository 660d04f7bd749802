/*
 * Shows the cameras' live picture in a big label and snapshots or stored pictures in a small one.
 * CameraCapture does the capturing and reports by queued signals to onLive and onSnapshot; its
 * flags videoMode and liveShown, set by the size and pause buttons, decide whether live pictures
 * are shown and snapshots taken. A snapshot's file name is built from its time and sequence
 * number, so whoever wants the file later must pass the same values again. Each way of closing
 * goes through OnClose, which stops the capture before it tells the main frame or hides the
 * window.
 */
#include "monitor/ui/CDlgPictureFrame.h"

#include "core/SettingsKeys.h"
#include "core/ui/CMainFrame.h"

#include "platform/Clock.h"
#include "platform/MessageService.h"
#include "platform/Sound.h"
#include "platform/StoreFile.h"
#include "platform/gui/Choosers.h"
#include "platform/gui/StorePicture.h"

#include "res/Resources.h"
#include "widgets/COXBitmapButton.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>

namespace {

constexpr QSize kSmall(192, 144);
constexpr QSize kBig(480, 360);

QLabel* picture(QWidget* parent, int id, QSize size)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::number(id));
    l->setFixedSize(size);
    l->setFrameShape(QFrame::Box);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QImage blank(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::black);
    return img;
}

// Replaces target with the snapshot's bytes (written beside the target and renamed in, so it
// works across file systems); the target stays as it was when that fails.
bool moveOver(const QString& source, const QString& target)
{
    // An unreadable file and an empty one both end as empty bytes, and the test below then returns
    // before replace is called.
    const QByteArray bytes =
        platform::storefile::readAll(source, platform::storefile::kPictureLimit).value_or(QByteArray());
    if (bytes.isEmpty() || !platform::storefile::replace(target, bytes))
        return false;
    // The snapshot goes last, so a failed write leaves it in its folder.
    platform::storefile::remove(source);
    return true;
}

}  // namespace

// 5 March 2024, 07:08:09 with number 3 gives 20240305_070809(03).jpg. The callers pass only the
// low four bits of the sequence number.
QString CDlgPictureFrame::snapshotName(int y, int mo, int d, int h, int mi, int s, int seq)
{
    return QString::asprintf("%04d%02d%02d_%02d%02d%02d(%02d).jpg", y, mo, d, h, mi, s, seq);
}

// Puts the window's right edge 4 pixels inside the reference's: a reference at x 100, 800 wide,
// and a window 500 wide give left = 100 + 800 - 4 - 500 = 396. The top is the window's own y plus
// 38, not the reference's. The tests that follow push the result back into the area.
QPoint CDlgPictureFrame::PlaceNextToParent(const QRect& window, const QRect& reference, const QRect& area)
{
    int left = reference.x() + reference.width() - 4 - window.width();
    int top = window.y() + 38;
    if (left < area.x())
        left = area.x();
    if (left + window.width() > area.x() + area.width())
        left = area.x() + area.width() - window.width();
    if (top < area.y())
        top = area.y();
    if (top + window.height() > area.y() + area.height())
        top = area.y() + area.height() - window.height();
    return {left, top};
}

// The dialog has no Qt parent; the frame is only kept in m_frame for the placement and the closing
// message, so Qt's parent ownership does not delete this window along with it.
CDlgPictureFrame::CDlgPictureFrame(QWidget* frame, const QString& pictureFolder)
    : QDialog(nullptr), m_frame(frame), m_folder(pictureFolder)
{
    setObjectName(QString::number(kTemplate));
    setWindowTitle(res::str(10300));
    setWindowIcon(QIcon(QStringLiteral(":/icons/1706.png")));
    setModal(false);

    m_menuBar = new QMenuBar(this);
    m_cameraMenu = m_menuBar->addMenu(QStringLiteral("Camera"));
    for (int i = 0; i < 10; ++i) {
        QAction* a = m_cameraMenu->addAction(QStringLiteral("CAM%1").arg(i));
        // The action carries its command number, from which OnCamera works out the camera index.
        a->setData(kFirstCamera + uint32_t(i));
        a->setCheckable(true);
        a->setEnabled(false);
        connect(a, &QAction::triggered, this, [this, a] { OnCamera(a->data().toUInt()); });
    }
    QMenu* settingsMenu = m_menuBar->addMenu(QStringLiteral("Settings"));
    const std::pair<uint32_t, const char*> items[] = {
        {32771, "Video Source"}, {32772, "Video Format"}, {32773, "Video Display"}};
    for (const auto& [id, text] : items) {
        QAction* a = settingsMenu->addAction(QString::fromLatin1(text));
        a->setData(id);
        if (id == 32773)
            a->setEnabled(false);
    }

    auto* grid = new QGridLayout(this);
    grid->setMenuBar(m_menuBar);
    m_bigLabel = picture(this, 1683, kBig);
    m_smallLabel = picture(this, 1682, kSmall);
    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setObjectName(QStringLiteral("1624"));
    m_scroll->setRange(0, 0);
    m_close = new COXBitmapButton(QStringLiteral("&X"), this);
    m_close->setObjectName(QStringLiteral("1623"));
    m_pause = new QPushButton(QStringLiteral("||"), this);
    m_pause->setObjectName(QStringLiteral("1685"));
    m_size = new QPushButton(QStringLiteral("Small"), this);
    m_size->setObjectName(QStringLiteral("1686"));
    m_snap = new COXBitmapButton(this);
    m_snap->setObjectName(QStringLiteral("1838"));
    m_snap->LoadIcon(1706, true, 16, 16);
    auto* buttons = new QVBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{m_snap, m_pause, m_size, m_close})
        buttons->addWidget(w);
    buttons->addStretch();
    grid->addWidget(m_bigLabel, 0, 0, 1, 3);
    grid->addWidget(m_smallLabel, 1, 0);
    grid->addWidget(m_scroll, 1, 1);
    grid->addLayout(buttons, 1, 2);
    // The window keeps to the layout's size hint, so hiding the big label in OnSwitchSize makes
    // the whole window shrink.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_close, &QPushButton::clicked, this, &CDlgPictureFrame::OnClose);
    connect(m_pause, &QPushButton::clicked, this, &CDlgPictureFrame::OnPause);
    connect(m_size, &QPushButton::clicked, this, &CDlgPictureFrame::OnSwitchSize);
    connect(m_snap, &QPushButton::clicked, this, &CDlgPictureFrame::OnCapture);
    connect(m_scroll, &QScrollBar::valueChanged, this, [this](int) { ShowPicture(QString(), 1, QString()); });
    // Queued, so both slots run from this dialog's event loop whichever thread emits; labels and
    // pixmaps may only be touched on the window thread. A picture already queued can still arrive
    // after the capture has stopped, which is why onLive tests the flags again.
    connect(&m_capture, &CameraCapture::livePicture, this, &CDlgPictureFrame::onLive, Qt::QueuedConnection);
    connect(&m_capture, &CameraCapture::snapshotWritten, this, &CDlgPictureFrame::onSnapshot, Qt::QueuedConnection);

    m_captionFont = QFont(QStringLiteral("Arial"));
    m_captionFont.setPixelSize(32);
    m_captionFont.setWeight(QFont::Weight(500));
    m_small = blank(kSmall);
    m_big = blank(kBig);

    // Beside the main frame when it shows, else within the primary screen.
    adjustSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    QRect reference = area;
    // With a hidden or minimised frame the reference stays the screen area itself, and the window
    // lands at the screen's right edge.
    if (m_frame && m_frame->isVisible() && !m_frame->isMinimized()) {
        reference = m_frame->frameGeometry();
        if (QScreen* s = m_frame->screen())
            area = s->availableGeometry();
    }
    // Needs the adjustSize() above, since the placement works from the window's final width and
    // height.
    move(PlaceNextToParent(QRect(pos(), size()), reference, area));

    for (size_t k = 0; k < m_titles.size(); ++k) {
        m_titles[k] = settings::ipcamTitle(k).get();
        QAction* a = m_cameraMenu->actions().at(int(k));
        if (m_titles[k].isEmpty()) {
            m_cameraMenu->removeAction(a);
            a->setParent(this);  // kept (unlisted) so the positions of the others hold
        } else {
            a->setText(m_titles[k]);
            a->setEnabled(true);
        }
    }
    m_capture.setCurrentCamera(0);
    StartCapture();
    m_cameraMenu->actions().value(0)->setChecked(m_titles[0].isEmpty() ? false : true);
    // ShowPicture returns -1 until this is set, so nothing is drawn while the window is half
    // built.
    m_initialised = true;
    m_pause->setText(QStringLiteral("||"));
}

// Covers a window destroyed without being closed. After OnClose this is a second stop, so stop()
// has to bear being called again.
CDlgPictureFrame::~CDlgPictureFrame() { m_capture.stop(); }

// Reads the camera settings anew at each start, so going to small size and back to video takes up
// settings changed in between.
int CDlgPictureFrame::StartCapture()
{
    std::array<CameraCapture::Source, CameraCapture::kCameras> sources;
    for (size_t k = 0; k < sources.size(); ++k) {
        sources[k].access = settings::ipcamAccess(k).get();
        sources[k].node = settings::ipcamNode(k).get();
        sources[k].door = settings::ipcamDoor(k).get();
    }
    m_capture.start(sources, settings::kIpcamCount.get());
    return 1;
}

int CDlgPictureFrame::StopCapture()
{
    m_capture.stop();
    return 1;
}

// "pics" and "a.jpg" give "pics/a.jpg". An empty folder adds no slash, since "/a.jpg" would point
// at the root.
QString CDlgPictureFrame::folderPath(const QString& name) const
{
    QString f = m_folder;
    if (!f.isEmpty() && !f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return f + name;
}

// Asks for a snapshot and returns its sequence number, or 255 when video is off or paused. The
// file is written later, so the returned number does not mean that it exists yet.
int CDlgPictureFrame::SaveEventSnapshot(int year, int month, int day, int hour, int minute, int second,
                                        const QString& label, int door, int node)
{
    if (!m_capture.videoMode.load() || !m_capture.liveShown.load())
        return 255;
    ++m_sequence;
    // Only the low four bits go into the file name, and they run from 0 to 9: after 0xA9 comes
    // 0xAA, whose low bits are 10, so the number goes back to 0xA0. That keeps ten snapshots of
    // one second apart, and a real number can never be 255, whose low bits are 15.
    if ((m_sequence & 0x0F) > 9)
        m_sequence = 0xA0;
    const QString path = folderPath(snapshotName(year, month, day, hour, minute, second, m_sequence & 0x0F));
    m_capture.request(second, door, node, path, label);
    return m_sequence;
}

// Needs the time and number that SaveEventSnapshot was given and returned; 0xA3 leads to the file
// ending in (03). It tests videoMode alone, so it also works while the live picture is paused.
int CDlgPictureFrame::ShowEventSnapshot(int year, int month, int day, int hour, int minute, int second,
                                        const QString& label, int sequence)
{
    if (!m_capture.videoMode.load())
        return 0;
    ShowPicture(snapshotName(year, month, day, hour, minute, second, sequence & 0x0F), 1, label);
    return 1;
}

// Target 1 replaces the small picture; another target replaces the big one and redraws the small
// one with the label. An empty name or an unreadable file falls back to Default.jpg, and if that
// cannot be read either the picture is black.
int CDlgPictureFrame::ShowPicture(const QString& fileName, int target, const QString& label)
{
    if (!m_initialised)
        return -1;
    QImage img =
        platform::storefile::readPicture(folderPath(fileName.isEmpty() ? QStringLiteral("Default.jpg") : fileName));
    if (img.isNull())
        img = platform::storefile::readPicture(folderPath(QStringLiteral("Default.jpg")));
    if (target == 1) {
        drawSmall(img, label);
    } else {
        m_big = img.isNull() ? blank(kBig) : img.scaled(kBig, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_bigLabel->setPixmap(QPixmap::fromImage(m_big));
        drawSmall(m_small, label);
    }
    return 1;
}

void CDlgPictureFrame::drawSmall(const QImage& picture, const QString& label)
{
    // The picture passed in may be m_small itself, as from ShowPicture, so it is painted on a
    // separate canvas and m_small is replaced only afterwards; clearing m_small first would lose
    // it.
    QImage canvas = blank(kSmall);
    if (!picture.isNull()) {
        QPainter p(&canvas);
        p.drawImage(QRect(QPoint(0, 0), kSmall), picture);
    }
    m_small = canvas;
    // "CAP" is the label OnCapture gives to a snapshot taken by hand; it marks the request and is
    // not drawn.
    if (!label.isEmpty() && label != QLatin1String("CAP"))
        DrawCaption(label);
    m_smallLabel->setPixmap(QPixmap::fromImage(m_small));
}

// Draws on m_small, so drawSmall must have put the picture there first. The rectangle is widened
// by the text's width on both sides, which keeps long text centred: 300 pixels of text on 192 give
// x = -300 and width 792, whose middle is 96, half of 192.
void CDlgPictureFrame::DrawCaption(const QString& text)
{
    QPainter p(&m_small);
    p.setFont(m_captionFont);
    p.setPen(QColor(208, 208, 0));
    const QFontMetrics fm(m_captionFont);
    const QRect r(0, 0, m_small.width(), m_small.height());
    // One line, centred, at the bottom; not clipped.
    p.drawText(QRect(r.x() - fm.horizontalAdvance(text), r.y(), r.width() + 2 * fm.horizontalAdvance(text), r.height()),
               Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine | Qt::TextDontClip, text);
    p.end();
    m_smallLabel->setPixmap(QPixmap::fromImage(m_small));
}

void CDlgPictureFrame::onLive(const QImage& picture)
{
    if (!m_capture.videoMode.load() || !m_capture.liveShown.load())
        return;
    // Runs for each live picture and so takes the fast scaling; ShowPicture uses the smooth one
    // for its single pictures.
    m_big = picture.scaled(kBig, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    m_bigLabel->setPixmap(QPixmap::fromImage(m_big));
}

// Draws the picture that came with the signal, so the file need not be read back; the path is not
// used.
void CDlgPictureFrame::onSnapshot(const QString&, const QImage& picture, const QString& label)
{
    drawSmall(picture, label);
}

// Requests the snapshot before asking for a file name, so the picture dates from the click and not
// from the end of the file dialog. When the dialog is cancelled, the snapshot stays in the picture
// folder under its own name.
void CDlgPictureFrame::OnCapture()
{
    if (!m_capture.videoMode.load())
        return;
    // Read once and used for both the request and the name below; a second reading could fall in
    // the next second and name another file.
    const platform::LocalTime t = platform::Clock::current().now();
    const int seq =
        SaveEventSnapshot(t.year, t.month, t.day, t.hour, t.minute, t.second, QStringLiteral("CAP"), 255, 255);
    if (seq == 255)
        return;
    const QString snapshot = folderPath(snapshotName(t.year, t.month, t.day, t.hour, t.minute, t.second, seq & 0x0F));
    const std::optional<QString> chosen = platform::ChooserService::current().saveFile(
        this, res::str(10300), folderPath(QStringLiteral("User*.jpg")), QStringLiteral("Video Capture(*.jpg)"));
    if (!chosen)
        return;
    QString target = *chosen;
    if (!target.contains(QLatin1Char('.')))
        target += QStringLiteral(".jpg");
    // Waits for the file at most 50 times 100 ms of sleep, beeping from 500 up to 1480. No events
    // are handled in this loop, so the snapshot's queued picture reaches the small label only
    // after it.
    for (int i = 0; i < 50 && m_capture.pending(); ++i) {
        QThread::msleep(100);
        beep(uint32_t(500 + 20 * i), 100);
    }
    // The chosen file is replaced only by a snapshot that was written.
    if (m_capture.pending() || !platform::storefile::exists(snapshot) || !moveOver(snapshot, target))
        platform::AfxMessageBox(QStringLiteral("No picture was captured; \"%1\" is unchanged.").arg(target),
                                platform::MB_OK | platform::MB_ICONWARNING);
}

void CDlgPictureFrame::OnSwitchSize()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_capture.videoMode.load()) {
        // The flag falls before the capture stops, so that live pictures still queued are dropped
        // by onLive. The other branch sets it before starting, or the first pictures would be
        // dropped too.
        m_capture.videoMode.store(false);
        StopCapture();
        m_bigLabel->hide();
        // The button names the mode that the next press leads to, not the present one.
        m_size->setText(QStringLiteral("Video"));
        m_pause->setEnabled(false);
        m_snap->setEnabled(false);
    } else {
        m_capture.videoMode.store(true);
        m_bigLabel->show();
        m_size->setText(QStringLiteral("Small"));
        m_pause->setEnabled(true);
        m_snap->setEnabled(true);
        StartCapture();
    }
    adjustSize();
    QApplication::restoreOverrideCursor();
    ShowPicture(QString(), 1, QString());
}

// Stops only the showing, not the capture itself. While paused, SaveEventSnapshot returns 255, and
// the snapshot button is disabled to match.
void CDlgPictureFrame::OnPause()
{
    if (!m_capture.videoMode.load())
        return;
    const bool shown = !m_capture.liveShown.load();
    m_capture.liveShown.store(shown);
    m_pause->setText(shown ? QStringLiteral("||") : QStringLiteral(">"));
    m_snap->setEnabled(shown);
}

void CDlgPictureFrame::OnCamera(uint32_t command)
{
    // Subtracted as int, so a command below the first camera's turns negative and is refused
    // instead of wrapping to a large number.
    const int k = int(command) - int(kFirstCamera);
    if (k < 0 || k >= CameraCapture::kCameras)
        return;  // only four cameras exist
    // Keeps one tick in the menu. A click on the camera already ticked has just unticked it, and
    // this loop sets it again; setChecked does not emit triggered, so OnCamera is not called anew.
    for (QAction* a : m_cameraMenu->actions())
        a->setChecked(a->data().toUInt() == command);
    m_capture.setCurrentCamera(k);
    setFocus();
}

void CDlgPictureFrame::OnClose()
{
    // The button, the title bar and Escape all lead here; the guard lets the closing message be
    // posted only once.
    if (m_closed)
        return;
    m_closed = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StopCapture();
    QApplication::restoreOverrideCursor();
    // The cast gives null for a missing frame or one of another class, and the window then just
    // hides.
    if (auto* frame = qobject_cast<CMainFrame*>(m_frame))
        frame->postFrameMessage(frame->closeMessage(cmd::ShowPicture), this, 2);
    else
        hide();
}

void CDlgPictureFrame::closeEvent(QCloseEvent* e)
{
    // The title bar's close acts as "&X".
    OnClose();
    e->accept();
}

// QDialog calls reject() on Escape, and its own version would hide the window with the capture
// still running.
void CDlgPictureFrame::reject() { OnClose(); }
