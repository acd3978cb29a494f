#pragma once

#include "platform/file_descriptor.h"

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// One running instance per user: the first instance listens on a local socket, and a later start hands its
// command-line arguments to it and exits. The socket lives in $XDG_RUNTIME_DIR (else in the per-user private
// temporary folder) and is accessible to its owner only; a connecting peer of another user is refused, and a
// message is refused above kMaxMessageBytes or when it is not a list of texts.
//
// The instance also holds a lock on a file beside the socket ("<socket>.lock") for as long as it lives, and
// an instance that is ending (it quits: stopListening) takes no more arguments but holds the lock until it
// has ended. A later start that finds nobody taking its arguments while the lock is held waits for the lock
// and then goes on as the instance: its arguments are never handed to an instance that drops them.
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
        delivered,   // the running instance took the arguments
        noInstance,  // no instance runs, or it ended without taking the arguments: this start is to go on
        tooLarge,    // an instance runs, but the arguments exceed the message limit; nothing was sent
        unconfirmed, // the running instance has the arguments but did not answer before this start stopped
                     // waiting (its limit, or `waiting`): it may still take them
        notTaken, // an instance listens but took no connection, or not the whole message, before this start
                  // stopped waiting: nothing it can take was sent
        stopped,  // an instance is ending, and this start stopped waiting for it: nothing was sent
    };

    // What a start waits for: an instance that is ending (it holds the lock but takes nothing), or the answer
    // of one that listens but has not answered within the time-out (it is still starting, or held up).
    enum class Wait { forItsEnd, forItsAnswer };

    // How long a start that may wait waits at most for the answer of a listening instance. Only the
    // confirmation is waited for: the arguments are the instance's once handed over, and it takes them when
    // it gets to them, however late. The limit covers an instance that is still starting (settling what
    // earlier runs left) or whose main thread is held up for a while, and ends a start whose instance is
    // stopped or blocked instead of leaving it behind for ever.
    static constexpr std::chrono::milliseconds kAnswerLimit = std::chrono::seconds(30);

    // Hands the arguments to a running instance. An instance that is ending is waited for, however long it
    // takes: noInstance once it has ended, or delivered when a new instance has begun to listen meanwhile and
    // took them. `waiting` is asked at each look of a wait (about ten a second, the first when it begins)
    // whether to go on: stopped or unconfirmed or notTaken when it answers false. A listening instance that
    // does not answer within the time-out has not confirmed the arguments (unconfirmed, or notTaken when it
    // took not even the connection); with `waiting`, its answer is waited for until `answerLimit`.
    //
    // The wait for an ending instance has no limit of its own: nothing was handed over, and a start that gave
    // up would drop its arguments, where it goes on as the instance once the ending one has ended. What
    // bounds it is the quit it waits for: a termination signal's quit ends within its deadline, and one the
    // user asked for waits for its cleanup (a long meeting's mix, its transcription) however long that takes,
    // the window saying what for; this start waits alike, until a signal asks it to stop (`waiting`).
    Forwarded forward(const QStringList& arguments, int timeoutMilliseconds = 3000,
                      const std::function<bool(Wait)>& waiting = {},
                      std::chrono::milliseconds answerLimit = kAnswerLimit) const;

    // Takes the lock and starts listening; `onArguments` is called on this thread with each forwarded list.
    // False when another instance holds the lock or answers on the socket, or the lock or the socket cannot
    // be made (see errorString()). A socket file left by an instance that ended without removing it is
    // replaced.
    bool listen(std::function<void(const QStringList&)> onArguments);
    // The instance is ending: it takes no more arguments (the socket goes, and a connection whose arguments
    // have not been taken is closed without an answer), and keeps the lock until this object goes.
    void stopListening();

    const QString& socketPath() const { return socketPath_; }
    const QString& errorString() const { return error_; }

private:
    void accept();

    QString socketPath_;
    QString error_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const QStringList&)> onArguments_;
    FileDescriptor lock_;
};

// The message for a list of arguments; nothing when it would be larger than the limit.
std::optional<QByteArray> encodeForwardedArguments(const QStringList& arguments);
// The arguments of a complete message body (without its length); nothing when it is not a JSON array of
// texts.
std::optional<QStringList> decodeForwardedArguments(const QByteArray& body);

} // namespace platform
