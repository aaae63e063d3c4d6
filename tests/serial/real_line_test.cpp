// The driver on real endpoints in real time: a pseudo-terminal, a spawned command and the
// program's own standard input and output. Small amounts, generous deadlines, no timing
// asserted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/lines/endpoint.h"
#include "platform/machine/clock.h"
#include "platform/machine/pc.h"
#include "platform/machine/wiring.h"
#include "serial/link.h"
#include "serial/uart_driver.h"
#include "tests/serial/uart_fixture.h"

namespace {

using namespace uart_test;

constexpr int64_t DEADLINE_MS = 10000;

class RealLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUartDriver();
        platform::ResetMachine();
        platform::UseRealClock();
    }
    void TearDown() override {
        ClosePort();
        platform::ReleaseEndpoints();
        platform::ResetMachine();
        if (Master >= 0) close(Master);
    }
    // A pseudo-terminal whose slave side is COM1; the test holds the master.
    // Waits (up to a deadline no loaded machine reaches) until count bytes can be read from fd.
    static bool AllReadable(int fd, size_t count) {
        for (int i = 0; i < 1000; ++i) {
            int readable = 0;
            if (ioctl(fd, FIONREAD, &readable) == 0 && static_cast<size_t>(readable) >= count)
                return true;
            usleep(5000);
        }
        return false;
    }
    void WirePty(const std::string& options = "") {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(Master, 0);
        ASSERT_EQ(grantpt(Master), 0);
        ASSERT_EQ(unlockpt(Master), 0);
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        platform::WireComPort(1, ptsname(Master) + options);
    }
    // Sends message through the driver while `echo` (if any) runs the far side, and
    // collects what comes back until it is all there or the deadline passes.
    ByteList Exchange(const ByteList& message, bool echoMaster) {
        ByteList received;
        size_t next = 0;
        int64_t deadline = platform::Now() + DEADLINE_MS;
        while (received.size() < message.size() && platform::Now() < deadline) {
            for (int i = 0; i < 8 && next < message.size(); ++i)
                SendByte(message[next++]);
            if (echoMaster) EchoMaster();
            while (CharReady())
                received.push_back(ReceiveByte());
            platform::DelayMs(1);
        }
        return received;
    }
    void EchoMaster() {
        uint8_t buffer[256];
        ssize_t n = read(Master, buffer, sizeof buffer);
        for (ssize_t done = 0; n > 0 && done < n;) {
            ssize_t w = write(Master, buffer + done, static_cast<size_t>(n - done));
            if (w > 0) done += w;
        }
    }
    int Master = -1;
};

TEST_F(RealLineTest, PtyLoopbackMovesBytesInOrder) {
    WirePty();
    ASSERT_TRUE(OpenPort(1, 57600));
    EXPECT_TRUE(CarrierPresent());
    const ByteList message = DataBytes(3000);
    EXPECT_EQ(Exchange(message, true), message);
}

// The wiring's clock setting: the device is set to the speed the line really runs at, the
// driver reports it, and bytes still move.
TEST_F(RealLineTest, ClockSettingGivesTheDeviceItsRealSpeed) {
    struct Row {
        const char* Options;
        int32_t Asked;
        int32_t Runs;
        speed_t Device;
    };
    for (const Row& row :
         {Row{"", 57600, 57600, B57600}, Row{",clock=2", 57600, 115200, B115200},
          Row{",clocal,clock=16", 57600, 921600, B921600}, Row{",clock=2", 2400, 4800, B4800}}) {
        SCOPED_TRACE(std::string(row.Options) + " at " + std::to_string(row.Asked));
        TearDown();
        SetUp();
        WirePty(row.Options);
        ASSERT_TRUE(OpenPort(1, row.Asked));
        EXPECT_EQ(LineSpeed(), row.Runs);
        termios t{};
        ASSERT_EQ(tcgetattr(Master, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), row.Device);
        const ByteList message = DataBytes(600);
        EXPECT_EQ(Exchange(message, true), message);
    }
    ClosePort();
    EXPECT_EQ(LineSpeed(), 0);
}

