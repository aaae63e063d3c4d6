#include "platform/endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {
namespace {

// The host side reads ahead at most this much; beyond it the kernel's buffers hold the
// far side back, as a cable would.
constexpr size_t INPUT_READ_AHEAD = 4096;
constexpr size_t OUTPUT_BACKLOG_LIMIT = 8192;
// The carrier is asked of the host this often at most: a system call each time, and a
// carrier lost a few tens of milliseconds ago changes nothing (a pseudo-terminal's loss
// also shows at once as a read error).
constexpr int64_t MODEM_POLL_US = 40000;
// Output waits at most this long, or until this much is queued, before it is written: a
// write for every few characters costs the host far more than the far side notices of a
// few milliseconds' delay. Bytes reach the far side within about this much of the time the
// UART sent them, however long the machine sleeps (FlushOutput).
constexpr int64_t OUTPUT_HOLD_US = 18000;
constexpr size_t OUTPUT_BATCH = 512;
// After a read came back short the host is read again this often at most, unless it says
// it has input; a line counts as idle when nothing came for IDLE_LINE_US. An idle line is
// watched by every host wait, so its own period only serves a program that never waits.
constexpr int64_t READ_PERIOD_US = 12000;
constexpr int64_t IDLE_LINE_US = 20000;
constexpr int64_t IDLE_READ_PERIOD_US = 50000;
constexpr size_t READ_CHUNK = 1024;

void SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void MakeRaw(Endpoint& e, int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    e.IsTty = true;
    e.Saved = t;
    e.SavedValid = true;
    cfmakeraw(&t);  // no echo, no ICRNL, no IXON, no IEXTEN: every byte passes
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~HUPCL;  // DTR stays up when the device is closed, as on the PC
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

std::string ErrorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool ConnectDevice(Endpoint& e, const std::string& path, std::string& error) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = ErrorText(path);
        return false;
    }
    e.Kind = EndpointKind::Device;
    e.ReadFd = e.WriteFd = fd;
    MakeRaw(e, fd);
    int lines = 0;
    e.HasModemLines = e.IsTty && ioctl(fd, TIOCMGET, &lines) == 0;
    e.Connected = true;
    return true;
}

bool ConnectTcp(Endpoint& e, const std::string& setting, std::string& error) {
    std::string address = setting.substr(4);
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        error = setting + ": expected tcp:HOST:PORT";
        return false;
    }
    std::string host = address.substr(0, colon), port = address.substr(colon + 1);
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        error = setting + ": " + gai_strerror(rc);
        return false;
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = ErrorText(setting);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) return false;
    SetNonBlocking(fd);
    e.Kind = EndpointKind::Tcp;
    e.ReadFd = e.WriteFd = fd;
    e.Connected = true;
    return true;
}

bool ConnectExec(Endpoint& e, const std::string& setting, std::string& error) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) {
        error = ErrorText(setting);
        return false;
    }
    if (pipe(fromChild) != 0) {
        error = ErrorText(setting);
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    const char* logPath = std::getenv("DORVAK_EXEC_STDERR");
    pid_t pid = fork();
    if (pid < 0) {
        error = ErrorText(setting);
        return false;
    }
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // Its messages must not scribble over our screen.
        int err = open(logPath ? logPath : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) dup2(err, 2);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", setting.c_str() + 5, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    e.Kind = EndpointKind::Exec;
    e.ReadFd = fromChild[0];
    e.WriteFd = toChild[1];
    fcntl(e.ReadFd, F_SETFD, FD_CLOEXEC);
    fcntl(e.WriteFd, F_SETFD, FD_CLOEXEC);
    SetNonBlocking(e.ReadFd);
    SetNonBlocking(e.WriteFd);
    e.Child = pid;
    e.Connected = true;
    return true;
}

bool ConnectStdio(Endpoint& e) {
    e.Kind = EndpointKind::Stdio;
    e.ReadFd = dup(0);
    e.WriteFd = dup(1);
    if (isatty(e.ReadFd)) MakeRaw(e, e.ReadFd);
    SetNonBlocking(e.ReadFd);
    SetNonBlocking(e.WriteFd);
    e.Connected = true;
    return true;
}

void LoseConnection(Endpoint& e) {
    e.Connected = false;
}

