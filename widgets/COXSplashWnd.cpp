/*
 * Loads a bitmap, can trace the outline of its non-key pixels into a region, and shows it as a
 * window masked to that region. The loaders lead to loadImage, which sets the key colour and calls
 * BuildRegion, so a load has to come before Show, which refuses an empty bitmap. While shown, the
 * window grabs mouse and keyboard, and the timer, a click or a key ends it through TakeDown. The
 * global loaders share one instance behind g_instance, which deletes itself once taken down.
 */
#include "widgets/COXSplashWnd.h"

#include "widgets/DibFormat.h"

#include "platform/StoreFile.h"
#include "platform/gui/StorePicture.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScreen>
#include <QTimerEvent>

#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace {
COXSplashWnd* g_instance = nullptr;
bool g_enabled = true;
}  // namespace

COXSplashWnd::COXSplashWnd() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setCursor(Qt::ArrowCursor);
}

COXSplashWnd::~COXSplashWnd()
{
    // The shared window can also die with a parent given to Show, so the pointer is cleared here
    // and not in TakeDown.
    if (g_instance == this)
        g_instance = nullptr;
}

COXSplashWnd* COXSplashWnd::global() { return g_instance; }
void COXSplashWnd::EnableSplash(bool on) { g_enabled = on; }

bool COXSplashWnd::LoadBitmap(uint32_t identifier, uint32_t colourKey, const QPoint* keyPoint, uint8_t tolerance)
{
    return LoadBitmap(QStringLiteral(":/bitmaps/%1.bmp").arg(identifier), colourKey, keyPoint, tolerance);
}

bool COXSplashWnd::LoadBitmap(const QString& name, uint32_t colourKey, const QPoint* keyPoint, uint8_t tolerance)
{
    return LoadBitmapFile(name, colourKey, keyPoint, tolerance);
}

bool COXSplashWnd::LoadBitmapFile(const QString& path, uint32_t colourKey, const QPoint* keyPoint, uint8_t tolerance)
{
    // Dropped before the read, so after a failed load no earlier picture is left and Show returns
    // false.
    m_bitmap = QImage();
    const std::optional<QByteArray> read = platform::storefile::readAll(path, platform::storefile::kPictureLimit);
    if (!read)
        return false;
    const QByteArray& bytes = *read;
    return loadImage(dib::decodeBmp(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())),
                     colourKey, keyPoint, tolerance);
}

bool COXSplashWnd::loadImage(const QImage& image, uint32_t colourKey, const QPoint* keyPoint, uint8_t tolerance)
{
    m_bitmap = image;
    if (m_bitmap.isNull())
        return false;
    m_colourKey = colourKey;
    m_tolerance = tolerance;
    if (colourKey == kNoKey) {
        // An earlier keyed load may have left a region that would cut this picture to the wrong
        // shape.
        m_region = QRegion();
        return true;
    }
    if (colourKey == kKeyFromPoint) {
        QPoint p = keyPoint ? *keyPoint : QPoint(0, 0);
        // A key point outside the bitmap falls back to the top left pixel, so the key is a real
        // colour of the picture.
        if (!m_bitmap.valid(p))
            p = QPoint(0, 0);
        m_colourKey = pixelColor(p.x(), p.y());
    }
    // Red is the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255.
    m_keyRed = uint8_t(m_colourKey);
    m_keyGreen = uint8_t(m_colourKey >> 8);
    m_keyBlue = uint8_t(m_colourKey >> 16);
    if (!BuildRegion()) {
        m_region = QRegion();
        return false;
    }
    return true;
}

bool COXSplashWnd::LoadGlobalBitmap(const QString& name, uint32_t colourKey, const QPoint* keyPoint, uint8_t tolerance)
{
    if (!g_instance) {
        g_instance = new COXSplashWnd;
        // Makes TakeDown schedule the deletion; once the window is gone, the next global load
        // creates a new one.
        g_instance->m_deleteOnDestroy = true;
    }
    return g_instance->LoadBitmap(name, colourKey, keyPoint, tolerance);
}

bool COXSplashWnd::LoadGlobalBitmapFile(const QString& path, uint32_t colourKey, const QPoint* keyPoint,
                                        uint8_t tolerance)
{
    if (!g_instance) {
        g_instance = new COXSplashWnd;
        g_instance->m_deleteOnDestroy = true;
    }
    return g_instance->LoadBitmapFile(path, colourKey, keyPoint, tolerance);
}

