// What a screenshot shows of one window on a black screen: the rectangle that is not black and
// how many colours are drawn in it (up to 64), so that a blank or half-drawn window is told
// apart from a window drawn in full.
#pragma once

#include <set>

#include <QImage>
#include <QRect>

namespace strovix::test {

struct ShownWindow {
    QRect Drawn;
    int Colours = 0;

    bool Is(int width, int height) const {
        return Drawn.width() == width && Drawn.height() == height && Colours >= 8;
    }
};

inline ShownWindow FindShownWindow(const QImage& screen) {
    ShownWindow shown;
    std::set<QRgb> colours;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb pixel = screen.pixel(x, y) & 0xffffff;
            if (pixel == 0) continue;
            shown.Drawn |= QRect(x, y, 1, 1);
            if (colours.size() < 64) colours.insert(pixel);
        }
    shown.Colours = static_cast<int>(colours.size());
    return shown;
}

} // namespace strovix::test
