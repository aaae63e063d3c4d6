// The program's own standard input and output as the line (a terminal program's transfer
// command): only made raw, and its file status flags and terminal settings put back as found.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/lines/line_kinds.h"

namespace platform {
namespace {

// Raw for the stdio line: the program that handed us its line set it up as its user asked
// (flow control included), so only what would change or hold bytes goes.
void MakeRaw(Endpoint& e, int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    e.Host.IsTty = true;
    if (tty::SaveLine(fd, e.Host.Line)) HoldLine(fd, e.Host.Line, -1);
    cfmakeraw(&t);  // no echo, no ICRNL, no IXON, no IEXTEN: every byte passes
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~HUPCL;  // DTR stays up when the device is closed, as on the PC
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

bool ConnectStdio(Endpoint& e) {
    e.Kind = EndpointKind::Stdio;
    e.ReadFd = dup(0);
    e.WriteFd = dup(1);
    if (isatty(e.ReadFd)) MakeRaw(e, e.ReadFd);
    // dup shares the open file with whoever started us (a terminal program's own line):
    // its flags are put back at the end, or that program would find its line non-blocking.
    e.Host.StdioFlags[0] = fcntl(e.ReadFd, F_GETFL, 0);
    e.Host.StdioFlags[1] = fcntl(e.WriteFd, F_GETFL, 0);
    // After a fault as well: the caller's line is the caller's.
    if (e.Host.StdioFlags[0] >= 0) HoldFlags(e.ReadFd, e.Host.StdioFlags[0]);
    if (e.Host.StdioFlags[1] >= 0) HoldFlags(e.WriteFd, e.Host.StdioFlags[1]);
    SetNonBlocking(e.ReadFd);
    SetNonBlocking(e.WriteFd);
    e.Connected = true;
    return true;
}

void ReleaseStdio(Endpoint& e) {
    if (e.Host.StdioFlags[0] >= 0) fcntl(e.ReadFd, F_SETFL, e.Host.StdioFlags[0]);
    if (e.Host.StdioFlags[1] >= 0) fcntl(e.WriteFd, F_SETFL, e.Host.StdioFlags[1]);
    ReleaseFlags(e.ReadFd);
    ReleaseFlags(e.WriteFd);
}

bool StdioHungUp(const Endpoint& e) {
    pollfd p{e.ReadFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace platform
