#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

namespace zubrik::test {

// True when `image` has at least one pixel of exactly `colour` inside `area`.
inline bool hasPixel(const QImage& image, const QColor& colour, const QRect& area) {
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                return true;
    return false;
}

} // namespace zubrik::test
