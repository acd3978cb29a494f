#include "platform/file_descriptor.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/single_instance.h"
#include "testing/platform/qt/qt_test_support.h"
#include "testing/temp_dir.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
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
// as the instance. One that is there and never answers has failed.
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
        {"reads them and never answers", true, false, Forwarded::failed, 300},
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

TEST(SingleInstancePath, LivesInTheRuntimeFolder) {
    testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(SingleInstance::defaultSocketPath(QStringLiteral("lumaret.socket")),
              QStringLiteral("/run/user/4242/lumaret.socket"));
}

} // namespace
} // namespace platform