void ReadHost(Endpoint& e, int64_t nowUs) {
    if (e.ReadFd < 0 || !e.Connected) return;
    if (!e.MayHaveInput) {
        // An idle line is watched by the waits, which say when input comes; a busy one is
        // read on a short period.
        bool idle = nowUs - e.LastInputUs >= IDLE_LINE_US;
        if (nowUs - e.ShortReadUs < (idle ? IDLE_READ_PERIOD_US : READ_PERIOD_US)) return;
    }
    uint8_t buffer[READ_CHUNK];
    while (e.Input.size() < INPUT_READ_AHEAD) {
        ssize_t n = read(e.ReadFd, buffer, sizeof buffer);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i)
                e.Input.push_back({nowUs, buffer[i]});
            e.LastInputUs = nowUs;
            if (static_cast<size_t>(n) == sizeof buffer) continue;  // there may be more
        }
        // A short read, nothing or an end took all there was: asking again now would only
        // find nothing.
        e.MayHaveInput = false;
        e.ShortReadUs = nowUs;
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return;
        if (e.Kind == EndpointKind::Device) {
            // A raw tty reads 0 when nothing is there; a pseudo-terminal whose other side
            // has gone reads EIO: that is its carrier loss.
            if (n < 0 && errno == EIO && !e.HasModemLines) LoseConnection(e);
            return;
        }
        LoseConnection(e);  // end of file or a broken connection
        return;
    }
}

void WriteHost(Endpoint& e) {
    if (e.WriteFd < 0) return;
    while (!e.Output.empty()) {
        uint8_t buffer[1024];
        size_t n = 0;
        for (; n < sizeof buffer && n < e.Output.size(); ++n)
            buffer[n] = e.Output[n];
        ssize_t written = write(e.WriteFd, buffer, n);
        if (written > 0) {
            e.WriteBlocked = false;
            e.Output.erase(e.Output.begin(), e.Output.begin() + written);
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            e.WriteBlocked = errno != EINTR;
            return;
        }
        // The far side is gone: what it did not take is lost, as on a cut line.
        e.Output.clear();
        if (e.Kind != EndpointKind::Device) LoseConnection(e);
        return;
    }
}

