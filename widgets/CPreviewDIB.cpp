#include "widgets/CPreviewDIB.h"

#include <QPainter>

bool CPreviewDIB::SetPreviewFile(const QString& path)
{
    m_dib.Empty();
    return !path.isEmpty() && m_dib.Read(path);
}

void CPreviewDIB::DrawPreview(QPainter& dc, int x, int y, int width, int height)
{
    if (m_dib.IsEmpty())
        return;
    const QSize s = m_dib.GetSize();
    const QRect fit = ScaleToFit(s.width(), std::abs(s.height()), width, height);
    if (fit.isEmpty())
        return;
    m_dib.Paint(dc, fit.translated(x, y), QRect(0, 0, s.width(), std::abs(s.height())));
}
