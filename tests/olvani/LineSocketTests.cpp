/*
 * Checks sockets in the file system that carry one line of text per message: opening and
 * connecting, writing a line, and splitting the incoming bytes into lines again. Failures are
 * expected as SocketError with the failed call and its errno. Where a test sends more than the
 * kernel buffers hold, a second thread writes while the test thread reads, since a blocking write
 * would otherwise wait forever. Those threads use local variables by reference and are joined
 * before the variables go away.
 */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Olvani/LineSocket.h"
#include "tests/fixtures/Fixtures.h"

using fixtures::TemporaryFolder;

using olvani::LineReader;
using olvani::LineSocket::SocketError;
namespace LineSocket = olvani::LineSocket;

namespace {

// Reads the Linux list of open descriptors. The one opened for the listing is counted as well, but
// equally in every call, so differences between two counts are exact.
int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Owns both ends of a connected pair. A test may close the writing end early to signal the end of
// the stream; the destructor then closes what is left.
struct SocketPair {
    int reading = -1;
    int writing = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        reading = fds[0];
        writing = fds[1];
    }
    ~SocketPair() {
        closeWriting();
        ::close(reading);
    }
    // The write blocks once the kernel buffer is full, so without a reader at work this suits
    // short texts.
    void send(const std::string& bytes) const {
        ASSERT_EQ(::write(writing, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWriting() {
        if (writing >= 0) ::close(writing);
        // Marks the end as closed, so the second call from the destructor cannot close a
        // descriptor number that has since been reused.
        writing = -1;
    }
};

// The zero timeout makes this a question, not a wait. A closed peer would count as pending too, so
// ask while the writing end is open.
bool hasPendingBytes(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1;
}

bool isCloseOnExec(int fd) {
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

}  // namespace

TEST(LineSocket, PathLengthLimit) {
    TemporaryFolder folder;
    const auto prefix = (folder / "").string();
    // The prefix ends with the separator, and the filling brings the whole path to exactly the
    // maximum. One more byte is then the shortest path that must fail.
    const std::string exact = prefix + std::string(LineSocket::maximumPathLength - prefix.size(), 's');
    const int before = openDescriptorCount();
    const int fd = LineSocket::listen(exact);
    EXPECT_TRUE(isCloseOnExec(fd));
    const int client = LineSocket::connect(exact);
    EXPECT_TRUE(isCloseOnExec(client));
    ::close(client);
    ::close(fd);
    // Both functions have the same signature, so one loop can check that they refuse the path in
    // the same way.
    for (const auto& operation : {LineSocket::listen, LineSocket::connect}) {
        try {
            operation(exact + "x");
            ADD_FAILURE();
        } catch (const SocketError& error) {
            EXPECT_EQ(error.kind(), SocketError::Kind::pathTooLong);
            EXPECT_STREQ(error.what(), "Socket path is too long");
        }
    }
    // Neither the successful calls nor the refused ones may leave a descriptor open.
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(LineSocket, ConnectingWhereNothingListens) {
    TemporaryFolder folder;
    try {
        LineSocket::connect(folder / "missing.sock");
        FAIL();
    } catch (const SocketError& error) {
        EXPECT_EQ(error.call(), "connect");
        // No socket file exists, so the system reports a missing file. With a file that nobody
        // listens on it would be a refused connection.
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_EQ(std::string(error.what()), "connect failed: No such file or directory");
    }
}

TEST(LineSocket, ListeningReplacesAStaleSocketButNeverALiveOne) {
    TemporaryFolder folder;
    const auto path = (folder / "agent.sock").string();
    ::close(LineSocket::listen(path));  // leaves a socket file nobody answers on
    ASSERT_TRUE(std::filesystem::is_socket(path));
    // Closing a listening socket leaves its file behind, and bind fails on an existing path. This
    // succeeds because listen removes a socket file on which nobody answers.
    const int server = LineSocket::listen(path);
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    try {
        LineSocket::listen(path);
        FAIL();
    } catch (const SocketError& error) {
        // The live server's file is left in place, so the refusal comes from bind itself.
        EXPECT_EQ(error.call(), "bind");
        EXPECT_EQ(error.errorNumber(), EADDRINUSE);
    }
    // The first server still has its file and answers on it; before our client it sees the
    // probe that found it alive, a connection closed without a line.
    const int client = LineSocket::connect(path);
    LineSocket::writeLine(client, "ping");
    // Connections are accepted in the order they arrived, so the probe has to be taken before the
    // client.
    const int probe = ::accept(server, nullptr, nullptr);
    EXPECT_EQ(LineReader(probe).readLine(), std::nullopt);
    const int accepted = ::accept(server, nullptr, nullptr);
    EXPECT_EQ(LineReader(accepted).readLine(), "ping");
    ::close(probe);
    ::close(accepted);
    ::close(client);
    ::close(server);

    // A file that is not a socket is never removed.
    const auto plain = (folder / "plain").string();
    ::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_THROW(LineSocket::listen(plain), SocketError);
    EXPECT_TRUE(std::filesystem::is_regular_file(plain));
}

TEST(LineSocket, ListeningBesideAServerWithAFullBacklogFailsAtOnce) {
    TemporaryFolder folder;
    const auto path = (folder / "agent.sock").string();
    const int server = LineSocket::listen(path);
    // Clients that connect without waiting until the server, which never accepts, has no room.
    const auto address = [&] {
        // Zeroed first, so the path copied without its terminator still ends in a null byte.
        sockaddr_un result{};
        result.sun_family = AF_UNIX;
        std::memcpy(result.sun_path, path.data(), path.size());
        return result;
    }();
    std::vector<int> waiting;
    for (;;) {
        // Non-blocking, so that a full backlog shows as EAGAIN instead of making this loop wait.
        // The clients that got in stay open to keep their places.
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(client, 0);
        if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // errno is read before the close below, which could change it.
            EXPECT_EQ(errno, EAGAIN);
            ::close(client);
            break;
        }
        waiting.push_back(client);
        // Ends the test if the backlog never seems to fill, rather than using up descriptors.
        ASSERT_LT(waiting.size(), 1000u);
    }

    // The server still lives: a second one is refused, and never waits for room.
    std::promise<std::optional<int>> outcome;
    auto result = outcome.get_future();
    // listen might block here, which is the very thing under test, so it runs in its own thread
    // and the wait below can give up. An empty outcome means that listen wrongly succeeded.
    std::thread second([&] {
        try {
            ::close(LineSocket::listen(path));
            outcome.set_value(std::nullopt);
        } catch (const SocketError& error) {
            outcome.set_value(error.errorNumber());
        }
    });
    const bool answered = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "listen waited for room in the live server's backlog";
    ::close(server);  // wakes a probe that waits, so the thread can end
    second.join();
    // A full backlog must count as a live server. Taking EAGAIN for a dead one would remove the
    // file of a running server.
    EXPECT_EQ(result.get(), EADDRINUSE);
    for (const int client : waiting) ::close(client);
}

TEST(LineReader, SplitsLinesAsTheyArrive) {
    SocketPair pair;
    LineReader reader(pair.reading);
    pair.send("a\nb\n");
    EXPECT_EQ(reader.readLine(), "a");
    EXPECT_EQ(reader.readLine(), "b");
    // Both lines came in one write, and nothing of them is left in the socket.
    EXPECT_FALSE(hasPendingBytes(pair.reading));
    pair.send("x\r\n\nabc");
    // Only the newline ends a line, so the carriage return stays. An empty line is an empty
    // string, distinct from the empty optional that marks the end.
    EXPECT_EQ(reader.readLine(), "x\r");
    EXPECT_EQ(reader.readLine(), "");
    pair.closeWriting();
    // Text without a final newline is still returned once the peer has closed, and after that the
    // end is reported on every call.
    EXPECT_EQ(reader.readLine(), "abc");
    EXPECT_EQ(reader.readLine(), std::nullopt);
    EXPECT_EQ(reader.readLine(), std::nullopt);
}

TEST(LineReader, PeerClosingWithoutDataEndsAtOnce) {
    SocketPair pair;
    pair.closeWriting();
    LineReader reader(pair.reading);
    EXPECT_EQ(reader.readLine(), std::nullopt);
}

TEST(LineReader, LinesInRandomPiecesComeBackWhole) {
    SocketPair pair;
    std::mt19937 random(7);
    std::vector<std::string> lines;
    std::string stream;
    for (int index = 0; index < 300; ++index) {
        // The first line has 200000 bytes, every tenth up to 69999 and the others up to 299. A
        // length of zero is possible, so empty lines can occur too.
        const auto length = index == 0 ? 200000 : random() % (index % 10 == 0 ? 70000 : 300);
        std::string line(length, '\0');
        for (auto& byte : line) byte = static_cast<char>('a' + random() % 26);
        lines.push_back(line);
        stream += line + "\n";
    }
    std::thread writer([&] {
        std::size_t at = 0;
        std::mt19937 pieces(11);
        while (at < stream.size()) {
            // Pieces of 1 to 100000 bytes bear no relation to the lines: one may hold many lines
            // or just part of one.
            const auto size = std::min<std::size_t>(1 + pieces() % 100000, stream.size() - at);
            if (::write(pair.writing, stream.data() + at, size) != static_cast<ssize_t>(size)) std::abort();
            at += size;
        }
        pair.closeWriting();
    });
    LineReader reader(pair.reading);
    for (const auto& line : lines) {
        const auto read = reader.readLine();
        ASSERT_TRUE(read);
        ASSERT_EQ(*read, line);
    }
    EXPECT_EQ(reader.readLine(), std::nullopt);
    writer.join();
}

TEST(LineReader, ALineLongerThanTheLimitEndsTheStream) {
    SocketPair pair;
    LineReader reader(pair.reading, 1000);
    // The limit counts the line without its newline: 1000 bytes pass and 1001 do not. The short
    // line c after it is not returned either, since the stream stays ended.
    pair.send(std::string(1000, 'a') + "\n" + std::string(1001, 'b') + "\nc\n");
    EXPECT_EQ(reader.readLine(), std::string(1000, 'a'));
    EXPECT_EQ(reader.readLine(), std::nullopt);
    EXPECT_EQ(reader.readLine(), std::nullopt);

    // Also without any newline at all: the reader stops reading past the limit.
    SocketPair endless;
    LineReader capped(endless.reading, 200000);
    std::thread writer([&] {
        const std::string block(65536, 'z');
        // Runs until sending fails. The flag turns the broken connection into an error instead of
        // a signal that would end the process.
        while (::send(endless.writing, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    EXPECT_EQ(capped.readLine(), std::nullopt);
    ::shutdown(endless.reading, SHUT_RDWR);
    // The shutdown above makes a blocked send fail. Without it the writer would wait on a full
    // buffer and this join would never return.
    writer.join();
}

TEST(LineReader, ALineLongerThanTheLimitGoesToItsHandlerAndReadingGoesOn) {
    SocketPair pair;
    std::string passed;
    std::vector<std::string> overlong;
    // With a handler, an overlong line no longer ends the stream. It arrives in pieces, and the
    // last flag closes it, at which point the collected text is stored and the collector emptied
    // for the next one.
    LineReader reader(pair.reading, 1000, [&](std::string_view piece, bool last) {
        passed.append(piece);
        if (last) overlong.push_back(std::exchange(passed, {}));
    });
    const std::string longLine(300000, 'b');
    std::thread writer([&] {
        const auto stream = std::string(1000, 'a') + "\n" + std::string(1001, 'c') + "\nd\n" + longLine + "\n\n" + longLine;
        // In pieces, so a long line spans many reads.
        for (std::size_t at = 0; at < stream.size(); at += 7919) {
            const auto size = std::min<std::size_t>(7919, stream.size() - at);
            if (::write(pair.writing, stream.data() + at, size) != static_cast<ssize_t>(size)) std::abort();
        }
        pair.closeWriting();
    });
    EXPECT_EQ(reader.readLine(), std::string(1000, 'a'));
    // The 1001 bytes of c lie between the two results and went to the handler during this call.
    EXPECT_EQ(reader.readLine(), "d");
    EXPECT_EQ(reader.readLine(), "");
    // The stream ends inside the last long line: it is handed over whole, then the end.
    EXPECT_EQ(reader.readLine(), std::nullopt);
    writer.join();
    EXPECT_EQ(overlong, (std::vector<std::string>{std::string(1001, 'c'), longLine, longLine}));
    // Nothing left over means that each long line got its closing call, including the one cut off
    // by the end of the stream.
    EXPECT_TRUE(passed.empty());
}

TEST(LineSocket, WritesWholeLines) {
    SocketPair pair;
    LineReader reader(pair.reading);
    LineSocket::writeLine(pair.writing, "");
    EXPECT_EQ(reader.readLine(), "");
    // Three megabytes exceed what the socket buffers usually hold, so the line goes out while the
    // reader is already taking it in.
    const std::string large(3 * 1024 * 1024, 'q');
    std::thread writer([&] { LineSocket::writeLine(pair.writing, large); });
    EXPECT_EQ(reader.readLine(), large);
    writer.join();
}

TEST(LineSocket, WritingToAClosedPeerFailsWithoutASignal) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[1]);
    try {
        LineSocket::writeLine(fds[0], "anyone?");
        FAIL();
    } catch (const SocketError& error) {
        EXPECT_EQ(error.call(), "write");
        // By default, writing to a closed peer raises SIGPIPE, which would end the test process
        // before any error could be seen.
        EXPECT_EQ(error.errorNumber(), EPIPE);
        EXPECT_EQ(std::string(error.what()), "write failed: Broken pipe");
    }
    ::close(fds[0]);
}

namespace {
// Does nothing, but has to be a real function: an ignored signal would not interrupt the read, and
// the default action would end the process.
void ignoreSignal(int) {}
}  // namespace

TEST(LineReader, ASignalBetweenTwoHalvesDoesNotSplitTheLine) {
    // Without SA_RESTART a blocked read returns EINTR, as in the bridge with SIGCHLD.
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    SocketPair pair;
    // Written by the reader thread and looked at after the join, so these need no lock.
    std::optional<std::string> line;
    std::optional<std::string> next;
    std::atomic<bool> started{false};
    std::thread readerThread([&] {
        LineReader reader(pair.reading);
        started = true;
        line = reader.readLine();
        next = reader.readLine();
    });
    while (!started) std::this_thread::yield();
    pair.send("{\"first\":");
    // Twenty signals, 2 ms apart, reach the reader while it holds the first half and waits for the
    // rest. Treating an interrupted read as the end would return half a line.
    for (int signal = 0; signal < 20; ++signal) {
        ::pthread_kill(readerThread.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pair.send("\"half\"}\n");
    pair.closeWriting();
    readerThread.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(line, "{\"first\":\"half\"}");
    EXPECT_EQ(next, std::nullopt);
}
