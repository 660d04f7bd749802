/*
 * Loads the numbered state pictures of a plan symbol and paints the one that fits its polled
 * state, with the value of an analog symbol and the label. LoadPictures comes first: Draw returns
 * at once while nothing is loaded, and Layout takes the symbol's size from a loaded picture. Draw
 * asks choose() for the picture, and choose() moves m_frame on, so an animation runs at the pace
 * of the repaints.
 */
#include "monitor/plan/ui/CPopIORec.h"

#include "core/DataFolder.h"
#include "widgets/CTransDIB.h"

#include "platform/Log.h"
#include "platform/StoreFile.h"

#include <QFile>
#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cerrno>

using namespace plan;

CPopIORec::CPopIORec() = default;
CPopIORec::CPopIORec(const SymbolRecord& r) : rec(r) {}
// Defined here, where CTransDIB is a complete type: the unique_ptrs in m_pics need that to delete
// their pictures.
CPopIORec::~CPopIORec() = default;

QString CPopIORec::pictureBase(const QString& popGraFolder, const std::u16string& base)
{
    return DataFolder::join(popGraFolder, DataFolder::normalizeStoredPath(QString::fromStdU16String(base)));
}

void CPopIORec::Layout(int index, float sx, float sy, int cw, int ch)
{
    QSize size(0, 0);
    if (index >= 0 && index < m_count && m_pics[size_t(index)])
        size = m_pics[size_t(index)]->GetDimensions();
    m_symbolRect = QRect(int(rec.x * sx), int(rec.y * sy), int(size.width() * sx), int(size.height() * sy));
    m_labelOrigin = QPoint(int(rec.labelX * sx), int(rec.labelY * sy));
    // The text size is an estimate, two cells per character and two lines: 5 characters at cw 8
    // and sx 1.5 give 2 * 5 * 8 * 1.5 = 120 wide.
    m_textRect = QRect(m_labelOrigin, QSize(int(2 * rec.label.size() * cw * sx), int(2 * ch * sy)));
}

int CPopIORec::LoadPictures(const QString& popGraFolder, SymbolContext& ctx)
{
    m_loaded = true;
    reloadPictures = false;
    PollState(ctx);
    const QString base = pictureBase(popGraFolder, rec.pictureBase);
    FreePictures();
    int limit = -1;
    switch (rec.kind) {
    case DigitalIo:
    case AnalogIo: limit = 0; break;
    case Reader: limit = 1; break;
    case Interphone: limit = 21; break;
    case Mailbox: limit = 2; break;
    case Elevator: limit = 255; break;
    default: break;
    }
    if (rec.watch > limit)
        return 0;
    // Loading ends at the first picture that does not open or read, so m_count covers an unbroken
    // run from 0: with 0, 1 and 3 on disk it is 2.
    for (int i = 0; i < kMaxPictures; ++i) {
        const QString name = base + QStringLiteral("%1.bmp").arg(i);
        QFile f;
        auto dib = std::make_unique<CTransDIB>();
        if (!platform::storefile::openForReading(f, name)) {
            // Drawn while the plan is shown: a refused picture is logged, not asked about.
            const int err = errno;
            if (platform::storefile::refused(err))
                platform::logLine(
                    "plans", QStringLiteral("did not open %1 (%2)").arg(name, platform::storefile::reasonText(err)));
            break;
        }
        if (!dib->Read(f))
            break;
        m_pics[size_t(i)] = std::move(dib);
        m_count = i + 1;
    }
    return m_count;
}

void CPopIORec::FreePictures()
{
    for (auto& p : m_pics)
        if (p) {
            p->Empty();
            p.reset();
        }
    m_count = 0;
    m_frame = 0;
}

