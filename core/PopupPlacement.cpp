#include "core/PopupPlacement.h"

namespace {
QRect rectOf(QPoint corner, QSize size)
{
    return QRect(QPoint(corner.x() - size.width(), corner.y() - size.height()), size);
}
}  // namespace

QPoint placePopup(QPoint start, QSize size, const std::vector<OpenPopup>& open)
{
    QPoint p = start;
    // Each move goes strictly up, so the walk ends after at most one move per pop-up.
    for (size_t guard = 0; guard <= open.size(); ++guard) {
        bool moved = false;
        for (const OpenPopup& o : open) {
            const QRect mine = rectOf(p, size);
            const QRect theirs = rectOf(o.corner, o.size);
            if (mine.intersects(theirs) && p.y() != theirs.top()) {
                p.setY(theirs.top());
                moved = true;
            }
        }
        if (!moved)
            break;
    }
    return p;
}
