#pragma once
// Where a new alert pop-up stands: its position is its lower-right corner; it starts at the
// remembered position (or the default one) and moves up above every open pop-up it would
// cover.
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

struct OpenPopup {
    QPoint corner;  // lower-right
    QSize size;
};

QPoint placePopup(QPoint start, QSize size, const std::vector<OpenPopup>& open);
