// Where the emulated PC meets a host device, on a pseudo-terminal pair: the settings a
// previous program left, locking, hang-ups and every way the program can end. A pty carries
// every termios flag a USB adapter does. Each ending runs in a child process, since ending
// the program is the point; the test holds the pty's master and its own descriptor on the
// slave, from which it reads the slave's settings at each step.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// termios2, to leave and read any speed; it cannot share a file with <termios.h>.
#include <asm/termbits.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/host/process.h"
#include "platform/lines/endpoint_tty.h"
#include "platform/machine/clock.h"
#include "platform/machine/pc.h"
#include "platform/machine/wiring.h"
#include "serial/link.h"
#include "serial/uart_driver.h"
#include "tests/serial/uart_fixture.h"

namespace {

using platform::tty::LineFlags;

constexpr int CHILD_DEADLINE_S = 30;

// What a program like minicom leaves on an adapter: RTS/CTS and XON/XOFF on, parity checked
// and stripped, seven bits with parity, output processing, canonical input, 9600 bit/s.
void LeaveForeignSettings(int fd) {
    termios2 t{};
    ASSERT_EQ(ioctl(fd, TCGETS2, &t), 0);
    t.c_iflag = IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | PARMRK;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag =
        (t.c_cflag & ~(CBAUD | CIBAUD | CSIZE)) | B9600 | CS7 | PARENB | CRTSCTS | HUPCL | CREAD;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_ispeed = t.c_ospeed = 9600;
    ASSERT_EQ(ioctl(fd, TCSETS2, &t), 0);
}

LineFlags Flags(int fd) {
    LineFlags f;
    EXPECT_TRUE(platform::tty::ReadLineFlags(fd, f));
    return f;
}

void ExpectSame(const LineFlags& found, const LineFlags& now) {
    EXPECT_EQ(now.Input, found.Input) << "c_iflag";
    EXPECT_EQ(now.Output, found.Output) << "c_oflag";
    EXPECT_EQ(now.Control, found.Control) << "c_cflag";
    EXPECT_EQ(now.Local, found.Local) << "c_lflag";
    EXPECT_EQ(now.Speed, found.Speed) << "speed";
}

// In a forked child: a deadline, no hooks inherited from earlier tests, a fresh machine on
// the real clock.
void StartChildMachine() {
    alarm(CHILD_DEADLINE_S);
    platform::RunExitHooks();
    ResetUartDriver();
    platform::ResetMachine();
    platform::UseRealClock();
}

class HostLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(Master, 0);
        ASSERT_EQ(grantpt(Master), 0);
        ASSERT_EQ(unlockpt(Master), 0);
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        SlavePath = ptsname(Master);
        // Opened before the program takes the device, so TIOCEXCL does not keep us out.
        Slave = open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(Slave, 0);
    }
    void TearDown() override {
        if (Slave >= 0) close(Slave);
        if (Master >= 0) close(Master);
        ResetUartDriver();
        platform::ResetMachine();
    }
    // Runs body in a child with COM1 wired to the slave (plus options) and the port open at
    // speed; the child writes 'R' to its report pipe once the port is open. Returns the
    // child's pid; ReportFd is the read side.
    template <typename Body>
    pid_t StartProgram(Body body, const std::string& options = "", int32_t speed = 19200) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            StartChildMachine();
            platform::InstallSignalHandlers();
            platform::WireComPort(1, SlavePath + options);
            if (!OpenPort(1, speed)) _exit(90);
            char ready = 'R';
            if (write(fds[1], &ready, 1) != 1) _exit(91);
            body(fds[1]);
            _exit(92);
        }
        close(fds[1]);
        ReportFd = fds[0];
        char ready = 0;
        EXPECT_EQ(read(ReportFd, &ready, 1), 1);
        EXPECT_EQ(ready, 'R');
        return child;
    }
    // Waits for the child; its wait status, or -1 if it did not end by the deadline.
    int WaitProgram(pid_t child) {
        int status = 0;
        for (int i = 0; i < CHILD_DEADLINE_S * 20; ++i) {
            if (waitpid(child, &status, WNOHANG) == child) {
                close(ReportFd);
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        close(ReportFd);
        return -1;
    }
    int Master = -1;
    int Slave = -1;
    int ReportFd = -1;
    std::string SlavePath;
};

// The open port keeps running until the program is ended from outside or by itself.
[[noreturn]] void IdleUntilEnded(int) {
    for (;;)
        platform::DelayMs(10);
}

enum class Ending { Normal, Break, Sigterm, Sighup, Sigquit, Abort };

struct EndingCase {
    Ending How;
    const char* Name;
    bool Exited;  // false: killed by Signal
    int Code;
};

TEST_F(HostLineTest, RawWhileOpenAndExactlyAsFoundHoweverTheProgramEnds) {
    const EndingCase cases[] = {
        {Ending::Normal, "normal exit", true, 0}, {Ending::Break, "Ctrl-C", true, 255},
        {Ending::Sigterm, "SIGTERM", true, 255},  {Ending::Sighup, "SIGHUP", true, 255},
        {Ending::Sigquit, "SIGQUIT", true, 255},  {Ending::Abort, "SIGABRT", false, SIGABRT},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LeaveForeignSettings(Slave);
        LineFlags found = Flags(Slave);
        Ending how = c.How;
        pid_t child = StartProgram([how](int) {
            switch (how) {
                case Ending::Normal:
                    ClosePort();
                    platform::ExitProgram(0);
                case Ending::Break:
                    platform::DelayMs(500);
                    raise(SIGINT);
                    IdleUntilEnded(0);
                case Ending::Abort:
                    platform::DelayMs(500);
                    abort();
                default:
                    IdleUntilEnded(0);
            }
        });
        if (how != Ending::Normal) {
            // While it runs: nothing of the previous program's settings is left.
            LineFlags open = Flags(Slave);
            EXPECT_EQ(open.Input, 0u) << "c_iflag";
            EXPECT_EQ(open.Output, 0u) << "c_oflag";
            EXPECT_EQ(open.Local, 0u) << "c_lflag";
            EXPECT_EQ(open.Control & (CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL),
                      static_cast<tcflag_t>(CS8))
                << "c_cflag";
            EXPECT_EQ(open.Control & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
            EXPECT_EQ(open.Speed, 19200);
        }
        if (how == Ending::Sigterm) kill(child, SIGTERM);
        if (how == Ending::Sighup) kill(child, SIGHUP);
        if (how == Ending::Sigquit) kill(child, SIGQUIT);
        int status = WaitProgram(child);
        if (c.Exited) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.Code) << "status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Code) << "status " << status;
        }
        ExpectSame(found, Flags(Slave));
    }
}

