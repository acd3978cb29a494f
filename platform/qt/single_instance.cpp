#include "platform/qt/single_instance.h"

#include "platform/json.h"
#include "platform/paths.h"
#include "platform/qt/qt_text.h"

#include <QFile>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr int kPeerTimeoutMilliseconds = 5000;
constexpr char kAccepted = 'A';
// How often a start that waits for an ending instance looks again.
constexpr auto kLookAgain = std::chrono::milliseconds(100);

QString lockPath(const QString& socketPath) {
    return socketPath + QStringLiteral(".lock");
}

// Whether an instance holds the lock beside the socket: it runs, or it is ending.
bool lockHeld(const QString& socketPath) {
    const FileDescriptor lock(
        ::open(QFile::encodeName(lockPath(socketPath)).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (lock.get() < 0)
        return false; // none was ever made: no instance of this kind runs
    return ::flock(lock.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr descriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

std::optional<QByteArray> encodeForwardedArguments(const QStringList& arguments) {
    Json list = Json::array();
    for (const QString& argument : arguments)
        list.push_back(argument.toStdString());
    const std::string body = writeJson(list, {});
    if (static_cast<qsizetype>(body.size()) + 4 > SingleInstance::kMaxMessageBytes)
        return std::nullopt;
    QByteArray message(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), message.data());
    message.append(body.data(), static_cast<qsizetype>(body.size()));
    return message;
}

std::optional<QStringList> decodeForwardedArguments(const QByteArray& body) {
    try {
        const Json list =
            parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
        if (!list.is_array())
            return std::nullopt;
        QStringList arguments;
        for (const Json& item : list) {
            if (!item.is_string())
                return std::nullopt;
            arguments.append(qtText(item.get<std::string>()));
        }
        return arguments;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString SingleInstance::defaultSocketPath(const QString& fileName) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/'))
        return QString::fromLocal8Bit(runtime) + QLatin1Char('/') + fileName;
    return qtText((paths::sharedTemporaryFolder() / fileName.toStdString()).string());
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close(); // removes the socket file
}

SingleInstance::Forwarded SingleInstance::forward(const QStringList& arguments, int timeoutMilliseconds,
                                                  const std::function<bool(Wait)>& waiting,
                                                  std::chrono::milliseconds answerLimit) const {
    using Clock = std::chrono::steady_clock;
    const std::optional<QByteArray> message = encodeForwardedArguments(arguments);
    const auto timeout = std::chrono::milliseconds(timeoutMilliseconds);
    // A wait looks again every kLookAgain, so that `waiting` is asked as often.
    const int slice =
        waiting ? std::min(timeoutMilliseconds, static_cast<int>(kLookAgain.count())) : timeoutMilliseconds;
    // Whether a listening instance that has been silent since `since` is waited for no more: past the
    // time-out without `waiting`, past the limit, or when `waiting` stops.
    const auto givesUp = [&](Clock::time_point since) {
        const Clock::time_point now = Clock::now();
        return now >= since + timeout &&
               (!waiting || now >= since + std::max(answerLimit, timeout) || !waiting(Wait::forItsAnswer));
    };
    // A listening instance has taken no connection since `untakenSince`, when `untaken`.
    bool untaken = false;
    Clock::time_point untakenSince{};
    for (int misses = 1;; ++misses) {
        QLocalSocket socket;
        const Clock::time_point connecting = Clock::now();
        socket.connectToServer(socketPath_); // a local connection is made at once, or refused, or put off
        if (socket.waitForConnected(0)) {
            if (!message)
                return Forwarded::tooLarge;
            socket.write(*message);
            for (;;) {
                char answer = 0;
                if (socket.bytesAvailable() >= 1)
                    return socket.getChar(&answer) && answer == kAccepted ? Forwarded::delivered
                                                                          : Forwarded::unconfirmed;
                const bool moved = socket.bytesToWrite() > 0 ? socket.waitForBytesWritten(slice)
                                                             : socket.waitForReadyRead(slice);
                if (moved)
                    continue;
                // Closed without the answer: an instance that has ended (killed), or is ending and takes
                // nothing more; the lock tells.
                if (socket.state() != QLocalSocket::ConnectedState)
                    break;
                // There and silent: it has the arguments (once all are written) and may still take them.
                if (givesUp(untaken ? untakenSince : connecting))
                    return socket.bytesToWrite() > 0 ? Forwarded::notTaken : Forwarded::unconfirmed;
            }
        }
        // A connection put off: an instance listens but does not get to its backlog, which is full (it is
        // stopped or held up, and other starts wait on it). It is waited for as for its answer.
        const bool putOff = socket.state() == QLocalSocket::ConnectingState;
        socket.abort();
        if (!lockHeld(socketPath_))
            return Forwarded::noInstance;
        if (putOff) {
            if (!std::exchange(untaken, true))
                untakenSince = connecting;
            if (givesUp(untakenSince))
                return Forwarded::notTaken;
            std::this_thread::sleep_for(kLookAgain);
            continue;
        }
        untaken = false;
        // The lock is held and nobody takes the arguments: an instance that is ending, or (for an instant)
        // one that has taken the lock and is about to listen, which a second look finds listening.
        if (misses >= 2 && waiting && !waiting(Wait::forItsEnd))
            return Forwarded::stopped;
        std::this_thread::sleep_for(kLookAgain);
    }
}

bool SingleInstance::listen(std::function<void(const QStringList&)> onArguments) {
    const QByteArray lockFile = QFile::encodeName(lockPath(socketPath_));
    lock_.reset(::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock_.get() < 0 || ::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        lock_.reset();
        error_ = reason == EWOULDBLOCK ? QStringLiteral("Another instance is running.")
                                       : QStringLiteral("Could not lock %1: %2")
                                             .arg(QString::fromLocal8Bit(lockFile),
                                                  QString::fromLocal8Bit(std::strerror(reason)));
        return false;
    }
    {
        QLocalSocket probe;
        probe.connectToServer(socketPath_);
        if (probe.waitForConnected(1000)) {
            lock_.reset();
            error_ = QStringLiteral("Another instance is running.");
            return false;
        }
    }
    // Nobody answers: a file left there is stale.
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(8);
    if (!server_->listen(socketPath_)) {
        error_ = server_->errorString();
        server_.reset();
        lock_.reset(); // later starts do not wait for an instance that never listens
        return false;
    }
    onArguments_ = std::move(onArguments);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] { accept(); });
    return true;
}

void SingleInstance::stopListening() {
    if (!server_)
        return;
    onArguments_ = nullptr;
    server_->close(); // removes the socket file; connections not accepted yet are refused
    // Those accepted whose arguments have not been taken end without an answer.
    for (QLocalSocket* socket : server_->findChildren<QLocalSocket*>())
        socket->abort();
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        // A peer that stalls is dropped, so it cannot hold a connection open.
        QTimer::singleShot(kPeerTimeoutMilliseconds, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->read(kMaxMessageBytes - buffer->size() + 1));
            if (buffer->size() > kMaxMessageBytes) {
                socket->abort();
                return;
            }
            if (buffer->size() < 4)
                return;
            const quint32 length = qFromBigEndian<quint32>(buffer->constData());
            if (length > static_cast<quint32>(kMaxMessageBytes - 4)) {
                socket->abort();
                return;
            }
            if (buffer->size() < static_cast<qsizetype>(length) + 4)
                return;
            const std::optional<QStringList> arguments = decodeForwardedArguments(buffer->mid(4, length));
            if (!arguments) {
                socket->abort();
                return;
            }
            buffer->clear();
            if (!onArguments_) {
                socket->abort(); // ending: the start that sent them goes on once this instance has ended
                return;
            }
            socket->putChar(kAccepted);
            socket->flush();
            socket->disconnectFromServer();
            onArguments_(*arguments);
        });
    }
}

} // namespace platform
