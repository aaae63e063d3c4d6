#include "platform/lines/endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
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

#include "platform/console/console.h"
#include "platform/host/process.h"
#include "platform/lines/endpoint_telnet.h"
#include "platform/machine/clock.h"

namespace platform {
namespace {

// The host side reads ahead at most this much; beyond it the kernel's buffers hold the
// far side back, as a cable would.
constexpr size_t INPUT_READ_AHEAD = 4096;
constexpr size_t OUTPUT_BACKLOG_LIMIT = 8192;
// Each modem-status read is a USB control transfer on common adapters: ten a second see a
// carrier change within 100 ms.
constexpr int64_t MODEM_POLL_US = 100000;
// At exit the last output has this long to leave before it is discarded.
constexpr int64_t EXIT_DRAIN_MS = 2000;
constexpr int CHILD_GRACE_MS = 1000;
// A break waits at most this long for the bytes before it.
constexpr int64_t BREAK_DRAIN_MS = 2000;
// Output waits at most this long, or until this much is queued, before it is written: a
// write for every few characters costs the host far more than the far side notices of a
// few milliseconds' delay. A machine that sleeps writes what it has before each sleep
// (FlushOutput), so its bytes reach the far side within a lead or a host wait (20 ms) of
// the time the UART sent them; the hold is a little longer, so that the wake-up after a
// sleep does not write the sleep's bytes on their own just before the next sleep writes
// again.
constexpr int64_t OUTPUT_HOLD_US = 25000;
constexpr size_t OUTPUT_BATCH = 512;
// After a read came back short the host is read again this often at most, unless it says
// it has input: longer than a delay's lead (20 ms), so that a busy line is read once when
// the machine wakes and not again when it runs ahead, a moment later by the host's clock,
// to find nothing new. A line counts as idle when nothing came for IDLE_LINE_US, longer than the
// machine sleeps at a time (a lead and a host wait, 40 ms), so that a line that brought
// input at each of the last wakes is read at the next one without waking the host first.
// An idle line is watched by every host wait, so its own period only serves a program
// that never waits.
constexpr int64_t READ_PERIOD_US = 25000;
constexpr int64_t IDLE_LINE_US = 50000;
constexpr int64_t IDLE_READ_PERIOD_US = 50000;
constexpr size_t READ_CHUNK = 1024;
// Input that a read brings is placed back at the times it came in (see BackdateInput), at
// most this far: a host wait and a lead, and this many characters, so that the burst the
// UART then catches up at once stays small against any program's receive buffer.
constexpr int64_t MAX_BACKDATE_US = 40000;
constexpr int64_t MAX_BACKDATE_CHARACTERS = 256;

void SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void HoldLine(int fd, const tty::SavedLine& saved, pid_t child);

// Raw for the stdio line: the program that handed us its line set it up as its user asked
// (flow control included), so only what would change or hold bytes goes.
void MakeRaw(Endpoint& e, int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    e.IsTty = true;
    if (tty::SaveLine(fd, e.Saved)) HoldLine(fd, e.Saved, -1);
    cfmakeraw(&t);  // no echo, no ICRNL, no IXON, no IEXTEN: every byte passes
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~HUPCL;  // DTR stays up when the device is closed, as on the PC
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

// Settings found on the devices we hold, kept where a fault handler can reach them without
// touching the endpoints themselves.
struct HeldLine {
    volatile sig_atomic_t Fd = -1;
    tty::SavedLine Saved;
    volatile pid_t Child = -1;
};
constexpr int MAX_HELD_LINES = 8;
HeldLine heldLines[MAX_HELD_LINES];

void HoldLine(int fd, const tty::SavedLine& saved, pid_t child) {
    RegisterFaultHook(RestoreEndpointsInSignalHandler);
    for (auto& h : heldLines) {
        if (h.Fd < 0 && h.Child <= 0) {
            h.Saved = saved;
            h.Child = child;
            h.Fd = fd;
            return;
        }
    }
}

void ReleaseLine(int fd, pid_t child) {
    for (auto& h : heldLines) {
        if ((fd >= 0 && h.Fd == fd) || (child > 0 && h.Child == child)) {
            h.Fd = -1;
            h.Child = -1;
        }
    }
}

std::string ErrorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// One program at a time on a device: flock for programs that ask first, TIOCEXCL against
// those that do not. A lock held elsewhere is reported as such, not fought over.
bool LockDevice(Endpoint& e, int fd, const std::string& path, std::string& error) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = path + ": " +
                (errno == EWOULDBLOCK ? std::string("in use by another program")
                                      : std::string(std::strerror(errno)));
        return false;
    }
    if (isatty(fd) && ioctl(fd, TIOCEXCL) == 0) e.Locked = true;
    return true;
}

bool ConnectDevice(Endpoint& e, const std::string& path, std::string& error) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno == EBUSY ? path + ": in use by another program (" + std::strerror(EBUSY) + ")"
                               : ErrorText(path);
        return false;
    }
    if (!LockDevice(e, fd, path, error)) {
        close(fd);
        return false;
    }
    e.Kind = EndpointKind::Device;
    e.ReadFd = e.WriteFd = fd;
    if (tty::SaveLine(fd, e.Saved)) {
        e.IsTty = true;
        tty::MakeRaw(fd);
        HoldLine(fd, e.Saved, -1);
    }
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
        // A group of its own, so that ending it at exit reaches what the shell started,
        // and the terminal's Ctrl-C is ours to handle.
        setpgid(0, 0);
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
    setpgid(pid, pid);
    close(toChild[0]);
    close(fromChild[1]);
    HoldLine(-1, tty::SavedLine{}, pid);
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
    // dup shares the open file with whoever started us (a terminal program's own line):
    // its flags are put back at the end, or that program would find its line non-blocking.
    e.StdioFlags[0] = fcntl(e.ReadFd, F_GETFL, 0);
    e.StdioFlags[1] = fcntl(e.WriteFd, F_GETFL, 0);
    SetNonBlocking(e.ReadFd);
    SetNonBlocking(e.WriteFd);
    e.Connected = true;
    return true;
}

