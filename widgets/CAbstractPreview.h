#pragma once
// What the preview file dialog hands the selected path to, and how a picture is fitted into
// the preview box.
#include <QRect>
#include <QString>

class QPainter;

class CAbstractPreview {
public:
    virtual ~CAbstractPreview() = default;
    virtual bool SetPreviewFile(const QString& path) = 0;
    virtual void DrawPreview(QPainter& dc, int x, int y, int width, int height) = 0;
    // The image's rectangle centred in the box, shrunk to fit and never enlarged.
    virtual QRect ScaleToFit(int imageWidth, int imageHeight, int boxWidth, int boxHeight);
};
