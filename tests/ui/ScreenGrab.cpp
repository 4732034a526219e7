// Writes what the X display shows to a PNG: the whole screen, or the rectangle given in the
// screen's pixels. With --expect it checks instead that one window shows on the black root: the
// part that is not black must be a rectangle of that size, drawn in more than a few colours.
// For tools/screenshot.sh, tools/screenshots.sh and tools/install-check.sh.
// Usage: strovix_screen_grab out.png [left top width height | --expect width height]
#include <cstdio>
#include <cstring>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "ShotCheck.h"

namespace {

int CheckWindow(const QImage& screen, int width, int height) {
    const strovix::test::ShownWindow shown = strovix::test::FindShownWindow(screen);
    std::printf("window: %dx%d at %d,%d, %d or more colours\n", shown.Drawn.width(),
                shown.Drawn.height(), shown.Drawn.x(), shown.Drawn.y(), shown.Colours);
    return shown.Is(width, height) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool expect = argc == 5 && std::strcmp(argv[2], "--expect") == 0;
    if (argc != 2 && argc != 6 && !expect) return 2;
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 1;
    QPixmap shot = screen->grabWindow(0);
    if (argc == 6)
        shot = shot.copy(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                         std::atoi(argv[5]));
    if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) return 1;
    return expect ? CheckWindow(shot.toImage(), std::atoi(argv[3]), std::atoi(argv[4])) : 0;
}