// The line is gone for good (a hang-up, an end of file, a broken connection): carrier
// drops unless forced, and the descriptors are no longer waited on or read.
void LoseConnection(Endpoint& e) {
    e.Connected = false;
    e.MayHaveInput = false;
    e.ReadyNoted = false;
}

bool HangUpError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE ||
           error == ECONNRESET;
}

// The host just showed the line open. A pseudo-terminal's carrier is that, so its own
// hang-up check can wait; modem lines still need asking (the carrier can drop with the
// line open).
void NoteStillOpen(Endpoint& e, int64_t nowUs) {
    if (e.Kind == EndpointKind::Device && !e.HasModemLines) e.LastModemPollUs = nowUs;
}

bool StdioHungUp(const Endpoint& e) {
    pollfd p{e.ReadFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// A read brings what came since the host was last found empty, the last byte just now at
// the latest and each one before it a character's time earlier than the next. Stamped with
// the time of the read instead, a wake's input reached the program a whole wake late (the
// UART takes it at the line's pace from then on), and so did every answer to the far side's
// last packet. Times are never earlier than that or the input still queued, so the UART's
// pace holds however much one read brings.
void BackdateInput(Endpoint& e, size_t first, int64_t emptyUs, int64_t nowUs, int64_t characterUs) {
    size_t count = e.Input.size();
    if (characterUs <= 0 || first >= count) return;
    int64_t floor =
        std::max({emptyUs, nowUs - MAX_BACKDATE_US, nowUs - MAX_BACKDATE_CHARACTERS * characterUs});
    if (first > 0) floor = std::max(floor, e.Input[first - 1].TimeUs);
    for (size_t i = first; i < count; ++i) {
        int64_t latest = nowUs - static_cast<int64_t>(count - 1 - i) * characterUs;
        e.Input[i].TimeUs = std::max(latest, floor);
    }
}

// Reads what the host has; false when it was not asked (nothing expected yet).
bool ReadHostNow(Endpoint& e, int64_t nowUs) {
    if (e.ReadFd < 0 || !e.Connected) return false;
    if (!e.MayHaveInput) {
        // An idle line is watched by the waits, which say when input comes; a busy one is
        // read on a short period.
        bool idle = nowUs - e.LastInputUs >= IDLE_LINE_US;
        if (nowUs - e.ShortReadUs < (idle ? IDLE_READ_PERIOD_US : READ_PERIOD_US)) return false;
    }
    uint8_t buffer[READ_CHUNK];
    while (e.Input.size() < INPUT_READ_AHEAD) {
        ssize_t n = read(e.ReadFd, buffer, sizeof buffer);
        if (n > 0) {
            if (e.Kind == EndpointKind::Telnet) {
                TelnetFromHost(e, buffer, static_cast<size_t>(n), nowUs);
            } else {
                for (ssize_t i = 0; i < n; ++i)
                    e.Input.push_back({nowUs, buffer[i]});
            }
            e.LastInputUs = e.TrafficUs = nowUs;
            e.ReadyNoted = false;
            // Once it goes quiet, the waits watch it and would see a hang-up.
            NoteStillOpen(e, nowUs);
            if (static_cast<size_t>(n) == sizeof buffer) continue;  // there may be more
        }
        // A short read, nothing or an end took all there was: asking again now would only
        // find nothing.
        e.MayHaveInput = false;
        e.ShortReadUs = nowUs;
        if (n > 0) return true;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Nothing buffered any more after the host said the line hung up.
            if (e.ReadyNoted && e.HungUp) LoseConnection(e);
            return true;
        }
        if (e.Kind == EndpointKind::Stdio && e.IsTty) {
            // A terminal program's line handed to us as standard input: read raw with no
            // minimum, 0 is "nothing yet", not an end. It is gone when it reads EIO (the
            // pseudo-terminal's other side closed) or says it hung up.
            if (n < 0 && errno == EIO) LoseConnection(e);
            if (n == 0 && StdioHungUp(e)) LoseConnection(e);
            return true;
        }
        if (n == 0 && e.Kind == EndpointKind::Device && !e.ReadyNoted) {
            return true;  // a raw tty with nothing there; after readiness it is a hang-up
        }
        if (n < 0 && e.Kind == EndpointKind::Device && !HangUpError(errno)) return true;
        LoseConnection(e);  // end of file, a hang-up or a broken connection
        return true;
    }
    return true;
}

// With characterUs, what the read brought is placed at its times; true when it brought any.
bool ReadHost(Endpoint& e, int64_t nowUs, int64_t characterUs = 0) {
    size_t first = e.Input.size();
    int64_t emptyUs = e.ShortReadUs;  // when the host was last found empty
    if (!ReadHostNow(e, nowUs)) return false;
    BackdateInput(e, first, emptyUs, nowUs, characterUs);
    return e.Input.size() > first;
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
            // A pseudo-terminal often takes a write short by a byte or two at a boundary of
            // its own buffers; the rest goes with the next write rather than in a system
            // call of its own.
            if (static_cast<size_t>(written) < n) return;
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            e.WriteBlocked = errno != EINTR;
            return;
        }
        // The far side is gone: what it did not take is lost, as on a cut line.
        e.Output.clear();
        if (e.Kind != EndpointKind::Device || HangUpError(errno)) LoseConnection(e);
        return;
    }
}