int CPopIORec::choose()
{
    // Animated frames run from `first` to the last picture and start again.
    auto animate = [this](int first) {
        // With first 1 and four pictures the draws give 1, 2, 3, 1. With one picture this returns
        // 1, which Draw replaces by 0.
        if (m_frame < first || m_frame >= m_count)
            m_frame = first;
        const int pic = m_frame;
        m_frame = m_frame + 1 >= m_count ? first : m_frame + 1;
        return pic;
    };
    const uint32_t s = rt.state;
    switch (rec.kind) {
    case DigitalIo: return (s & 1) ? animate(1) : 0;
    case AnalogIo: return 0;
    case Reader:
        if (rec.watch == 0)
            return (s & 0x24) ? animate(1) : 0;
        return (s & 0x80) ? animate(2) : (s & 0x08) ? 1 : 0;
    case Interphone: {
        // Watch 0 tests bit 10, watch 1 bit 9, watch 2 bit 12 and watch 21 bit 31. The check below
        // keeps the shift under 32, where it would be undefined.
        const int bit = rec.watch == 1 ? 9 : rec.watch + 10;
        return bit < 32 && (s >> bit) & 1 ? animate(2) : 0;
    }
    case Mailbox:
        // Two pictures alternate: the frame counter picks which.
        if (s & 0x08)
            return (m_frame ^= 1) ? 4 : 5;
        if (!(s & 0x01))
            return (m_frame ^= 1) ? 2 : 3;
        return (s & 0x02) ? 1 : 0;
    case Elevator: return (s & 1) ? animate(1) : 0;
    default: return 0;
    }
}

void CPopIORec::Draw(QPainter& dc)
{
    if (!m_loaded || m_count == 0)
        return;
    int pic = choose();
    if (pic >= m_count || !m_pics[size_t(pic)])
        pic = 0;
    m_lastPicture = pic;
    const QRect r = m_symbolRect.translated(dragOffset);
    if (rec.kind == AnalogIo) {
        // A reading of 1024 is a quarter of 4095, so a symbol 80 wide gets a bar 20 wide; the
        // clamp keeps the bar from outgrowing the symbol.
        const float f = std::clamp(rt.analog / 4095.0f, 0.0f, 1.0f);
        QRect bar = r;
        if (rec.flags & 1)
            bar.setTop(r.bottom() - int(r.height() * f));
        else
            bar.setWidth(int(r.width() * f));
        m_pics[0]->FreeComposite();
        m_pics[0]->DrawTransparent(dc, bar);
        m_pics[0]->DrawStretched(dc, bar);
        DrawState(dc);
        return;
    }
    CTransDIB& d = *m_pics[size_t(pic)];
    d.FreeComposite();
    d.DrawTransparent(dc, r);
    d.DrawStretched(dc, r);
}

void CPopIORec::DrawState(QPainter& dc)
{
    if (rec.kind != AnalogIo)
        return;
    dc.save();
    dc.setPen(QColor(rec.red, rec.green, rec.blue));
    dc.drawText(m_labelOrigin, QString::asprintf("%6.4f", double(rec.scale * rt.analog + rec.offset)));
    dc.restore();
}

void CPopIORec::DrawLabel(QPainter& dc, double pixelsPerPoint)
{
    static const int kPoints[] = {10, 12, 16, 18, 24};
    QFont font(QStringLiteral("Times new roman"));
    const int points = rec.sizeIndex < 5 ? kPoints[rec.sizeIndex] : 16;
    // Adding 0.5 rounds to the nearest pixel: 12 points at 1.33 give 16. The floor of 1 is there
    // because Qt refuses a pixel size of 0.
    if (pixelsPerPoint > 0)
        font.setPixelSize(std::max(1, int(points * pixelsPerPoint + 0.5)));
    else
        font.setPointSize(points);
    dc.save();
    dc.setFont(font);
    dc.setPen(QColor(rec.red, rec.green, rec.blue));
    // Not clipped, since m_textRect is estimated and the real text may be larger.
    dc.drawText(m_textRect.translated(dragOffset), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                QString::fromStdU16String(rec.label));
    dc.restore();
}

void CPopIORec::DrawAllPictures(QPainter& dc)
{
    const QRect r = m_symbolRect.translated(dragOffset);
    for (int i = 0; i < m_count; ++i)
        if (m_pics[size_t(i)])
            m_pics[size_t(i)]->DrawTransparent(dc, r);
}
