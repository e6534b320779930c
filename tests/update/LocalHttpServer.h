// A tiny HTTP/1.0 server on 127.0.0.1 for update-check tests: each path gets a
// canned answer (status, body, delay), and every request is counted.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

struct CannedAnswer {
    int status = 200;
    QByteArray body;
    int delayMillis = 0;
};

// Accepting, counting and answering all run from signals on the creating thread, so a test must
// keep its event loop turning while it waits for a reply.
class LocalHttpServer : public QTcpServer {
public:
    LocalHttpServer()
    {
        // Port 0 lets the system pick a free port, so addresses must come from base(), which reads
        // the port back.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                serve(socket);
        });
    }

    void answer(const QString& path, CannedAnswer canned) { m_answers.insert(path, canned); }
    int requests(const QString& path) const { return m_counts.value(path); }
    int totalRequests() const
    {
        int n = 0;
        for (int c : m_counts)
            n += c;
        return n;
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/downloads/").arg(serverPort()); }

private:
    void serve(QTcpSocket* socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // A request can arrive in several pieces; they are gathered per socket until the blank
            // line that ends the headers.
            m_buffers[socket] += socket->readAll();
            const QByteArray& request = m_buffers[socket];
            if (!request.contains("\r\n\r\n"))
                return;
            // "GET /downloads/a.version HTTP/1.1" splits at the spaces, so the path is piece 1.
            const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
            const QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
            // This ends the life of what request refers to; path already holds its own copy.
            m_buffers.remove(socket);
            ++m_counts[path];
            // A path with no answer set gets a 404 with an empty body.
            const CannedAnswer canned = m_answers.value(path, CannedAnswer{404, {}, 0});
            // The client may hang up during the delay, and deleteLater then destroys the socket;
            // the guard turns null instead of dangling.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(canned.delayMillis, this, [guard, canned] {
                if (!guard)
                    return;
                QByteArray reply = "HTTP/1.0 " + QByteArray::number(canned.status) + " X\r\n";
                reply += "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(canned.body.size()) +
                    "\r\n\r\n" + canned.body;
                guard->write(reply);
                // Closing this way still sends the bytes that are waiting to be written.
                guard->disconnectFromHost();
            });
        });
    }

    QHash<QString, CannedAnswer> m_answers;
    QHash<QString, int> m_counts;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
