// SPDX-License-Identifier: MIT
// A host of the installed Qt Quick item: loads the document given as its one argument through
// `source` and prints "host ok" when the item is Ready with a bounding box of its own.
#include <marlu/RezuvEvarItem.h>

#include <QGuiApplication>
#include <QUrl>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2)
        return 2;
    marlu::RezuvEvarItem item;
    item.setSource(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    item.setAnimations({"star"});
    item.reload();
    if (item.status() != marlu::RezuvEvarItem::Ready || item.implicitWidth() <= 0) {
        std::printf("not ready: %s\n", qPrintable(item.errorString()));
        return 1;
    }
    std::printf("host ok\n");
    return 0;
}
