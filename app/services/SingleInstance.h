// One Ferrolock per user and desktop session. A start that finds the window
// already open hands it its files and ends; the running one opens them.
//
// The instances meet on a local socket (QLocalServer): on Linux a socket in
// the user's runtime folder (XDG_RUNTIME_DIR, which only the user may enter),
// named after the display, so each desktop session has its own; on Windows a
// named pipe for the user and the logon session, open to that user only. A
// lock file serialises starts that race, and a connection from another user
// is refused.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace ferro::services {

// The socket this user's instance listens on in this session: a path on
// Linux, a pipe name on Windows; empty when there is no private place for it.
QString instanceAddress();

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        // Another instance took the files: this one should end.
        handedOver,
        // This is the instance: later starts reach it.
        listening,
        // Neither (no private place, or the running one did not answer):
        // run on as an instance of its own.
        alone,
    };

    explicit SingleInstance(QString address = instanceAddress(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands files (made absolute against the working folder) to a running
    // instance, or becomes the instance. Waits at most timeoutMs for a running
    // one to answer: long enough for a window that is still starting on a
    // slow or busy machine, after which this start opens its own.
    Role claim(const QStringList& files, int timeoutMs = 10000);

    // Where the files of later starts go, in the order they arrive; those
    // that came before a receiver was set are handed to it at once.
    void setReceiver(std::function<void(QStringList files)> receiver);

private:
    void accept();
    void read(QLocalSocket* socket);

    QString m_address;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void(QStringList)> m_receiver;
    std::vector<QStringList> m_waiting;
};

}  // namespace ferro::services
