#pragma once
// Previews bitmap and JPEG files: reads the selected file into a COXDIB and paints it fitted.
#include "widgets/CAbstractPreview.h"
#include "widgets/COXDIB.h"

class CPreviewDIB : public CAbstractPreview {
public:
    bool SetPreviewFile(const QString& path) override;
    void DrawPreview(QPainter& dc, int x, int y, int width, int height) override;
    const COXDIB& dib() const { return m_dib; }

private:
    COXDIB m_dib;
};
