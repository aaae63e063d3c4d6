// Throughput of the driver at 57600 bit/s, both directions at once, through a
// pseudo-terminal in real time. A measurement, not a test: it runs only with
// DORVAK_BENCH=1 (bench/serial_throughput.sh) and prints its figures.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine/clock.h"
#include "platform/machine/pc.h"
#include "platform/machine/wiring.h"
#include "serial/link.h"
#include "serial/uart_driver.h"
#include "tests/serial/uart_fixture.h"

namespace {

using namespace uart_test;

constexpr int32_t SPEED = 57600;
constexpr double LINE_CHARS_PER_SECOND = SPEED / 10.0;
constexpr size_t DEFAULT_BYTES = 57600;  // about ten seconds each way

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct PeerReport {
    uint64_t Received = 0;   // bytes the driver sent, as the far side got them
    uint64_t InOrder = 0;    // of those, how many matched the expected sequence
    double Seconds = 0;      // from the start to the last byte received
    uint64_t FlowBytes = 0;  // XON and XOFF from the driver's own flow control
};

// The far side: writes `count` bytes into the master as fast as it takes them and reads
// what the driver sends, until both are done or the deadline passes.
[[noreturn]] void RunPeer(int master, size_t count, int reportFd, double deadlineSeconds) {
    const ByteList out = DataBytes(count);
    const ByteList expected = DataBytes(count, 1);
    PeerReport report;
    size_t written = 0;
    auto start = std::chrono::steady_clock::now();
    while (Seconds(start) < deadlineSeconds && (written < count || report.Received < count)) {
        pollfd p{master, static_cast<short>(POLLIN | (written < count ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if ((p.revents & POLLOUT) && written < count) {
            ssize_t n = write(master, out.data() + written, std::min<size_t>(count - written, 256));
            if (n > 0) written += static_cast<size_t>(n);
        }
        if (p.revents & POLLIN) {
            uint8_t buffer[1024];
            ssize_t n = read(master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == flow::XON || buffer[i] == flow::XOFF) {
                    ++report.FlowBytes;
                    continue;
                }
                if (report.InOrder < count && buffer[i] == expected[report.InOrder]) {
                    ++report.InOrder;
                }
                ++report.Received;
                report.Seconds = Seconds(start);
            }
        }
    }
    ssize_t w = write(reportFd, &report, sizeof report);
    _exit(w == sizeof report ? 0 : 1);
}

TEST(SerialBench, BothDirectionsAt57600ThroughAPty) {
    const char* enabled = std::getenv("DORVAK_BENCH");
    if (enabled == nullptr || std::strcmp(enabled, "1") != 0) GTEST_SKIP() << "DORVAK_BENCH=1";
    size_t count = DEFAULT_BYTES;
    if (const char* bytes = std::getenv("DORVAK_BENCH_BYTES"))
        count = std::strtoul(bytes, nullptr, 10);
    const double deadline = static_cast<double>(count) / LINE_CHARS_PER_SECOND * 2 + 10;

    ResetUartDriver();
    platform::ResetMachine();
    platform::UseRealClock();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    platform::WireComPort(1, ptsname(master));
    ASSERT_TRUE(OpenPort(1, SPEED));

    int reportPipe[2];
    ASSERT_EQ(pipe(reportPipe), 0);
    pid_t peer = fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        close(reportPipe[0]);
        RunPeer(master, count, reportPipe[1], deadline);
    }
    close(reportPipe[1]);

    const ByteList out = DataBytes(count, 1);
    const ByteList expected = DataBytes(count);
    size_t sent = 0, received = 0, inOrder = 0;
    double cpuStart = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    double receiveSeconds = 0;
    while (Seconds(start) < deadline && received < count) {
        // Keep the transmit ring topped up without ever waiting on a full one.
        while (sent < count && (Uart.TransmitRing.Head + 1) % 2048 != Uart.TransmitRing.Tail) {
            SendByte(out[sent++]);
        }
        while (CharReady()) {
            uint8_t b = ReceiveByte();
            if (inOrder < count && b == expected[inOrder]) ++inOrder;
            ++received;
            receiveSeconds = Seconds(start);
        }
        platform::DelayMs(1);
    }
    while (Uart.TransmitRing.Head != Uart.TransmitRing.Tail && Seconds(start) < deadline) {
        platform::DelayMs(1);
    }
    double cpu = CpuSeconds() - cpuStart;
    PeerReport report;
    ssize_t got = read(reportPipe[0], &report, sizeof report);
    close(reportPipe[0]);
    int status = 0;
    waitpid(peer, &status, 0);
    ClosePort();
    platform::ReleaseEndpoints();
    close(master);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));

    double toDriverCps = receiveSeconds > 0 ? static_cast<double>(received) / receiveSeconds : 0;
    double fromDriverCps =
        report.Seconds > 0 ? static_cast<double>(report.Received) / report.Seconds : 0;
    double mib = static_cast<double>(received + report.Received) / (1024.0 * 1024.0);
    std::printf("serial throughput, %zu bytes each way at %d bit/s through a pty\n", count, SPEED);
    std::printf("  to driver:   %8.1f chars/s  (%.3f of %.0f)  received %zu, lost %zu\n",
                toDriverCps, toDriverCps / LINE_CHARS_PER_SECOND, LINE_CHARS_PER_SECOND, received,
                count - inOrder);
    std::printf("  from driver: %8.1f chars/s  (%.3f of %.0f)  received %llu, lost %llu\n",
                fromDriverCps, fromDriverCps / LINE_CHARS_PER_SECOND, LINE_CHARS_PER_SECOND,
                static_cast<unsigned long long>(report.Received),
                static_cast<unsigned long long>(count - report.InOrder));
    std::printf("  driver CPU:  %.3f s for %.3f MiB moved = %.2f CPU s/MiB\n", cpu, mib,
                mib > 0 ? cpu / mib : 0.0);
    std::printf("  flow control bytes from the driver: %llu\n",
                static_cast<unsigned long long>(report.FlowBytes));
}

}  // namespace