speed_t HostSpeed(int32_t bps) {
    static const struct {
        int32_t Bps;
        speed_t Code;
    } speeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                  {150, B150},       {200, B200},       {300, B300},       {600, B600},
                  {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                  {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                  {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    speed_t best = B9600;
    int32_t bestDistance = INT32_MAX;
    for (const auto& s : speeds) {
        int32_t d = std::abs(s.Bps - bps);
        if (d < bestDistance) {
            bestDistance = d;
            best = s.Code;
        }
    }
    return best;
}

}  // namespace

bool ParseEndpointSetting(const std::string& setting, EndpointSetting& parsed, std::string& error) {
    parsed = EndpointSetting{};
    std::string rest = setting;
    for (size_t comma; (comma = rest.rfind(',')) != std::string::npos;) {
        std::string option = rest.substr(comma + 1);
        if (option == "clocal") {
            parsed.ForceCarrier = true;
        } else if (option.rfind("clock=", 0) == 0) {
            std::string digits = option.substr(6);
            bool number = !digits.empty() && digits.size() <= 3 &&
                          digits.find_first_not_of("0123456789") == std::string::npos;
            int clock = number ? std::atoi(digits.c_str()) : 0;
            if (clock < 1 || clock > MAX_UART_CLOCK) {
                error = setting + ": '" + option + "': the clock is a whole number from 1 to " +
                        std::to_string(MAX_UART_CLOCK);
                return false;
            }
            parsed.Clock = clock;
        } else {
            break;  // part of the target
        }
        rest.erase(comma);
    }
    bool command = rest.rfind("exec:", 0) == 0;
    size_t comma = rest.find(',');
    if (!command && comma != std::string::npos) {
        error = setting + ": unknown option '" + rest.substr(comma + 1) + "' (clocal, clock=N)";
        return false;
    }
    parsed.Target = rest;
    return true;
}

bool ConnectEndpoint(Endpoint& e, const std::string& setting, std::string& error) {
    e = Endpoint{};
    e.Name = setting;
    EndpointSetting parsed;
    if (!ParseEndpointSetting(setting, parsed, error)) return false;
    const std::string& target = parsed.Target;
    bool ok;
    if (target.rfind("tcp:", 0) == 0) {
        ok = ConnectTcp(e, target, error);
    } else if (target.rfind("exec:", 0) == 0) {
        ok = ConnectExec(e, target, error);
    } else if (target == "stdio") {
        ok = ConnectStdio(e);
    } else {
        ok = ConnectDevice(e, target, error);
    }
    e.ForceCarrier = parsed.ForceCarrier;
    e.Clock = parsed.Clock;
    if (!ok) e.Kind = EndpointKind::None;
    return ok;
}

void ConnectMemory(Endpoint& e, MemoryWire* wire) {
    e = Endpoint{};
    e.Kind = EndpointKind::Memory;
    e.Name = "memory";
    e.Wire = wire;
    e.Connected = true;
}

void DisconnectEndpoint(Endpoint& e) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory) {
        e = Endpoint{};
        return;
    }
    if (!e.Output.empty() && e.Connected) {
        // Give the far side what is still queued (it may be the last "OO").
        int fd = e.WriteFd;
        int flags = fcntl(fd, F_GETFL, 0);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        WriteHost(e);
    }
    if (e.SavedValid) {
        // The device's own settings come back, but closing it must not hang up the modem.
        e.Saved.c_cflag &= ~HUPCL;
        tcsetattr(e.ReadFd, TCSADRAIN, &e.Saved);
    }
    if (e.ReadFd >= 0) close(e.ReadFd);
    if (e.WriteFd >= 0 && e.WriteFd != e.ReadFd) close(e.WriteFd);
    if (e.Child > 0) {
        // The command normally ends by itself once its line is closed.
        for (int i = 0; i < 300; ++i) {
            if (waitpid(e.Child, nullptr, WNOHANG) == e.Child) {
                e.Child = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (e.Child > 0) {
            kill(e.Child, SIGTERM);
            waitpid(e.Child, nullptr, 0);
        }
    }
    e = Endpoint{};
}

void PumpEndpoint(Endpoint& e, int64_t nowUs) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory) return;
    if (!e.Output.empty() && (e.WriteBlocked || e.Output.size() >= OUTPUT_BATCH ||
                              nowUs - e.OutputSinceUs >= OUTPUT_HOLD_US))
        WriteHost(e);
    ReadHost(e, nowUs);
}

void FlushOutput(Endpoint& e, int64_t nowUs, int64_t sleepUs) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory) return;
    if (e.Output.empty() || e.WriteBlocked) return;
    if (nowUs + sleepUs - e.OutputSinceUs >= OUTPUT_HOLD_US) WriteHost(e);
}

void NoteHostInput(Endpoint& e) {
    e.MayHaveInput = true;
}

bool PeekInput(Endpoint& e, int64_t& timeUs) {
    if (e.Kind == EndpointKind::Memory) {
        if (!e.Wire || e.Wire->ToUart.empty()) return false;
        timeUs = e.Wire->ToUart.front().TimeUs;
        return true;
    }
    if (e.Input.empty()) return false;
    timeUs = e.Input.front().TimeUs;
    return true;
}

uint8_t TakeInput(Endpoint& e) {
    std::deque<WireByte>& queue = e.Kind == EndpointKind::Memory ? e.Wire->ToUart : e.Input;
    uint8_t b = queue.front().Byte;
    queue.pop_front();
    return b;
}

void SendOutput(Endpoint& e, uint8_t byte, int64_t nowUs) {
    if (e.Kind == EndpointKind::Memory) {
        if (e.Wire) e.Wire->FromUart.push_back({nowUs, byte});
        return;
    }
    if (!e.Connected) return;
    if (e.Output.empty()) e.OutputSinceUs = nowUs;
    e.Output.push_back(byte);
    if (e.Output.size() >= OUTPUT_BATCH) WriteHost(e);
}

bool OutputBacklogged(const Endpoint& e) {
    return e.Output.size() >= OUTPUT_BACKLOG_LIMIT;
}

