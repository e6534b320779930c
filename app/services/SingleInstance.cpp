// One instance per user and desktop session over a local socket.
#include "services/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <sys/socket.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcInstance, "ferro.instance", QtWarningMsg)

namespace ferro::services {

namespace {

// "FER1": what a start sends, then the files as a QStringList, so that names
// holding bytes that are not UTF-8 (as U+DC80 to U+DCFF) arrive unchanged.
constexpr quint32 kMagic = 0x46455231;
// 500 files with long paths fit many times over.
constexpr qint64 kMaxMessageBytes = 8 * 1024 * 1024;
constexpr char kAnswer = 'k';
// A start that connects and then says nothing is dropped after this.
constexpr int kReadTimeoutMs = 5000;

// Letters, digits, '.', '-' and '_' of text; anything else becomes '_'.
QString safeName(const QString& text)
{
    QString out;
    for (const QChar c : text)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-' || c == u'_' ? c : QChar(u'_');
    return out;
}

QString lockPath(const QString& address)
{
#if defined(Q_OS_WIN)
    // The user's own temporary folder.
    return QDir::temp().filePath(address + QStringLiteral(".lock"));
#else
    return address + QStringLiteral(".lock");
#endif
}

// Only the user who runs this instance may hand it files.
bool fromThisUser(QLocalSocket* socket)
{
#if defined(Q_OS_LINUX)
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::getuid();
#else
    // The pipe's access list admits this user only (UserAccessOption).
    (void)socket;
    return true;
#endif
}

QStringList absolute(const QStringList& files)
{
    QStringList out;
    out.reserve(files.size());
    const QDir here = QDir::current();
    for (const QString& file : files)
        out << (file.isEmpty() ? file : here.absoluteFilePath(file));
    return out;
}

enum class HandOver { taken, nobodyListens, noAnswer };

HandOver handOver(const QString& address, const QStringList& files, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(address);
    if (!socket.waitForConnected(timeoutMs))
        return HandOver::nobodyListens;
#if defined(Q_OS_WIN)
    // Windows lets a program come to the front only when the one in front
    // allows it; this start is, having just been started by the user.
    ::AllowSetForegroundWindow(ASFW_ANY);
#endif
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << files;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return HandOver::noAnswer;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs))
            return HandOver::noAnswer;
    }
    char answer = 0;
    socket.getChar(&answer);
    return answer == kAnswer ? HandOver::taken : HandOver::noAnswer;
}

}  // namespace

QString instanceAddress()
{
#if defined(Q_OS_WIN)
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return QStringLiteral("ferrolock-%1-%2").arg(safeName(qEnvironmentVariable("USERNAME"))).arg(session);
#else
    // Qt makes sure the folder belongs to the user and is closed to others.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty())
        display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        display = QStringLiteral("none");
    return QDir(runtime).filePath(QStringLiteral("ferrolock-%1.socket").arg(safeName(display)));
#endif
}

SingleInstance::SingleInstance(QString address, QObject* parent) : QObject(parent), m_address(std::move(address)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::claim(const QStringList& files, int timeoutMs)
{
    if (m_address.isEmpty())
        return Role::alone;
    // Two starts at once: the first becomes the instance, the second finds it.
    QLockFile lock(lockPath(m_address));
    lock.tryLock(timeoutMs);

    switch (handOver(m_address, absolute(files), timeoutMs)) {
    case HandOver::taken:
        qCInfo(lcInstance) << "files handed to the running instance";
        return Role::handedOver;
    case HandOver::noAnswer:
        // It is there but does not answer: keep out of its way.
        qCWarning(lcInstance) << "the running instance did not answer";
        return Role::alone;
    case HandOver::nobodyListens:
        break;
    }
    // A socket that a crashed run left behind.
    QLocalServer::removeServer(m_address);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_address)) {
        qCWarning(lcInstance) << "cannot listen:" << m_server->errorString();
        m_server.reset();
        return Role::alone;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    qCInfo(lcInstance) << "listening for later starts";
    return Role::listening;
}

void SingleInstance::setReceiver(std::function<void(QStringList files)> receiver)
{
    m_receiver = std::move(receiver);
    if (!m_receiver)
        return;
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (QStringList& files : waiting)
        m_receiver(std::move(files));
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!fromThisUser(socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    if (socket->bytesAvailable() > kMaxMessageBytes) {
        socket->abort();
        return;
    }
    QDataStream in(socket);
    in.setVersion(QDataStream::Qt_6_0);
    in.startTransaction();
    quint32 magic = 0;
    QStringList files;
    in >> magic >> files;
    if (!in.commitTransaction())
        return;  // more to come
    if (magic != kMagic) {
        socket->abort();
        return;
    }
    socket->putChar(kAnswer);
    socket->flush();
    socket->disconnectFromServer();
    qCInfo(lcInstance) << "another start handed over" << files.size() << "file(s)";
    if (m_receiver)
        m_receiver(std::move(files));
    else
        m_waiting.push_back(std::move(files));
}

}  // namespace ferro::services