int64_t MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Writes what is queued, waiting for room until deadlineMs; what is left then is dropped.
// A peer that stopped reading cannot hold us longer than that.
void WriteQueuedUntil(Endpoint& e, int64_t deadlineMs) {
    while (!e.Output.empty() && e.Connected) {
        WriteHost(e);
        if (e.Output.empty() || !e.Connected) return;
        int64_t left = deadlineMs - MonotonicMs();
        if (left <= 0) break;
        pollfd p{e.WriteFd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left < 50 ? left : 50)) < 0 && errno != EINTR) break;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    }
    e.Output.clear();
}

// Waits until a device has sent what the kernel holds for it, until deadlineMs. False when
// the line is stuck (flow control held by the far side, a stalled adapter).
bool DrainUntil(int fd, int64_t deadlineMs) {
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
        if (MonotonicMs() >= deadlineMs) return false;
        usleep(5000);
    }
}

// An exec child normally ends once its line is closed; one that does not is asked, then
// made to. Always reaped.
void EndChild(pid_t child) {
    struct Step {
        int Signal;
        int WaitMs;
    };
    static constexpr Step steps[] = {{0, CHILD_GRACE_MS}, {SIGTERM, CHILD_GRACE_MS}, {SIGKILL, 0}};
    for (const Step& step : steps) {
        if (step.Signal != 0 && kill(-child, step.Signal) != 0) kill(child, step.Signal);
        if (step.Signal == SIGKILL) {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        for (int waited = 0; waited <= step.WaitMs; waited += 10) {
            if (waitpid(child, nullptr, WNOHANG) == child) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// The speed the line runs at, always in the plain log; where the device could not be set
// to the UART's speed, also on a terminal.
void ReportLineFormat(Endpoint& e) {
    e.FormatNoticePending = false;
    const LineFormat& f = e.AskedFormat;
    if (e.LineSpeed == e.ReportedSpeed && f.BitsPerSecond == e.ReportedFormat.BitsPerSecond &&
        f.DataBits == e.ReportedFormat.DataBits && f.Parity == e.ReportedFormat.Parity &&
        f.StopBits == e.ReportedFormat.StopBits)
        return;
    e.ReportedSpeed = e.LineSpeed;
    e.ReportedFormat = f;
    std::string text = "COM" + std::to_string(e.Com) + ": " + e.Name + " at " +
                       std::to_string(e.LineSpeed) + " bit/s, " + std::to_string(f.DataBits) +
                       f.Parity + std::to_string(f.StopBits);
    bool exact = e.LineSpeed == f.BitsPerSecond;
    if (!exact) {
        text += e.LineSpeed == 0 ? " (speed not set" : " (not the UART's ";
        text += std::to_string(f.BitsPerSecond) + " bit/s: the device cannot run at it)";
    }
    ShowHostNotice(text, !exact);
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
    // Before and after: a kind may look at them while connecting, and one that parses its
    // own options must not undo these.
    e.ForceCarrier = parsed.ForceCarrier;
    e.Clock = parsed.Clock;
    if (target.rfind("tcp:", 0) == 0) {
        ok = ConnectTcp(e, target, error);
    } else if (IsTelnetSetting(target)) {
        ok = ConnectTelnet(e, target, error);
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
    // Give the far side what is still queued (it may be the last "OO"), within bounds.
    int64_t deadline = MonotonicMs() + EXIT_DRAIN_MS;
    WriteQueuedUntil(e, deadline);
    if (e.IsTty && e.Kind == EndpointKind::Device && e.Connected &&
        !DrainUntil(e.WriteFd, deadline))
        tcflush(e.WriteFd, TCOFLUSH);
    if (e.Locked) ioctl(e.ReadFd, TIOCNXCL);
    // Exactly as found, HUPCL included: what happens to DTR at the close is then what the
    // device's owner chose.
    if (e.Saved.Valid) tty::RestoreLine(e.ReadFd, e.Saved);
    ReleaseLine(e.ReadFd, e.Child);
    if (e.Kind == EndpointKind::Stdio) {
        if (e.StdioFlags[0] >= 0) fcntl(e.ReadFd, F_SETFL, e.StdioFlags[0]);
        if (e.StdioFlags[1] >= 0) fcntl(e.WriteFd, F_SETFL, e.StdioFlags[1]);
    }
    if (e.ReadFd >= 0) close(e.ReadFd);
    if (e.WriteFd >= 0 && e.WriteFd != e.ReadFd) close(e.WriteFd);
    if (e.Child > 0) EndChild(e.Child);
    e = Endpoint{};
}

void RestoreEndpointsInSignalHandler() {
    for (auto& h : heldLines) {
        int fd = h.Fd;
        if (fd >= 0) {
            tcflush(fd, TCOFLUSH);
            tty::RestoreLine(fd, h.Saved);
        }
        if (h.Child > 0) kill(h.Child, SIGTERM);
    }
}

bool PumpEndpoint(Endpoint& e, int64_t nowUs, int64_t characterUs) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory) return false;
    // Reported once bytes move in it: the format is then the one in use, not a step of
    // the program's setting up or putting back.
    if (e.FormatNoticePending && e.TrafficUs >= e.FormatChangedUs) ReportLineFormat(e);
    if (!e.Output.empty() && (e.WriteBlocked || e.Output.size() >= OUTPUT_BATCH ||
                              nowUs - e.OutputSinceUs >= OUTPUT_HOLD_US))
        WriteHost(e);
    return ReadHost(e, nowUs, characterUs);
}

void FlushOutput(Endpoint& e, int64_t nowUs, int64_t sleepUs) {
    if (e.Kind == EndpointKind::None || e.Kind == EndpointKind::Memory) return;
    if (e.Output.empty() || e.WriteBlocked) return;
    // Bytes after a quiet spell are an answer (a request to resend, an acknowledgement):
    // nothing else is coming to share their write, and the far side is waiting for them.
    if (e.OutputAfterQuiet || nowUs + sleepUs - e.OutputSinceUs >= OUTPUT_HOLD_US) WriteHost(e);
}

void NoteHostWait(Endpoint& e) {
    if (e.Kind != EndpointKind::None && e.Kind != EndpointKind::Memory && e.Connected)
        e.MayHaveInput = true;
}

void NoteHostQuiet(Endpoint& e, int64_t nowUs) {
    if (e.MayHaveInput) return;
    e.ShortReadUs = nowUs;
    NoteStillOpen(e, nowUs);  // a hang-up would have ended the wait
}

void NoteHostInput(Endpoint& e, short revents) {
    e.MayHaveInput = true;
    e.ReadyNoted = true;
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) e.HungUp = true;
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
    if (e.Output.empty()) {
        e.OutputSinceUs = nowUs;
        e.OutputAfterQuiet = nowUs - e.LastOutputUs >= OUTPUT_HOLD_US;
    }
    e.LastOutputUs = e.TrafficUs = nowUs;
    if (e.Kind == EndpointKind::Telnet) {
        TelnetToHost(e, byte);
    } else {
        e.Output.push_back(byte);
    }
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
            if (!e.Connected) return false;  // hung up: nothing more to ask the host
            if (nowUs - e.LastModemPollUs < MODEM_POLL_US) {
                return e.HasModemLines ? e.ModemCarrier : e.Connected;
            }
            e.LastModemPollUs = nowUs;
            if (!e.HasModemLines) {
                // A pseudo-terminal: carrier while the other side is open.
                pollfd p{e.ReadFd, POLLIN, 0};
                if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
                    NoteHostInput(e, p.revents);
                    ReadHost(e, nowUs);  // takes what is left, then the line is gone
                }
                return e.Connected;
            } else {
                int lines = 0;
                e.ModemCarrier = ioctl(e.ReadFd, TIOCMGET, &lines) == 0 && (lines & TIOCM_CD);
            }
            return e.ModemCarrier;
        case EndpointKind::Telnet:
            return TelnetCarrier(e);
        default:
            return e.Connected;
    }
}

