/*
 * Fits a picture into a preview box by its longer side and centres it.
 */
#include "widgets/CAbstractPreview.h"

#include <algorithm>

QRect CAbstractPreview::ScaleToFit(int imageWidth, int imageHeight, int boxWidth, int boxHeight)
{
    // An image without pixels has nothing to fit.
    if (imageWidth <= 0 || imageHeight <= 0)
        return QRect(0, 0, 0, 0);
    int w, h;
    if (imageHeight <= imageWidth) {
        w = std::min(imageWidth, boxWidth);
        // A 400 x 200 image in a 100 x 100 box becomes 100 x 50 at (0, 25); the 64-bit product
        // cannot overflow.
        h = int(int64_t(w) * imageHeight / imageWidth);
    } else {
        h = std::min(imageHeight, boxHeight);
        w = int(int64_t(h) * imageWidth / imageHeight);
    }
    const int left = (boxWidth - w) / 2, top = (boxHeight - h) / 2;
    return QRect(QPoint(left, top), QSize(w, h));
}
