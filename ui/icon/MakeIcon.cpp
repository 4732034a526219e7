// Build tool: writes the program's icon as the PNG that desktops look for.
#include <QImage>

#include "strovix.xpm"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    return QImage(strovix_xpm).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