TEST_F(RealLineTest, PtyCarrierDropsWhenTheFarSideCloses) {
    WirePty();
    ASSERT_TRUE(OpenPort(1, 19200));
    platform::DelayMs(20);
    ASSERT_TRUE(CarrierPresent());
    close(Master);
    Master = -1;
    int64_t deadline = platform::Now() + DEADLINE_MS;
    while (CarrierPresent() && platform::Now() < deadline)
        platform::DelayMs(5);
    EXPECT_FALSE(CarrierPresent());
}

TEST_F(RealLineTest, ExecCatEchoes) {
    platform::WireComPort(1, "exec:cat");
    ASSERT_TRUE(OpenPort(1, 57600));
    ByteList message = DataBytes(2000);
    message.insert(message.begin(), {'h', 'e', 'l', 'l', 'o', '\r', '\n', 0x91, 0x93});
    EXPECT_EQ(Exchange(message, false), message);
    EXPECT_TRUE(CarrierPresent());
}

// However the far side ends (a command that exits, a TCP peer that closes, a pseudo-
// terminal's other side closed), the host sees the end as soon as it reads up to it, with
// the bytes read before it still waiting for the UART. The end must not overtake them:
// carrier stays until the UART has taken the last of them, and a moment more.
TEST_F(RealLineTest, ALinesEndComesAfterTheBytesBeforeIt) {
    const std::string last = "the last subpacket, then a cancel";
    enum class Far { Command, Tcp, Pty };
    for (Far far : {Far::Command, Far::Tcp, Far::Pty}) {
        SCOPED_TRACE(far == Far::Command ? "command" : far == Far::Tcp ? "TCP" : "pty");
        platform::Endpoint line;
        std::string error;
        int64_t now = platform::NowUs() + 1000000;
        auto queued = [&] {
            std::string text;
            for (const platform::WireByte& b : line.Input.Bytes)
                text += static_cast<char>(b.Byte);
            return text;
        };
        // The host's waits and reads, until done() or a deadline no loaded machine reaches.
        auto pumpUntil = [&](auto done) {
            for (int i = 0; i < 1000 && !done(); ++i, now += 5000) {
                usleep(5000);
                platform::NoteHostWait(line);
                platform::PumpEndpoint(line, now);
                platform::EndpointCarrier(line, now);  // a pseudo-terminal's hang-up shows here
            }
        };
        if (far == Far::Command) {
            ASSERT_TRUE(platform::ConnectEndpoint(line, "exec:printf '" + last + "'", error))
                << error;
        } else if (far == Far::Tcp) {
            int listener = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(listener, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
            ASSERT_EQ(listen(listener, 1), 0);
            ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
            std::string setting = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
            ASSERT_TRUE(platform::ConnectEndpoint(line, setting, error)) << error;
            int peer = accept(listener, nullptr, nullptr);
            close(listener);
            ASSERT_GE(peer, 0);
            ASSERT_EQ(write(peer, last.data(), last.size()), static_cast<ssize_t>(last.size()));
            close(peer);
        } else {
            // A pseudo-terminal drops what its other side has not read when it hangs up:
            // only what the host read before can come before the end.
            WirePty();
            ASSERT_TRUE(platform::ConnectEndpoint(line, ptsname(Master), error)) << error;
            ASSERT_EQ(write(Master, last.data(), last.size()), static_cast<ssize_t>(last.size()));
            pumpUntil([&] { return queued() == last; });
            close(Master);
            Master = -1;
        }
        pumpUntil([&] { return !line.Connected; });
        ASSERT_FALSE(line.Connected) << "the end was never read";
        ASSERT_EQ(queued(), last) << "read up to the end";
        size_t takenAfterTheEnd = 0;
        for (size_t left = last.size(); left > 0; --left) {
            if (!platform::EndpointCarrier(line, now)) ++takenAfterTheEnd;
            platform::TakeInput(line);
        }
        EXPECT_EQ(takenAfterTheEnd, 0u) << "bytes that came after the carrier had dropped";
        EXPECT_TRUE(platform::EndpointCarrier(line, now)) << "at once after the last byte";
        EXPECT_TRUE(platform::EndpointCarrier(line, now + platform::END_CARRIER_HOLD_US - 1));
        EXPECT_FALSE(platform::EndpointCarrier(line, now + platform::END_CARRIER_HOLD_US));
        platform::DisconnectEndpoint(line);
    }
}

// The same through the UART and the driver, read as a session reads, the carrier looked at
// before each byte: a command's last bytes all reach the program before the hang-up does.
TEST_F(RealLineTest, EveryByteOfACommandThatEndsIsReadBeforeItsCarrierDrops) {
    const size_t size = 6000;  // over a second at 57600 bit/s, more than the host reads ahead
    platform::WireComPort(1, "exec:yes 'The quick brown fox jumps over the lazy dog.' | head -c " +
                                 std::to_string(size));
    ASSERT_TRUE(OpenPort(1, 57600));
    std::string received;
    int64_t deadline = platform::Now() + DEADLINE_MS;
    while (CarrierPresent() && platform::Now() < deadline) {
        if (CharReady()) {
            received += static_cast<char>(ReceiveByte());
        } else {
            platform::DelayMs(1);
        }
    }
    EXPECT_FALSE(CarrierPresent()) << "the command's end never showed";
    EXPECT_EQ(received.size(), size);
    std::string expected;
    while (expected.size() < size)
        expected += "The quick brown fox jumps over the lazy dog.\n";
    expected.resize(size);
    EXPECT_EQ(received, expected);
}

// The UART's bytes wait in a batch before they are written; a break must not overtake them.
TEST_F(RealLineTest, ABreakStartsAfterTheBytesSentBeforeIt) {
    WirePty();
    platform::Endpoint line;
    std::string error;
    ASSERT_TRUE(platform::ConnectEndpoint(line, ptsname(Master), error)) << error;
    const std::string sent = "last words";
    int64_t now = platform::NowUs();
    for (char c : sent)
        platform::SendOutput(line, static_cast<uint8_t>(c), now);
    platform::ApplyBreak(line, true);
    std::string arrived(64, '\0');
    ssize_t n = read(Master, arrived.data(), arrived.size());
    arrived.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(arrived, sent) << "on the line when the break began";
    platform::ApplyBreak(line, false);
    platform::DisconnectEndpoint(line);
}

// Before the machine sleeps: bytes that follow a quiet spell are an answer and go at once;
// bytes of a running stream wait for more to share their write, up to the hold.
TEST_F(RealLineTest, AnAnswerAfterQuietIsWrittenBeforeTheSleepAStreamWaits) {
    struct Row {
        const char* What;
        int64_t PreviousByteAgoUs;  // when the UART sent its byte before these (0: never)
        int64_t SleepUs;
        bool WrittenAtOnce;
    };
    for (const Row& row :
         {Row{"answer", 0, 20000, true}, Row{"after a pause", 200000, 20000, true},
          Row{"stream", 2000, 20000, false}, Row{"stream, long sleep", 2000, 40000, true}}) {
        SCOPED_TRACE(row.What);
        WirePty();
        platform::Endpoint line;
        std::string error;
        ASSERT_TRUE(platform::ConnectEndpoint(line, ptsname(Master), error)) << error;
        int64_t now = platform::NowUs() + 1000000;
        if (row.PreviousByteAgoUs != 0) {
            platform::SendOutput(line, '.', now - row.PreviousByteAgoUs);
            platform::FlushOutput(line, now - row.PreviousByteAgoUs, 100000);
            pollfd p{Master, POLLIN, 0};
            char dot = 0;
            ASSERT_EQ(poll(&p, 1, 1000), 1);
            ASSERT_EQ(read(Master, &dot, 1), 1);
        }
        for (char c : std::string("ZRPOS"))
            platform::SendOutput(line, static_cast<uint8_t>(c), now);
        platform::FlushOutput(line, now, row.SleepUs);
        // The pseudo-terminal hands written bytes to its other side a moment later.
        pollfd p{Master, POLLIN, 0};
        std::string arrived(16, '\0');
        ssize_t n = poll(&p, 1, 200) > 0 ? read(Master, arrived.data(), arrived.size()) : 0;
        arrived.resize(n > 0 ? static_cast<size_t>(n) : 0);
        EXPECT_EQ(arrived, row.WrittenAtOnce ? "ZRPOS" : "");
        platform::DisconnectEndpoint(line);
        close(Master);
        Master = -1;
    }
}

// A program the host held for a long time (a third of a second here) does not write all
// that time's characters at once when it runs again: they would sit in the far end's
// buffer ahead of everything sent later. At most a few tens of milliseconds are caught up.
TEST_F(RealLineTest, AHeldProgramCatchesUpOnlyAShortSpellOfItsOutput) {
    WirePty();
    ASSERT_TRUE(OpenPort(1, 57600));
    const ByteList message = DataBytes(1500);  // 260 ms of the line: all due after the hold
    for (uint8_t b : message)
        SendByte(b);
    usleep(330000);
    platform::DelayMs(1);
    int caughtUp = 0;
    ASSERT_TRUE(AllReadable(Master, 1));
    usleep(20000);  // the pseudo-terminal passes on what was written a moment later
    ASSERT_EQ(ioctl(Master, FIONREAD, &caughtUp), 0);
    EXPECT_LT(caughtUp, 700);  // 50 ms is 288 characters, and a little over
    // The rest follows at the line's pace, in order.
    ByteList received;
    int64_t deadline = platform::Now() + DEADLINE_MS;
    while (received.size() < message.size() && platform::Now() < deadline) {
        uint8_t buffer[512];
        ssize_t n = read(Master, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i)
            received.push_back(buffer[i]);
        platform::DelayMs(5);
    }
    EXPECT_EQ(received, message);
}

// A busy line is read on a period between host waits (the machine running ahead finds
// nothing new), but always after a wait: a wake that came a little early must not leave
// its input for the next one.
TEST_F(RealLineTest, ABusyLineIsReadAfterEveryHostWait) {
    WirePty();
    platform::Endpoint line;
    std::string error;
    ASSERT_TRUE(platform::ConnectEndpoint(line, ptsname(Master), error)) << error;
    auto arrives = [&](const char* text) {
        ASSERT_EQ(write(Master, text, 1), 1);
        pollfd p{line.ReadFd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 1000), 1);
    };
    int64_t now = platform::NowUs() + 1000000;
    arrives("a");
    platform::PumpEndpoint(line, now);
    int64_t at = 0;
    ASSERT_TRUE(platform::PeekInput(line, at));
    EXPECT_EQ(platform::TakeInput(line), 'a');
    arrives("b");
    platform::PumpEndpoint(line, now + 10000);
    EXPECT_FALSE(platform::PeekInput(line, at)) << "read again within the period";
    platform::NoteHostWait(line);
    platform::PumpEndpoint(line, now + 15000);
    ASSERT_TRUE(platform::PeekInput(line, at));
    EXPECT_EQ(platform::TakeInput(line), 'b');
    platform::DisconnectEndpoint(line);
}

