#pragma once

// An HTTP server on 127.0.0.1 that misbehaves on purpose, one way per path: it drops the
// connection, stalls, or answers one byte at a time. It runs on the thread that creates it
// and serves while that thread's event loop runs.

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <vector>

namespace reliability {

class FaultServer : public QObject
{
public:
    enum class Mode {
        Whole,        // the answer at once
        DropAtOnce,   // close the connection as soon as the request is in, without an answer
        DropMidBody,  // headers with the full length, half of the body, then close
        Stall,        // read the request and never answer
        StallMidBody, // headers with the full length, half of the body, then silence
        ByteByByte,   // the whole answer, headers too, one byte every few milliseconds
    };

    struct Route
    {
        Mode mode = Mode::Whole;
        QByteArray status = "200 OK";
        QByteArray body;
    };

    FaultServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                accept(socket);
        });
        server.listen(QHostAddress::LocalHost, 0);
    }

    ~FaultServer() override
    {
        for (const QPointer<QTcpSocket>& socket : sockets)
            if (socket)
                socket->abort();
    }

    bool isListening() const { return server.isListening(); }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path); }
    void route(const QByteArray& path, const Route& r) { routes.insert(path, r); }
    int gets(const QByteArray& path) const { return requests.value(path); }

private:
    void accept(QTcpSocket* socket)
    {
        socket->setParent(this);
        sockets.emplace_back(socket);
        auto* received = new QByteArray;
        QObject::connect(socket, &QObject::destroyed, [received] { delete received; });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            if (received->contains("\r\n\r\n"))
                return; // the request is in; anything more is ignored
            *received += socket->readAll();
            if (!received->contains("\r\n\r\n"))
                return;
            const QList<QByteArray> requestLine = received->left(received->indexOf("\r\n")).split(' ');
            const QByteArray path = requestLine.size() > 1 ? requestLine.at(1) : QByteArray();
            requests[path] += 1;
            answer(socket, routes.value(path, Route{Mode::Whole, "404 Not Found", "<html>no such path</html>"}));
        });
    }

    static QByteArray headersFor(const Route& r)
    {
        return "HTTP/1.1 " + r.status + "\r\nContent-Type: application/zip\r\nContent-Length: "
               + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n";
    }

    void answer(QTcpSocket* socket, const Route& r)
    {
        const QByteArray whole = headersFor(r) + r.body;
        const QByteArray half = headersFor(r) + r.body.left(r.body.size() / 2);
        switch (r.mode) {
        case Mode::Whole:
            socket->write(whole);
            socket->disconnectFromHost();
            break;
        case Mode::DropAtOnce:
            socket->abort();
            break;
        case Mode::DropMidBody:
            socket->write(half);
            socket->flush();
            socket->disconnectFromHost();
            break;
        case Mode::Stall:
            break;
        case Mode::StallMidBody:
            socket->write(half);
            socket->flush();
            break;
        case Mode::ByteByByte: {
            auto* timer = new QTimer(socket);
            auto sent = std::make_shared<int>(0);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, whole, sent] {
                if (*sent == whole.size()) {
                    timer->stop();
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(whole.mid(*sent, 1));
                *sent += 1;
            });
            timer->start(2);
            break;
        }
        }
    }

    QTcpServer server;
    QHash<QByteArray, Route> routes;
    QHash<QByteArray, int> requests;
    std::vector<QPointer<QTcpSocket>> sockets;
};

} // namespace reliability