uint32_t COXSplashWnd::pixelColor(int x, int y) const
{
    if (!m_bitmap.valid(x, y))
        return kInvalidColor;
    // Decoded pixels: every depth, 16 and 32 bits included, answers with its real colour.
    const QRgb c = m_bitmap.pixel(x, y);
    return uint32_t(qRed(c)) | (uint32_t(qGreen(c)) << 8) | (uint32_t(qBlue(c)) << 16);
}

bool COXSplashWnd::IsTransparentPixel(int x, int y, bool outsideResult) const
{
    const uint32_t c = pixelColor(x, y);
    if (c == kInvalidColor)
        return outsideResult;
    // The tolerance is inclusive and applies to each channel: with key red 100 and tolerance 10,
    // reds 90 to 110 match.
    return std::abs(int(c & 0xFF) - m_keyRed) <= m_tolerance &&
           std::abs(int((c >> 8) & 0xFF) - m_keyGreen) <= m_tolerance &&
           std::abs(int((c >> 16) & 0xFF) - m_keyBlue) <= m_tolerance;
}

bool COXSplashWnd::SetRegion(const QRegion& region)
{
    // Only stored here: the next Show makes the mask from it, and a later successful load replaces
    // it.
    m_region = region;
    return true;
}

// Walks round the opaque pixels with the transparent side on the left and makes a polygon of the
// points passed. One outline is traced, so opaque pieces lying apart from it are left out. Fails
// when every pixel matches the key.
bool COXSplashWnd::BuildRegion()
{
    const int w = m_bitmap.width(), h = m_bitmap.height();
    if (w <= 0 || h <= 0)
        return false;
    // Start: along the diagonal from the corner, stopping at the centre; then a row scan.
    QPoint start(-1, -1);
    const int cx = (w - 1) / 2, cy = (h - 1) / 2;
    // In a 5 by 3 bitmap the centre is (2, 1), and the points tried are (0, 0), (1, 1) and (2, 1).
    for (int i = 0;; ++i) {
        const int x = std::min(i, cx), y = std::min(i, cy);
        if (!IsTransparentPixel(x, y, true)) {
            start = QPoint(x, y);
            break;
        }
        if (x == cx && y == cy)
            break;
    }
    if (start.x() < 0)
        for (int y = 0; y < h && start.x() < 0; ++y)
            for (int x = 0; x < w; ++x)
                if (!IsTransparentPixel(x, y, true)) {
                    start = QPoint(x, y);
                    break;
                }
    if (start.x() < 0)
        return false;
    // Directions run clockwise from 0, up-left, through 3, right, to 7, left. The next table gives
    // the first one to try after arriving by d: after a step right (3) the sweep starts at 2,
    // up-right, so it hugs the outer side.
    static const int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    static const int dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    static const int next[8] = {6, 0, 0, 2, 2, 4, 4, 6};
    // The path of steps (pixel entered, direction). The trace is deterministic in (pixel,
    // direction), so it closes when it re-enters the start pixel or repeats a state: a start
    // pixel the outline passes beside (not through) would otherwise never end the walk.
    std::vector<std::pair<QPoint, int>> path;
    std::unordered_map<int64_t, size_t> seen;
    size_t cycleFrom = 0;
    bool fromStart = false;
    QPoint p = start;
    int d = 1;
    const int64_t limit = 8 * int64_t(w) * int64_t(h) + 8;
    for (int64_t steps = 0;; ++steps) {
        // There are only 8 * w * h states, so a repeat comes before this limit as long as
        // IsTransparentPixel, which can be overridden, answers consistently.
        if (steps > limit)
            return false;
        const int from = next[d];
        int found = -1;
        // The seven tries include the way back, so a spur one pixel wide is left as it was
        // entered. Points beyond the edge count as transparent, which keeps p inside the bitmap.
        for (int k = 0; k < 7; ++k) {
            const int dir = (from + k) % 8;
            if (!IsTransparentPixel(p.x() + dx[dir], p.y() + dy[dir], true)) {
                found = dir;
                break;
            }
        }
        if (found < 0)
            break;  // a single pixel
        p += QPoint(dx[found], dy[found]);
        d = found;
        if (p == start) {
            fromStart = true;
            break;
        }
        // Unique per pixel and direction: with w = 10, pixel (3, 2) entered by direction 5 gives
        // 23 * 8 + 5 = 189.
        const int64_t key = (int64_t(p.y()) * w + p.x()) * 8 + found;
        if (auto it = seen.find(key); it != seen.end()) {
            // Steps before this index only led into the loop, so the polygon leaves them out.
            cycleFrom = it->second;
            break;
        }
        seen.emplace(key, path.size());
        path.emplace_back(p, found);
    }
    // A step in the direction of the previous one moves the last point: straight runs
    // become single edges.
    QPolygon polygon;
    int last = -1;
    if (fromStart || path.empty())
        polygon << start;
    for (size_t i = fromStart ? 0 : cycleFrom; i < path.size(); ++i) {
        // No direction equals the initial -1, so the start point is not overwritten. From (0, 0),
        // steps right to (1, 0), (2, 0) and (3, 0) leave just (0, 0) and (3, 0).
        if (path[i].second == last && !polygon.isEmpty())
            polygon.last() = path[i].first;
        else
            polygon << path[i].first;
        last = path[i].second;
    }
    // Fewer than three points enclose no area; the region is then the start pixel alone.
    m_region = polygon.size() < 3 ? QRegion(start.x(), start.y(), 1, 1) : QRegion(polygon, Qt::OddEvenFill);
    return true;
}

