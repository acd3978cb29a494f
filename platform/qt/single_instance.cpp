#include "platform/qt/single_instance.h"

#include "platform/json.h"
#include "platform/paths.h"
#include "platform/qt/qt_text.h"

#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kPeerTimeoutMilliseconds = 5000;
constexpr char kAccepted = 'A';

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

SingleInstance::Forwarded SingleInstance::forward(const QStringList& arguments,
                                                  int timeoutMilliseconds) const {
    const std::optional<QByteArray> message = encodeForwardedArguments(arguments);
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMilliseconds))
        return Forwarded::noInstance;
    if (!message)
        return Forwarded::tooLarge;
    // An instance that ends meanwhile (killed, or quitting) closes the connection without its answer: the
    // start goes on as the instance. One that is there and takes nothing has failed.
    const auto notTaken = [&socket] {
        return socket.error() == QLocalSocket::PeerClosedError ? Forwarded::noInstance : Forwarded::failed;
    };
    socket.write(*message);
    if (!socket.waitForBytesWritten(timeoutMilliseconds))
        return notTaken();
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMilliseconds))
            return notTaken();
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kAccepted ? Forwarded::delivered : Forwarded::failed;
}

bool SingleInstance::listen(std::function<void(const QStringList&)> onArguments) {
    {
        QLocalSocket probe;
        probe.connectToServer(socketPath_);
        if (probe.waitForConnected(1000)) {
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
        return false;
    }
    onArguments_ = std::move(onArguments);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] { accept(); });
    return true;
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
            socket->putChar(kAccepted);
            socket->flush();
            socket->disconnectFromServer();
            if (onArguments_)
                onArguments_(*arguments);
        });
    }
}

} // namespace platform
