#include "platform/lines/endpoint_tty.h"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <termios.h>
#endif

#include <cstdlib>
#include <cstring>

namespace platform::tty {
namespace {

#if defined(__linux__)
// termios2 carries the speed as a number beside the old speed codes: BOTHER in CBAUD asks
// for c_ospeed exactly, and the kernel reports back the rate the driver really chose.
using Settings = termios2;
bool GetSettings(int fd, Settings& t) {
    return ioctl(fd, TCGETS2, &t) == 0;
}
bool PutSettings(int fd, const Settings& t) {
    return ioctl(fd, TCSETS2, &t) == 0;
}
constexpr tcflag_t SPEED_BITS = CBAUD | CIBAUD;
#else
using Settings = termios;
bool GetSettings(int fd, Settings& t) {
    return tcgetattr(fd, &t) == 0;
}
bool PutSettings(int fd, const Settings& t) {
    return tcsetattr(fd, TCSANOW, &t) == 0;
}
#endif
static_assert(sizeof(Settings) <= sizeof(SavedLine::Bytes));

struct StandardSpeed {
    int32_t Bps;
    speed_t Code;
};
constexpr StandardSpeed STANDARD_SPEEDS[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

const StandardSpeed& NearestStandard(int32_t bps) {
    const StandardSpeed* best = &STANDARD_SPEEDS[0];
    for (const auto& s : STANDARD_SPEEDS) {
        if (std::abs(s.Bps - bps) < std::abs(best->Bps - bps)) best = &s;
    }
    return *best;
}

const StandardSpeed* ExactStandard(int32_t bps) {
    for (const auto& s : STANDARD_SPEEDS) {
        if (s.Bps == bps) return &s;
    }
    return nullptr;
}

void SetFormatBits(Settings& t, int dataBits, char parity, int stopBits) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[(dataBits - 5) & 3];
    if (parity != 'N') t.c_cflag |= PARENB;
    if (parity == 'O' || parity == 'M') t.c_cflag |= PARODD;
#ifdef CMSPAR
    if (parity == 'M' || parity == 'S') t.c_cflag |= CMSPAR;
#endif
    if (stopBits == 2) t.c_cflag |= CSTOPB;
}

#if defined(__linux__)
int32_t OutputSpeed(const Settings& t) {
    return static_cast<int32_t>(t.c_ospeed);
}
// The exact rate where the kernel takes it; a driver that refuses it gets the nearest
// standard one.
int32_t SetSpeed(int fd, Settings& t, int32_t bps) {
    const StandardSpeed* standard = ExactStandard(bps);
    t.c_cflag &= ~SPEED_BITS;  // CIBAUD 0: input at the output speed
    t.c_cflag |= standard ? standard->Code : static_cast<tcflag_t>(BOTHER);
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(bps);
    if (!PutSettings(fd, t)) {
        const StandardSpeed& nearest = NearestStandard(bps);
        t.c_cflag &= ~SPEED_BITS;
        t.c_cflag |= nearest.Code;
        t.c_ispeed = t.c_ospeed = static_cast<speed_t>(nearest.Bps);
        if (!PutSettings(fd, t)) return 0;
    }
    Settings now{};
    if (!GetSettings(fd, now)) return bps;
    return OutputSpeed(now);
}
#else
int32_t OutputSpeed(const Settings& t) {
    speed_t code = cfgetospeed(&t);
    for (const auto& s : STANDARD_SPEEDS) {
        if (s.Code == code) return s.Bps;
    }
    return 0;
}
int32_t SetSpeed(int fd, Settings& t, int32_t bps) {
    const StandardSpeed& nearest = NearestStandard(bps);
    cfsetispeed(&t, nearest.Code);
    cfsetospeed(&t, nearest.Code);
    return PutSettings(fd, t) ? nearest.Bps : 0;
}
#endif

}  // namespace

bool SaveLine(int fd, SavedLine& saved) {
    Settings t{};
    saved.Valid = GetSettings(fd, t);
    if (saved.Valid) std::memcpy(saved.Bytes, &t, sizeof t);
    return saved.Valid;
}

void RestoreLine(int fd, const SavedLine& saved) {
    if (!saved.Valid || fd < 0) return;
    Settings t;
    std::memcpy(&t, saved.Bytes, sizeof t);
    PutSettings(fd, t);
}

bool MakeRaw(int fd) {
    Settings t{};
    if (!GetSettings(fd, t)) return false;
    // Everything a previous program may have left goes: a terminal program's RTS/CTS or
    // XON/XOFF would hold our output, parity checking or stripping would change bytes.
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // Only the speed survives until the UART's format is applied. HUPCL off: DTR stays
    // up across a close while we run, as on the PC.
#if defined(__linux__)
    t.c_cflag = (t.c_cflag & SPEED_BITS) | CS8 | CREAD | CLOCAL;
#else
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | HUPCL);
#ifdef CRTSCTS
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    t.c_cflag |= CS8 | CREAD | CLOCAL;
#endif
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return PutSettings(fd, t);
}

int32_t SetLineFormat(int fd, int32_t bitsPerSecond, int dataBits, char parity, int stopBits) {
    Settings t{};
    if (!GetSettings(fd, t)) return 0;
    SetFormatBits(t, dataBits, parity, stopBits);
    return SetSpeed(fd, t, bitsPerSecond);
}

bool ReadLineFlags(int fd, LineFlags& flags) {
    Settings t{};
    if (!GetSettings(fd, t)) return false;
    flags.Input = t.c_iflag;
    flags.Output = t.c_oflag;
    flags.Control = t.c_cflag;
    flags.Local = t.c_lflag;
    flags.Speed = OutputSpeed(t);
    return true;
}

}  // namespace platform::tty
