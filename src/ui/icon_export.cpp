// Writes the program's icon as PNG files for installing: icon_export DIR
// makes DIR/16.png, DIR/32.png and DIR/48.png from the same drawing the
// window uses.
#include "ui_common.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: icon_export DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QIcon icon = AppIcon();
    for (int size : {16, 32, 48}) {
        const QString file = dir.filePath(QString::number(size) + ".png");
        if (!icon.pixmap(size, size).save(file, "PNG")) {
            fprintf(stderr, "icon_export: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