bool COXSplashWnd::Show(int timeout, QWidget* parent, const QPoint* position)
{
    // EnableSplash affects only the shared instance; other splash windows still show.
    if ((g_instance == this && !g_enabled) || m_bitmap.isNull())
        return false;
    // -1 means no time-out, while 0 and other negative values become 750 ms.
    m_timeout = (timeout < 1 && timeout != -1) ? kDefaultTimeout : timeout;
    if (m_shown)
        TakeDown();
    if (parent)
        setParent(parent, windowFlags() | Qt::Window);
    setFixedSize(m_bitmap.size());
    if (!m_region.isEmpty())
        setMask(m_region);
    else
        clearMask();
    if (position) {
        move(*position);
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        // On a 1920 by 1080 screen at the origin the centre is (959, 539), so a 400 by 300 bitmap
        // goes to (759, 389).
        move(s->geometry().center() - QPoint(m_bitmap.width() / 2, m_bitmap.height() / 2));
    }
    show();
    raise();
    setFocus();
    if (m_timeout != -1)
        m_timer.start(m_timeout, this);
    // The grabs follow show() because Qt gives them only to visible widgets; TakeDown has to
    // release both.
    grabMouse();
    grabKeyboard();
    m_shown = true;
    return true;
}

bool COXSplashWnd::SetTimeout(int milliseconds)
{
    if (milliseconds > 0) {
        m_timeout = milliseconds;
        if (m_shown)
            m_timer.start(milliseconds, this);
    } else {
        // Unlike in Show, -1 does not mean unlimited here: zero or less ends the splash at once.
        if (m_shown)
            TakeDown();
        m_timeout = 0;
    }
    return true;
}

void COXSplashWnd::TakeDown()
{
    if (!m_shown)
        return;
    // Cleared first, so a call arriving while the window hides returns at once.
    m_shown = false;
    hide();
    m_timer.stop();
    releaseMouse();
    releaseKeyboard();
    // TakeDown can run inside this window's own event handlers, so the deletion waits for the
    // event loop.
    if (m_deleteOnDestroy)
        deleteLater();
}

void COXSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, m_bitmap);
}

void COXSplashWnd::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_timer.timerId())
        TakeDown();
    else
        QWidget::timerEvent(e);
}

void COXSplashWnd::mousePressEvent(QMouseEvent* e)
{
    if (m_dismissOnInput &&
        (e->button() == Qt::LeftButton || e->button() == Qt::RightButton || e->button() == Qt::MiddleButton)) {
        TakeDown();
        return;
    }
    QWidget::mousePressEvent(e);
}

void COXSplashWnd::keyPressEvent(QKeyEvent* e)
{
    if (m_dismissOnInput) {
        TakeDown();
        return;
    }
    QWidget::keyPressEvent(e);
}