TEST_F(HostLineTest, ASpeedWithNoStandardCodeIsSetExactly) {
    // Divisor 5: 23040 bit/s, which no B constant names.
    pid_t child = StartProgram(IdleUntilEnded, "", 23040);
    EXPECT_EQ(Flags(Slave).Speed, 23040);
    kill(child, SIGTERM);
    EXPECT_EQ(WaitProgram(child), 255 << 8);
}

TEST_F(HostLineTest, ASecondProgramOnTheDeviceIsRefused) {
    pid_t child = StartProgram([](int) { IdleUntilEnded(0); });
    // This process plays the second program.
    ResetUartDriver();
    platform::ResetMachine();
    platform::WireComPort(1, SlavePath);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenPort(1, 19200));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("COM1: " + SlavePath + ": in use by another program"), std::string::npos)
        << said;
    kill(child, SIGTERM);
    EXPECT_EQ(WaitProgram(child), 255 << 8);
    // Once the first has ended, the device is free again.
    platform::WireComPort(1, SlavePath);
    EXPECT_TRUE(OpenPort(1, 19200));
    ClosePort();
    platform::ReleaseEndpoints();
}

// With carrier forced on and the far side gone, the program waits out its timeouts asleep:
// the hang-up is seen once and the device is not polled again.
TEST_F(HostLineTest, AHungUpLineWithForcedCarrierCostsAlmostNoProcessorTime) {
    pid_t child = StartProgram(
        [](int report) {
            platform::DelayMs(200);  // the test closes the far side meanwhile
            rusage before{}, after{};
            getrusage(RUSAGE_SELF, &before);
            int64_t end = platform::Now() + 2000;
            uint8_t got = 0;
            while (platform::Now() < end) {
                SendByte('x');
                while (CharReady())
                    got = ReceiveByte();
                platform::DelayMs(50);
            }
            getrusage(RUSAGE_SELF, &after);
            auto us = [](const rusage& r) {
                return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec +
                       r.ru_stime.tv_usec;
            };
            long long used = us(after) - us(before);
            bool carrier = CarrierPresent();
            if (write(report, &used, sizeof used) != sizeof used) _exit(93);
            if (write(report, &carrier, 1) != 1) _exit(94);
            (void)got;
            platform::ExitProgram(0);
        },
        ",clocal");
    close(Slave);
    Slave = -1;
    close(Master);
    Master = -1;
    long long used = -1;
    bool carrier = false;
    EXPECT_EQ(read(ReportFd, &used, sizeof used), static_cast<ssize_t>(sizeof used));
    EXPECT_EQ(read(ReportFd, &carrier, 1), 1);
    EXPECT_EQ(WaitProgram(child), 0);
    EXPECT_TRUE(carrier) << "carrier stays forced on";
    // Two seconds of waiting; a spinning loop takes nearly all of it.
    EXPECT_LT(used, 400000) << "microseconds of processor time";
}