// A read brings what came in since the last one: each byte gets the latest time it can
// have come in at (one character's time before the next, the last one now), never before
// the last read or the input still queued, and never further back than a wake's worth.
TEST_F(RealLineTest, InputIsPlacedAtTheTimesItCameIn) {
    WirePty();
    platform::Endpoint line;
    std::string error;
    ASSERT_TRUE(platform::ConnectEndpoint(line, ptsname(Master), error)) << error;
    auto arrive = [&](size_t count) {
        std::string text(count, 'x');
        ASSERT_EQ(write(Master, text.data(), count), static_cast<ssize_t>(count));
        // The pseudo-terminal passes it on in pieces, later on a loaded machine.
        ASSERT_TRUE(AllReadable(line.ReadFd, count));
        platform::NoteHostWait(line);
    };
    struct Read {
        int64_t AtUs;
        size_t Count;
        int64_t CharacterUs;
        int64_t FirstUs, LastUs;  // the times the first and last byte of the read get
    };
    const int64_t t = platform::NowUs() + 1000000;
    const Read reads[] = {
        {t, 10, 100, t - 900, t},
        // The first half came in before the last read at the earliest.
        {t + 5000, 100, 100, t, t + 5000},
        // A flood after a long quiet: a wake's worth at most goes back.
        {t + 1000000, 300, 1000, t + 1000000 - 40000, t + 1000000},
        // Without a character time: all at the read's time, as for a program that cannot
        // take input at once.
        {t + 1100000, 5, 0, t + 1100000, t + 1100000},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.AtUs - t);
        arrive(r.Count);
        ASSERT_TRUE(platform::PumpEndpoint(line, r.AtUs, r.CharacterUs));
        ASSERT_EQ(line.Input.Bytes.size(), r.Count);
        EXPECT_EQ(line.Input.Bytes.front().TimeUs, r.FirstUs);
        EXPECT_EQ(line.Input.Bytes.back().TimeUs, r.LastUs);
        for (size_t i = 1; i < line.Input.Bytes.size(); ++i) {
            int64_t step = line.Input.Bytes[i].TimeUs - line.Input.Bytes[i - 1].TimeUs;
            ASSERT_TRUE(step == 0 || step == r.CharacterUs) << i;
        }
        line.Input.Bytes.clear();
    }
    platform::DisconnectEndpoint(line);
}