void ApplyLineFormat(Endpoint& e, const LineFormat& format) {
    if (e.Kind == EndpointKind::Telnet) return TelnetLineFormat(e, format);
    if (e.Kind != EndpointKind::Device || !e.IsTty) return;
    e.LineSpeed = tty::SetLineFormat(e.ReadFd, format.BitsPerSecond, format.DataBits, format.Parity,
                                     format.StopBits);
    e.AskedFormat = format;
    e.FormatNoticePending = true;
    e.FormatChangedUs = NowUs();
}

void ApplyModemControl(Endpoint& e, bool dtr, bool rts) {
    if (e.Kind == EndpointKind::Telnet) return TelnetModemControl(e, dtr, rts);
    if (e.Kind != EndpointKind::Device || !e.HasModemLines) return;
    int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (set) ioctl(e.ReadFd, TIOCMBIS, &set);
    if (clear) ioctl(e.ReadFd, TIOCMBIC, &clear);
}

void ApplyBreak(Endpoint& e, bool on) {
    if (e.Kind == EndpointKind::Telnet) return TelnetBreak(e, on);
    if (e.Kind == EndpointKind::Memory) {
        if (on && e.Wire) e.Wire->BreakSeen = true;
        return;
    }
    if (e.Kind != EndpointKind::Device || !e.IsTty) return;
    if (on && e.Connected) {
        // The bytes sent before the break leave first, as they would from the UART.
        int64_t deadline = MonotonicMs() + BREAK_DRAIN_MS;
        WriteQueuedUntil(e, deadline);
        DrainUntil(e.WriteFd, deadline);
    }
    ioctl(e.ReadFd, on ? TIOCSBRK : TIOCCBRK);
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
    LineFormat Formats[5];  // the last one written for COM1 to COM4
    bool FormatWritten[5] = {};
};
Tap tap;