// Nobody reads the far side: the last output cannot leave, and the exit does not wait for
// it beyond its deadline.
TEST_F(HostLineTest, AnExitWithOutputStuckStillEnds) {
    pid_t child = StartProgram(
        [](int) {
            for (int i = 0; i < 20000; ++i) {
                SendByte(static_cast<uint8_t>('a' + i % 26));
                platform::DelayMs(0);
            }
            platform::DelayMs(500);
            platform::ExitProgram(3);
        },
        "", 57600);
    int status = WaitProgram(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
}

TEST_F(HostLineTest, AnExecCommandThatIgnoresSigtermIsGoneAfterExit) {
    char pidFile[] = "/tmp/dorvak-exec-pid.XXXXXX";
    int fd = mkstemp(pidFile);
    ASSERT_GE(fd, 0);
    close(fd);
    pid_t child = fork();
    if (child == 0) {
        StartChildMachine();
        platform::WireComPort(1, std::string("exec:trap '' TERM; echo $$ > ") + pidFile +
                                     "; while :; do sleep 0.1; done");
        if (!OpenPort(1, 9600)) _exit(90);
        platform::DelayMs(500);
        platform::ExitProgram(0);
    }
    int status = WaitProgram(child);
    EXPECT_EQ(status, 0);
    FILE* f = std::fopen(pidFile, "r");
    ASSERT_NE(f, nullptr);
    int commandPid = 0;
    EXPECT_EQ(std::fscanf(f, "%d", &commandPid), 1);
    std::fclose(f);
    std::remove(pidFile);
    ASSERT_GT(commandPid, 0);
    errno = 0;
    EXPECT_TRUE(kill(commandPid, 0) != 0 && errno == ESRCH) << "the command still runs";
}

// A terminal program hands us its own line as standard input and output: the same open
// file, so whatever flags we set on it are its flags too once we are gone.
TEST_F(HostLineTest, StdioLeavesTheCallersLineBlockingAsFound) {
    pid_t child = fork();
    if (child == 0) {
        StartChildMachine();
        int line = open(SlavePath.c_str(), O_RDWR | O_NOCTTY);
        if (line < 0 || dup2(line, 0) < 0 || dup2(line, 1) < 0) _exit(90);
        platform::WireComPort(1, "stdio");
        if (!OpenPort(1, 9600)) _exit(91);
        bool nonBlockingWhileOpen = (fcntl(line, F_GETFL) & O_NONBLOCK) != 0;
        platform::RunExitHooks();
        bool nonBlockingAfter = (fcntl(line, F_GETFL) & O_NONBLOCK) != 0;
        _exit(nonBlockingWhileOpen && !nonBlockingAfter ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The same after a fault: the fault hook puts the flags back before the process dies.
TEST_F(HostLineTest, StdioLeavesTheCallersLineBlockingAfterAFault) {
    int line = open(SlavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    pid_t child = fork();
    if (child == 0) {
        StartChildMachine();
        platform::InstallSignalHandlers();
        if (dup2(line, 0) < 0 || dup2(line, 1) < 0) _exit(90);
        platform::WireComPort(1, "stdio");
        if (!OpenPort(1, 9600)) _exit(91);
        if ((fcntl(line, F_GETFL) & O_NONBLOCK) == 0) _exit(92);
        abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    // The open file is shared with the child: its flags are what the child left.
    EXPECT_EQ(fcntl(line, F_GETFL) & O_NONBLOCK, 0);
    close(line);
}

}  // namespace

namespace {

// The speed a line runs at is reported once the program sends in it; the format the port is
// put back to when it closes (here the power-on 9600 5N1) is no line speed and is never
// reported, though the peer goes on talking and the UART's last bytes leave after it.
TEST_F(HostLineTest, TheFormatAPortIsPutBackToIsNotReported) {
    pid_t child = StartProgram([](int report) {
        dup2(report, STDERR_FILENO);  // where notices go with no console
        for (int i = 0; i < 20; ++i)
            SendByte(static_cast<uint8_t>('a' + i));
        platform::DelayMs(300);
        for (int i = 0; i < 8; ++i)
            SendByte(0x18);  // a cancel still leaving as the port is put back
        ClosePort();
        platform::DelayMs(600);
        _exit(0);
    });
    std::string notices;
    for (int i = 0; i < 40; ++i) {
        const char input[] = "still talking";
        ssize_t n = write(Master, input, sizeof input - 1);
        (void)n;
        char drained[256];
        while (read(Master, drained, sizeof drained) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    char buffer[512];
    for (ssize_t n; (n = read(ReportFd, buffer, sizeof buffer)) > 0;)
        notices.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(WaitProgram(child), 0);
    EXPECT_NE(notices.find("at 19200 bit/s, 8N1"), std::string::npos) << notices;
    EXPECT_EQ(notices.find("5N1"), std::string::npos) << notices;
}

}  // namespace
