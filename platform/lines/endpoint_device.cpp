// A serial device or pseudo-terminal: opened raw and locked against other programs, its
// speed and format set from the UART, carrier from DCD (or, with no modem lines, while the
// other side of a pseudo-terminal is open), put back exactly as found when released.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/notice.h"
#include "platform/lines/line_kinds.h"

namespace platform {
namespace {

// Each modem-status read is a USB control transfer on common adapters: ten a second see a
// carrier change within 100 ms.
constexpr int64_t MODEM_POLL_US = 100000;
// A break waits at most this long for the bytes before it.
constexpr int64_t BREAK_DRAIN_MS = 2000;

// One program at a time on a device: flock for programs that ask first, TIOCEXCL against
// those that do not. A lock held elsewhere is reported as such, not fought over.
bool LockDevice(Endpoint& e, int fd, const std::string& path, std::string& error) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = path + ": " +
                (errno == EWOULDBLOCK ? std::string("in use by another program")
                                      : std::string(std::strerror(errno)));
        return false;
    }
    if (isatty(fd) && ioctl(fd, TIOCEXCL) == 0) e.Host.Locked = true;
    return true;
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

}  // namespace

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
    if (tty::SaveLine(fd, e.Host.Line)) {
        e.Host.IsTty = true;
        tty::MakeRaw(fd);
        HoldLine(fd, e.Host.Line, -1);
    }
    int lines = 0;
    e.Carrier.HasModemLines = e.Host.IsTty && ioctl(fd, TIOCMGET, &lines) == 0;
    e.Connected = true;
    return true;
}

void ReleaseDevice(Endpoint& e, int64_t deadlineMs) {
    if (e.Host.IsTty && e.Connected && !DrainUntil(e.WriteFd, deadlineMs))
        tcflush(e.WriteFd, TCOFLUSH);
    if (e.Host.Locked) ioctl(e.ReadFd, TIOCNXCL);
}

bool DeviceCarrier(Endpoint& e, int64_t nowUs) {
    if (e.Carrier.Forced) return true;
    if (!e.Connected) return false;  // hung up: nothing more to ask the host
    if (nowUs - e.Carrier.LastPollUs < MODEM_POLL_US) {
        return e.Carrier.HasModemLines ? e.Carrier.Dcd : e.Connected;
    }
    e.Carrier.LastPollUs = nowUs;
    if (!e.Carrier.HasModemLines) {
        // A pseudo-terminal: carrier while the other side is open.
        pollfd p{e.ReadFd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
            NoteHostInput(e, p.revents);
            ReadHost(e, nowUs);  // takes what is left, then the line is gone
        }
        return e.Connected;
    }
    int lines = 0;
    e.Carrier.Dcd = ioctl(e.ReadFd, TIOCMGET, &lines) == 0 && (lines & TIOCM_CD);
    return e.Carrier.Dcd;
}

void DeviceLineFormat(Endpoint& e, const LineFormat& format) {
    if (!e.Host.IsTty) return;
    e.Speed.Speed = tty::SetLineFormat(e.ReadFd, format.BitsPerSecond, format.DataBits,
                                       format.Parity, format.StopBits);
    e.Speed.Asked = format;
    e.Speed.Pending = true;
    e.Speed.SentSinceChange = 0;
}

// The speed the line runs at, always in the plain log; where the device could not be set
// to the UART's speed, also on a terminal.
void ReportLineSpeed(Endpoint& e) {
    e.Speed.Pending = false;
    const LineFormat& f = e.Speed.Asked;
    if (e.Speed.Speed == e.Speed.ReportedSpeed && SameLineFormat(f, e.Speed.Reported)) return;
    e.Speed.ReportedSpeed = e.Speed.Speed;
    e.Speed.Reported = f;
    std::string text = "COM" + std::to_string(e.Com) + ": " + e.Name + " at " +
                       std::to_string(e.Speed.Speed) + " bit/s, " + std::to_string(f.DataBits) +
                       f.Parity + std::to_string(f.StopBits);
    bool exact = e.Speed.Speed == f.BitsPerSecond;
    if (!exact) {
        text += e.Speed.Speed == 0 ? " (speed not set" : " (not the UART's ";
        text += std::to_string(f.BitsPerSecond) + " bit/s: the device cannot run at it)";
    }
    ShowHostNotice(text, !exact);
}

void DeviceModemControl(Endpoint& e, bool dtr, bool rts) {
    if (!e.Carrier.HasModemLines) return;
    int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (set) ioctl(e.ReadFd, TIOCMBIS, &set);
    if (clear) ioctl(e.ReadFd, TIOCMBIC, &clear);
}

void DeviceBreak(Endpoint& e, bool on) {
    if (!e.Host.IsTty) return;
    if (on && e.Connected) {
        // The bytes sent before the break leave first, as they would from the UART.
        int64_t deadline = MonotonicMs() + BREAK_DRAIN_MS;
        WriteQueuedUntil(e, deadline);
        DrainUntil(e.WriteFd, deadline);
    }
    ioctl(e.ReadFd, on ? TIOCSBRK : TIOCCBRK);
}

}  // namespace platform