bool TapOpen() {
    if (!tap.Tried) {
        tap.Tried = true;
        const char* path = std::getenv("DORVAK_TAP");
        if (path && *path) tap.File = std::fopen(path, "w");
        if (tap.File) std::fprintf(tap.File, "# dorvak line tap: seconds COMn TX|RX bytes\n");
    }
    return tap.File != nullptr;
}

bool SameFormat(const LineFormat& a, const LineFormat& b) {
    return a.BitsPerSecond == b.BitsPerSecond && a.DataBits == b.DataBits && a.Parity == b.Parity &&
           a.StopBits == b.StopBits;
}
}  // namespace

void TapByte(int com, bool fromUart, uint8_t byte, int64_t timeUs) {
    if (!TapOpen()) return;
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

void TapLineFormat(int com, const LineFormat& format) {
    if (com < 1 || com > 4 || !TapOpen()) return;
    if (tap.FormatWritten[com] && SameFormat(tap.Formats[com], format)) return;
    tap.FormatWritten[com] = true;
    tap.Formats[com] = format;
    if (tap.Count) std::fputc('\n', tap.File);
    tap.Count = 0;
    std::fprintf(tap.File, "# COM%d line %ld bit/s %d%c%d\n", com, long(format.BitsPerSecond),
                 format.DataBits, format.Parity, format.StopBits);
}

void CloseTap() {
    if (!tap.File) return;
    if (tap.Count) std::fputc('\n', tap.File);
    std::fclose(tap.File);
    tap.File = nullptr;
    tap.Count = 0;
}

}  // namespace platform
