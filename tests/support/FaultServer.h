// SPDX-License-Identifier: MIT
#pragma once

// The server of the download tests: fault_server.py on 127.0.0.1 and a free port, serving
// the files of a folder well or badly as the request path asks (the behaviours are listed in
// the script), with its request log. Stopped (killed) when the object goes; it also ends by
// itself when the process that started it ends.

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QVector>

namespace testsupport {

class FaultServer
{
public:
    FaultServer() = default;
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;
    ~FaultServer() { stop(); }

    // Serves the files of root; tlsCertAndKey, when given, makes it an HTTPS server.
    bool start(const QString& root, const QString& logPath, const QStringList& tlsCertAndKey = {})
    {
        served = root;
        log = logPath;
        scheme = tlsCertAndKey.isEmpty() ? "http" : "https";
        QStringList args{QStringLiteral(REZUV_SOURCE_DIR) + "/tests/support/fault_server.py", "--root", root,
                         "--log", logPath};
        if (!tlsCertAndKey.isEmpty())
            args << "--tls" << tlsCertAndKey;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start("python3", args);
        if (!process.waitForStarted(10000))
            return false;
        QByteArray out;
        while (!out.contains('\n')) {
            if (!process.waitForReadyRead(20000))
                return false;
            out += process.readAllStandardOutput();
        }
        const QByteArray line = out.left(out.indexOf('\n')).trimmed();
        if (!line.startsWith("PORT "))
            return false;
        port = line.mid(5).toUShort();
        return port != 0;
    }

    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // From now on a request for path is answered as a request for target would be
    // ("/stall", "/files/a.zip?status=500"...); the log keeps the path asked for.
    bool route(const QString& path, const QString& target)
    {
        routes.insert(path, target);
        QSaveFile file(served + "/routes.json");
        return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(routes).toJson()) >= 0
               && file.commit();
    }

    QString url(const QString& path) const
    {
        return QString("%1://127.0.0.1:%2%3").arg(scheme).arg(port).arg(path);
    }

    // The log as "begin /path" and "end /path" lines, in the order the server wrote them.
    QStringList events() const
    {
        QStringList out;
        for (const QJsonObject& entry : entries())
            out << entry.value("event").toString() + " " + entry.value("path").toString();
        return out;
    }

    // The headers of every request that arrived, in order.
    QVector<QJsonObject> requests() const
    {
        QVector<QJsonObject> out;
        for (const QJsonObject& entry : entries())
            if (entry.value("event").toString() == "begin")
                out << entry.value("headers").toObject();
        return out;
    }

    int gets(const QString& path) const { return events().count("begin " + path); }

    // How the last endless answer to path ended: "closed" (the client hung up), "cap" (the
    // server stopped sending), or empty while it goes on.
    QString streamEnd(const QString& path) const
    {
        QString out;
        for (const QString& event : events())
            for (const char* end : {"closed ", "cap "})
                if (event == QLatin1String(end) + path)
                    out = QString::fromLatin1(end).trimmed();
        return out;
    }

    void clearLog() const
    {
        QFile file(log);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }

private:
    QVector<QJsonObject> entries() const
    {
        QVector<QJsonObject> out;
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }

    QProcess process;
    QString served;
    QJsonObject routes;
    QString log;
    QString scheme;
    quint16 port = 0;
};

} // namespace testsupport