bool EndpointCarrier(Endpoint& e, int64_t nowUs) {
    switch (e.Kind) {
        case EndpointKind::None:
            return false;
        case EndpointKind::Memory:
            return e.Wire && e.Wire->Carrier;
        case EndpointKind::Device:
            if (e.ForceCarrier) return true;
            if (!e.HasModemLines) {
                // A pseudo-terminal: carrier while the other side is open.
                if (e.Connected && nowUs - e.LastModemPollUs >= MODEM_POLL_US) {
                    e.LastModemPollUs = nowUs;
                    pollfd p{e.ReadFd, POLLIN, 0};
                    if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) e.Connected = false;
                }
                return e.Connected;
            }
            if (nowUs - e.LastModemPollUs >= MODEM_POLL_US) {
                e.LastModemPollUs = nowUs;
                int lines = 0;
                e.ModemCarrier = ioctl(e.ReadFd, TIOCMGET, &lines) == 0 && (lines & TIOCM_CD);
            }
            return e.ModemCarrier;
        default:
            return e.Connected;
    }
}

void ApplyLineFormat(Endpoint& e, const LineFormat& format) {
    if (e.Kind != EndpointKind::Device || !e.IsTty) return;
    termios t{};
    if (tcgetattr(e.ReadFd, &t) != 0) return;
    speed_t speed = HostSpeed(format.BitsPerSecond);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[(format.DataBits - 5) & 3];
    if (format.Parity != 'N') t.c_cflag |= PARENB;
    if (format.Parity == 'O' || format.Parity == 'M') t.c_cflag |= PARODD;
#ifdef CMSPAR
    if (format.Parity == 'M' || format.Parity == 'S') t.c_cflag |= CMSPAR;
#endif
    if (format.StopBits == 2) t.c_cflag |= CSTOPB;
    tcsetattr(e.ReadFd, TCSANOW, &t);
}

void ApplyModemControl(Endpoint& e, bool dtr, bool rts) {
    if (e.Kind != EndpointKind::Device || !e.HasModemLines) return;
    int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (set) ioctl(e.ReadFd, TIOCMBIS, &set);
    if (clear) ioctl(e.ReadFd, TIOCMBIC, &clear);
}

void ApplyBreak(Endpoint& e, bool on) {
    if (e.Kind == EndpointKind::Memory) {
        if (on && e.Wire) e.Wire->BreakSeen = true;
        return;
    }
    if (e.Kind == EndpointKind::Device && e.IsTty) ioctl(e.ReadFd, on ? TIOCSBRK : TIOCCBRK);
}

int ReadDescriptor(const Endpoint& e, int64_t nowUs) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory || !e.Connected) return -1;
    if (e.Input.size() >= INPUT_READ_AHEAD) return -1;
    if (nowUs - e.LastInputUs < IDLE_LINE_US) return -1;
    return e.ReadFd;
}

int WriteDescriptorIfPending(const Endpoint& e) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory || e.Output.empty() ||
        !e.WriteBlocked)
        return -1;
    return e.WriteFd;
}

namespace {
struct Tap {
    FILE* File = nullptr;
    bool Tried = false;
    int Com = 0;
    bool FromUart = false;
    int64_t LastUs = -1;
    int Count = 0;
};
Tap tap;
}  // namespace

void TapByte(int com, bool fromUart, uint8_t byte, int64_t timeUs) {
    if (!tap.Tried) {
        tap.Tried = true;
        const char* path = std::getenv("DORVAK_TAP");
        if (path && *path) tap.File = std::fopen(path, "w");
        if (tap.File) std::fprintf(tap.File, "# dorvak line tap: seconds COMn TX|RX bytes\n");
    }
    if (!tap.File) return;
    bool newLine = tap.Count == 0 || com != tap.Com || fromUart != tap.FromUart ||
                   timeUs - tap.LastUs > 2000 || tap.Count >= 32;
    if (newLine) {
        if (tap.Count) std::fputc('\n', tap.File);
        std::fprintf(tap.File, "%.6f COM%d %s", timeUs / 1e6, com, fromUart ? "TX" : "RX");
        tap.Count = 0;
    }
    std::fprintf(tap.File, " %02x", byte);
    tap.Com = com;
    tap.FromUart = fromUart;
    tap.LastUs = timeUs;
    ++tap.Count;
}

void CloseTap() {
    if (!tap.File) return;
    if (tap.Count) std::fputc('\n', tap.File);
    std::fclose(tap.File);
    tap.File = nullptr;
    tap.Count = 0;
}

}  // namespace platform
