// SPDX-License-Identifier: MIT
// Creates the module's item from QML alone, the plugin loaded from the engine's default import
// path; prints "qml ok" when the item is the library's, and the engine's errors when not.
#include <QByteArray>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import Marlu.RezuvEvar 1.0\nRezuvEvar { width: 64; height: 64 }\n",
                      QUrl(QStringLiteral("qml-host.qml")));
    const std::unique_ptr<QObject> item(component.create());
    const QByteArray type = item ? QByteArray(item->metaObject()->className()) : QByteArray();
    if (!item || type != "marlu::RezuvEvarItem") {
        std::printf("qml host failed: %s\n", qPrintable(component.errorString()));
        std::printf("type: %s, import path: %s\n", type.constData(),
                    qPrintable(engine.importPathList().join(QLatin1Char(':'))));
        return 1;
    }
    std::printf("qml ok: %s\n", type.constData());
    return 0;
}
