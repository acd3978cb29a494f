#include "platform/file_descriptor.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/single_instance.h"
#include "testing/eventually.h"
#include "testing/platform/qt/qt_test_support.h"
#include "testing/temp_dir.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using qt_testing::processEventsUntil;
using Forwarded = SingleInstance::Forwarded;

class SingleInstanceTest : public ::testing::Test {
protected:
    QString socketPath() const { return qtText((dir.path() / "lumaret.socket").string()); }

    // The second start runs on a thread of its own, as it would in its own process, while this thread runs
    // the first instance's event loop.
    Forwarded forwardFromAnotherThread(const QStringList& arguments) {
        auto result =
            std::async(std::launch::async, [&] { return SingleInstance(socketPath()).forward(arguments); });
        EXPECT_TRUE(processEventsUntil(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return result.get();
    }

    // Whether a connection waits, not taken yet, on a socket this process listens on. The kernel lists it in
    // /proc/net/unix under the address the listener was made at (QLocalServer makes it elsewhere and moves
    // it), as connecting (state 02), until it is accepted.
    static bool waitsInTheBacklog() {
        std::set<std::string> ours; // the inodes of this process's sockets
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            if (!error && target.starts_with("socket:["))
                ours.insert(target.substr(8, target.size() - 9));
        }
        std::set<std::string> listening; // the addresses of those that listen
        std::vector<std::string> connecting;
        std::istringstream lines(testing_support::readFile("/proc/net/unix"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line); // Num RefCount Protocol Flags Type St Inode Path
            std::string num, refs, protocol, flags, type, state, inode, address;
            fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> address;
            if (flags == "00010000" && ours.contains(inode))
                listening.insert(address);
            else if (state == "02")
                connecting.push_back(address);
        }
        return std::ranges::any_of(connecting,
                                   [&](const std::string& address) { return listening.contains(address); });
    }

    testing_support::TempDir dir;
};

TEST_F(SingleInstanceTest, HandsTheArgumentsOfALaterStartToTheRunningInstance) {
    SingleInstance first(socketPath());
    std::vector<QStringList> received;
    ASSERT_TRUE(first.listen([&](const QStringList& arguments) { received.push_back(arguments); }));

    const QStringList arguments{QStringLiteral("vellorquin://start?name=Ünïcode%20mode"),
                                QStringLiteral("/home/user/Meeting notes.m4a"), QString()};
    EXPECT_EQ(forwardFromAnotherThread(arguments), Forwarded::delivered);
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], arguments);

    EXPECT_EQ(forwardFromAnotherThread({}), Forwarded::delivered);
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 2; }));
    EXPECT_TRUE(received[1].isEmpty());
}