// The program gets a wake's input at once, every byte of it, where the UART used to take it
// at the line's pace from the time it was read, and every answer went out a wake late.
TEST_F(RealLineTest, AWakesInputReachesTheProgramAtOnce) {
    WirePty();
    ASSERT_TRUE(OpenPort(1, 57600));
    platform::DelayMs(50);  // the line is read and found quiet
    ByteList sent;
    for (int i = 0; i < 150; ++i)
        sent.push_back(static_cast<uint8_t>('A' + i % 26));
    ASSERT_EQ(write(Master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    usleep(60000);  // 150 characters take 26 ms at 57600 bit/s
    // And all of it at the host's side of the line before the wake, however long a loaded
    // machine takes to pass it on: a second descriptor sees the same input queue.
    int probe = open(ptsname(Master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    bool there = AllReadable(probe, sent.size());
    close(probe);
    ASSERT_TRUE(there);
    ByteList received;
    // A few 1 ms wakes: paced at the line's rate the 150 would take 26 ms; a loaded host can
    // leave the last bytes of the read to the next wake or two.
    for (int i = 0; i < 4; ++i) {
        platform::DelayMs(1);
        while (CharReady())
            received.push_back(ReceiveByte());
    }
    EXPECT_EQ(received, sent) << received.size() << " of " << sent.size();
}

// The child process is the driver program with COM1 on its own standard input and output:
// it answers each byte with the byte's case swapped, until a '.'.
[[noreturn]] void RunStdioChild() {
    ResetUartDriver();
    platform::ResetMachine();
    platform::UseRealClock();
    platform::WireComPort(1, "stdio");
    if (!OpenPort(1, 57600)) _exit(90);
    int64_t deadline = platform::Now() + DEADLINE_MS;
    bool done = false;
    while (!done && platform::Now() < deadline) {
        while (CharReady()) {
            uint8_t b = ReceiveByte();
            SendByte(static_cast<uint8_t>(b ^ 0x20));
            done = done || b == '.';
        }
        platform::DelayMs(1);
    }
    while (Uart.TransmitRing.Head != Uart.TransmitRing.Tail)
        platform::DelayMs(1);
    platform::DelayMs(200);  // the UART and the endpoint finish their last bytes
    ClosePort();
    platform::ReleaseEndpoints();
    _exit(done ? 0 : 91);
}

TEST_F(RealLineTest, StdioWorksFromAPipe) {
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            close(fd);
        RunStdioChild();
    }
    close(toChild[0]);
    close(fromChild[1]);
    const std::string question = "Hello, Line.";
    ASSERT_EQ(write(toChild[1], question.data(), question.size()),
              static_cast<ssize_t>(question.size()));
    std::string answer;
    char buffer[64];
    for (ssize_t n;
         answer.size() < question.size() && (n = read(fromChild[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) answer.append(buffer, static_cast<size_t>(n));
        if (n < 0 && errno != EINTR) break;
    }
    close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::string expected;
    for (char c : question)
        expected.push_back(static_cast<char>(c ^ 0x20));
    EXPECT_EQ(answer, expected);
}

}  // namespace
