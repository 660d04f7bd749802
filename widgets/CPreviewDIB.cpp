/*
 * Loads a picture file for preview, trying the bitmap reader first and the JPEG decoder second,
 * and paints it scaled into a given area. Both routes end in m_dib, so drawing does not depend on
 * the file type.
 */
#include "widgets/CPreviewDIB.h"

#include "platform/StoreFile.h"
#include "platform/gui/StorePicture.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

bool CPreviewDIB::SetPreviewFile(const QString& path)
{
    // Emptied first, so that an empty path leaves nothing to draw.
    m_dib.Empty();
    if (path.isEmpty())
        return false;
    if (m_dib.Read(path))
        return true;
    // The pictures offered beside the bitmaps are JPEG files: read by their content, never
    // by their name.
    QByteArray bytes = platform::storefile::readAll(path, platform::storefile::kPictureLimit).value_or(QByteArray());
    QBuffer held(&bytes);
    QImageReader reader(&held);
    if (reader.format() != "jpeg")
        return false;
    const QImage picture = reader.read();
    return !picture.isNull() && m_dib.FromBitmap(picture.convertToFormat(QImage::Format_RGB32));
}

void CPreviewDIB::DrawPreview(QPainter& dc, int x, int y, int width, int height)
{
    if (m_dib.IsEmpty())
        return;
    const QSize s = m_dib.GetSize();
    // A DIB height can be negative for top-down rows, so its magnitude is used.
    const QRect fit = ScaleToFit(s.width(), std::abs(s.height()), width, height);
    if (fit.isEmpty())
        return;
    m_dib.Paint(dc, fit.translated(x, y), QRect(0, 0, s.width(), std::abs(s.height())));
}
