#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// One running instance per user: the first instance listens on a local socket, and a later start hands its
// command-line arguments to it and exits. The socket lives in $XDG_RUNTIME_DIR (else in the per-user private
// temporary folder) and is accessible to its owner only; a connecting peer of another user is refused, and a
// message is refused above kMaxMessageBytes or when it is not a list of texts.
//
// A message is a 4-byte big-endian length and that many bytes of a JSON array of strings; the instance
// answers one byte, "A", once it has taken the arguments.
class SingleInstance final : public QObject {
public:
    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;

    // `fileName` inside the user's runtime folder.
    static QString defaultSocketPath(const QString& fileName);

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Forwarded {
        delivered,  // the running instance took the arguments
        noInstance, // nothing listens on the socket, or the instance ended before taking the arguments
        tooLarge,   // an instance runs, but the arguments exceed the message limit; nothing was sent
        failed,     // an instance runs but did not take them within the time-out
    };

    // Hands the arguments to a running instance.
    Forwarded forward(const QStringList& arguments, int timeoutMilliseconds = 3000) const;

    // Starts listening; `onArguments` is called on this thread with each forwarded list. False when another
    // instance answers on the socket, or the socket cannot be made (see errorString()). A socket file left by
    // an instance that ended without removing it is replaced.
    bool listen(std::function<void(const QStringList&)> onArguments);

    const QString& socketPath() const { return socketPath_; }
    const QString& errorString() const { return error_; }

private:
    void accept();

    QString socketPath_;
    QString error_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const QStringList&)> onArguments_;
};

// The message for a list of arguments; nothing when it would be larger than the limit.
std::optional<QByteArray> encodeForwardedArguments(const QStringList& arguments);
// The arguments of a complete message body (without its length); nothing when it is not a JSON array of
// texts.
std::optional<QStringList> decodeForwardedArguments(const QByteArray& body);

} // namespace platform