TEST_F(SingleInstanceTest, ReportsWhenNoInstanceRunsAndRefusesASecondListener) {
    EXPECT_EQ(SingleInstance(socketPath()).forward({QStringLiteral("x")}), Forwarded::noInstance);

    SingleInstance first(socketPath());
    ASSERT_TRUE(first.listen([](const QStringList&) {}));
    auto second = std::async(std::launch::async, [&] {
        SingleInstance other(socketPath());
        return other.listen([](const QStringList&) {});
    });
    ASSERT_TRUE(processEventsUntil(
        [&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(second.get());
}

TEST_F(SingleInstanceTest, TheSocketIsPrivateAndAStaleOneIsReplaced) {
    // A socket file left behind by an instance that was killed: nothing listens on it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath().toStdString();
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    SingleInstance first(socketPath());
    ASSERT_TRUE(first.listen([](const QStringList&) {})) << first.errorString().toStdString();
    struct stat status {};
    ASSERT_EQ(::stat(socketPath().toStdString().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 077, 0u) << std::oct << status.st_mode;
}

TEST_F(SingleInstanceTest, RefusesOversizedAndMalformedMessagesAndKeepsServing) {
    SingleInstance first(socketPath());
    std::vector<QStringList> received;
    ASSERT_TRUE(first.listen([&](const QStringList& arguments) { received.push_back(arguments); }));

    QStringList huge{QString(SingleInstance::kMaxMessageBytes, QLatin1Char('a'))};
    EXPECT_EQ(forwardFromAnotherThread(huge), Forwarded::tooLarge);

    struct Raw {
        const char* name;
        QByteArray bytes;
    };
    QByteArray claimsTooMuch(4, '\0');
    qToBigEndian<quint32>(10'000'000, claimsTooMuch.data());
    const auto framed = [](const QByteArray& body) {
        QByteArray message(4, '\0');
        qToBigEndian<quint32>(static_cast<quint32>(body.size()), message.data());
        return message + body;
    };
    const Raw raws[] = {
        {"length above the limit", claimsTooMuch},
        {"not JSON", framed("not json")},
        {"not a list", framed(R"({"a":"b"})")},
        {"a list with a number", framed(R"(["a",1])")},
    };
    for (const Raw& raw : raws) {
        SCOPED_TRACE(raw.name);
        auto answer = std::async(std::launch::async, [&] {
            QLocalSocket socket;
            socket.connectToServer(socketPath());
            if (!socket.waitForConnected(3000))
                return QByteArray("no connection");
            socket.write(raw.bytes);
            socket.waitForBytesWritten(3000);
            socket.waitForReadyRead(3000);
            return socket.readAll();
        });
        ASSERT_TRUE(processEventsUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(answer.get(), QByteArray());
    }
    EXPECT_TRUE(received.empty());

    EXPECT_EQ(forwardFromAnotherThread({QStringLiteral("after")}), Forwarded::delivered);
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 1; }));
}

// A running instance ends (killed, or quitting) while a later start hands it its arguments: the start goes on
// as the instance. One that is there and never answers has them, unconfirmed.
TEST_F(SingleInstanceTest, ALaterStartGoesOnAsTheInstanceWhenTheRunningOneEndsBeforeTakingTheArguments) {
    struct Case {
        const char* name;
        bool accepts; // takes the connection and reads the whole message
        bool ends;
        Forwarded forwarded;
        int timeoutMilliseconds;
    };
    const Case cases[] = {
        {"ends with the connection waiting to be taken", false, true, Forwarded::noInstance, 120'000},
        {"ends after reading the arguments", true, true, Forwarded::noInstance, 120'000},
        {"reads them and never answers", true, false, Forwarded::unconfirmed, 300},
    };
    const QStringList arguments{QStringLiteral("vellorquin://start")};
    const qsizetype messageBytes = encodeForwardedArguments(arguments)->size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLocalServer::removeServer(socketPath());
        // The running instance, with nothing of it but its socket.
        std::optional<FileDescriptor> listener;
        listener.emplace(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath().toStdString();
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::bind(listener->get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener->get(), 8), 0);

        auto forwarded = std::async(std::launch::async, [&] {
            return SingleInstance(socketPath()).forward(arguments, c.timeoutMilliseconds);
        });
        pollfd waiting{listener->get(), POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 120'000), 1) << "the later start never connected";
        std::optional<FileDescriptor> connection;
        if (c.accepts) {
            connection.emplace(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
            ASSERT_GE(connection->get(), 0);
            std::string received;
            char buffer[4096];
            while (static_cast<qsizetype>(received.size()) < messageBytes) {
                const ssize_t count = ::read(connection->get(), buffer, sizeof buffer);
                ASSERT_GT(count, 0);
                received.append(buffer, static_cast<std::size_t>(count));
            }
        }
        if (c.ends) {
            connection.reset();
            listener.reset();
        }
        EXPECT_EQ(forwarded.get(), c.forwarded);
    }
}

// The running instance is quitting at each phase of its end: it has stopped taking arguments before the later
// start connects, or between the connection and the arguments, or its event loop has ended with the later
// start's connection still waiting to be taken. The later start says that it waits, hands nothing to the
// quitting instance, and goes on as the instance once that has ended; or, when a new instance has begun to
// listen meanwhile, hands its arguments to that one; or stops waiting when asked to, having sent nothing.
TEST_F(SingleInstanceTest, ALaterStartWaitsForAQuittingInstanceAndGoesOnOnceItHasEnded) {
    enum class Phase { beforeTheConnection, beforeTheArguments, afterTheEventLoop };
    // While the later start waits: the quitting instance ends; an instance that has the lock begins to listen
    // (the next one, which took it as the quitting one ended); the start is asked to stop waiting (a signal).
    enum class Then { ends, anotherListens, startStopsWaiting };
    struct Case {
        const char* name;
        Phase phase;
        Then then;
        Forwarded forwarded;
    };
    const Case cases[] = {
        {"stopped before the start connects", Phase::beforeTheConnection, Then::ends, Forwarded::noInstance},
        {"stopped between connection and arguments", Phase::beforeTheArguments, Then::ends,
         Forwarded::noInstance},
        {"stopped after its event loop ended", Phase::afterTheEventLoop, Then::ends, Forwarded::noInstance},
        {"stopped, and one that has the lock begins to listen", Phase::beforeTheConnection,
         Then::anotherListens, Forwarded::delivered},
        {"stopped, and the start stops waiting", Phase::beforeTheConnection, Then::startStopsWaiting,
         Forwarded::stopped},
    };
    const QStringList arguments{QStringLiteral("vellorquin://start"),
                                QStringLiteral("file:///home/user/a.m4a")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QStringList> takenByTheQuitting;
        auto quitting = std::make_unique<SingleInstance>(socketPath());
        ASSERT_TRUE(quitting->listen([&](const QStringList& taken) { takenByTheQuitting.push_back(taken); }));
        if (c.phase == Phase::beforeTheConnection)
            quitting->stopListening();

        if (c.phase == Phase::beforeTheArguments) {
            // The instance takes the start's connection, stops, and only then do the arguments come on it:
            // they are not taken, and the connection closes without an answer, after which the start looks
            // again.
            FileDescriptor raw(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = socketPath().toStdString();
            std::copy(path.begin(), path.end(), address.sun_path);
            ASSERT_EQ(::connect(raw.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_TRUE(processEventsUntil([&] { return !waitsInTheBacklog(); })) << "taken";
            quitting->stopListening();
            const QByteArray message = *encodeForwardedArguments(arguments);
            [[maybe_unused]] const ssize_t
                sent = // refused when the instance has closed the connection already
                ::send(raw.get(), message.constData(), static_cast<std::size_t>(message.size()),
                       MSG_NOSIGNAL);
            processEventsUntil([] { return false; }, 200);
            char answer = 0;
            EXPECT_LE(::read(raw.get(), &answer, 1), 0) << "closed without an answer";
        }

        std::atomic<bool> waits{false};
        std::atomic<bool> stopWaiting{false};
        auto forwarded = std::async(std::launch::async, [&] {
            return SingleInstance(socketPath()).forward(arguments, 120000, [&](SingleInstance::Wait wait) {
                waits = waits || wait == SingleInstance::Wait::forItsEnd;
                return !stopWaiting;
            });
        });
        if (c.phase == Phase::afterTheEventLoop) {
            // Nothing of the instance's loop runs any more: the start's connection waits to be taken until
            // the end of the program stops the listening.
            ASSERT_TRUE(testing_support::eventually([&] { return waitsInTheBacklog(); }));
            quitting->stopListening();
        }
        ASSERT_TRUE(processEventsUntil([&] { return waits.load(); })) << "the start says that it waits";
        processEventsUntil([] { return false; }, 300);
        EXPECT_EQ(forwarded.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "it waits while the quitting instance lives";
        std::vector<QStringList> takenByTheNext;
        QLocalServer next;
        QByteArray received;
        if (c.then == Then::startStopsWaiting) {
            stopWaiting = true;
        } else if (c.then == Then::anotherListens) {
            // One that has the lock begins to listen (the lock stays with the quitting one here, so that the
            // start cannot find it free in between): it takes the arguments at the start's next look.
            ASSERT_TRUE(next.listen(socketPath()));
            QObject::connect(&next, &QLocalServer::newConnection, &next, [&] {
                QLocalSocket* socket = next.nextPendingConnection();
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [&, socket] {
                    received += socket->readAll();
                    if (received.size() < 4 ||
                        received.size() <
                            4 + static_cast<qsizetype>(qFromBigEndian<quint32>(received.constData())))
                        return;
                    takenByTheNext.push_back(
                        decodeForwardedArguments(received.mid(4)).value_or(QStringList{}));
                    socket->putChar('A');
                    socket->flush();
                });
            });
        } else {
            quitting.reset();
        }
        ASSERT_TRUE(processEventsUntil(
            [&] { return forwarded.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(forwarded.get(), c.forwarded);
        EXPECT_TRUE(takenByTheQuitting.empty()) << "nothing was handed to the quitting instance";
        if (c.then == Then::anotherListens) {
            ASSERT_TRUE(processEventsUntil([&] { return takenByTheNext.size() == 1; }));
            EXPECT_EQ(takenByTheNext[0], arguments);
        } else if (c.then == Then::ends) {
            SingleInstance start(socketPath());
            EXPECT_TRUE(start.listen([](const QStringList&) {})) << "the start goes on as the instance";
        }
    }
}

// An instance that does not get to a later start within the time-out (it is still starting, its event loop
// held up): a start that may wait says so and waits for its answer, up to its limit. One that stops waiting,
// at the limit or when asked to (a signal), has not had the arguments confirmed, but an instance that has
// them takes them once it gets to them; one whose backlog was full took nothing of that start.
TEST_F(SingleInstanceTest, ALaterStartWaitsForTheAnswerOfABusyInstanceWithinItsLimit) {
    enum class Then { answers, limitPasses, startStopsWaiting };
    struct Case {
        const char* name;
        bool backlogFull; // more starts wait on the instance than it lets wait
        Then then;
        Forwarded forwarded;
    };
    const Case cases[] = {
        {"answered once it gets to them", false, Then::answers, Forwarded::delivered},
        {"its limit passes", false, Then::limitPasses, Forwarded::unconfirmed},
        {"the start stops waiting", false, Then::startStopsWaiting, Forwarded::unconfirmed},
        {"its backlog full, its limit passes", true, Then::limitPasses, Forwarded::notTaken},
        {"its backlog full, the start stops waiting", true, Then::startStopsWaiting, Forwarded::notTaken},
    };
    const QStringList arguments{QStringLiteral("vellorquin://start")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleInstance first(socketPath());
        std::vector<QStringList> received;
        ASSERT_TRUE(first.listen([&](const QStringList& taken) { received.push_back(taken); }));
        std::vector<FileDescriptor> waitingStarts;
        while (c.backlogFull) {
            waitingStarts.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = socketPath().toStdString();
            std::copy(path.begin(), path.end(), address.sun_path);
            if (::connect(waitingStarts.back().get(), reinterpret_cast<sockaddr*>(&address),
                          sizeof address) != 0) {
                ASSERT_EQ(errno, EAGAIN);
                break;
            }
            ASSERT_LT(waitingStarts.size(), 10'000u);
        }
        std::atomic<bool> waitsForTheAnswer{false};
        std::atomic<bool> stopWaiting{false};
        const auto limit =
            c.then == Then::limitPasses ? std::chrono::milliseconds(500) : testing_support::kHangLimit;
        auto forwarded = std::async(std::launch::async, [&] {
            return SingleInstance(socketPath())
                .forward(
                    arguments, 200,
                    [&](SingleInstance::Wait wait) {
                        waitsForTheAnswer = waitsForTheAnswer || wait == SingleInstance::Wait::forItsAnswer;
                        return !stopWaiting;
                    },
                    limit);
        });
        // A start still waiting when the case fails stops, so that the case ends.
        const auto stop = qScopeGuard([&] { stopWaiting = true; });
        const auto ended = [&] {
            return forwarded.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        // This thread, the instance's, is busy elsewhere until the start has waited past its time-out, and
        // stays so until the start has stopped waiting, unless it gets to the start meanwhile.
        ASSERT_TRUE(testing_support::eventually([&] { return waitsForTheAnswer.load() || ended(); }));
        EXPECT_TRUE(waitsForTheAnswer) << "the start says that it waits";
        if (c.then == Then::startStopsWaiting)
            stopWaiting = true;
        if (c.then != Then::answers) {
            ASSERT_TRUE(testing_support::eventually(ended)) << "the start ends by itself";
        }
        waitingStarts.clear();
        ASSERT_TRUE(processEventsUntil(ended));
        EXPECT_EQ(forwarded.get(), c.forwarded);
        if (c.forwarded == Forwarded::notTaken) {
            processEventsUntil([] { return false; }, 300);
            EXPECT_TRUE(received.empty());
        } else {
            ASSERT_TRUE(processEventsUntil([&] { return !received.empty(); })) << "the instance takes them";
            EXPECT_EQ(received, std::vector<QStringList>{arguments});
        }
    }
}

TEST(SingleInstancePath, LivesInTheRuntimeFolder) {
    testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(SingleInstance::defaultSocketPath(QStringLiteral("lumaret.socket")),
              QStringLiteral("/run/user/4242/lumaret.socket"));
}

} // namespace
} // namespace platform
