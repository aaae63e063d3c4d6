// The real thing behind an emulated COM port: an in-memory wire (tests) or a host file
// descriptor pair (serial device, pseudo-terminal, TCP connection, command, stdio, telnet).
// The UART model moves bytes through it and asks it for the carrier. Inside the machine
// only. This is the one interface of every kind of line; endpoint.cpp holds what they
// share, and each kind is a unit of its own (line_kinds.h lists them).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <deque>
#include <string>

#include "platform/lines/endpoint_tty.h"
#include "platform/lines/memory_wire.h"
#include "platform/lines/telnet.h"

namespace platform {

enum class EndpointKind { None, Memory, Device, Tcp, Exec, Stdio, Telnet };

struct LineFormat {
    int32_t BitsPerSecond = 2400;
    int DataBits = 8;
    char Parity = 'N';  // N, O, E, M, S
    int StopBits = 1;
};

inline bool SameLineFormat(const LineFormat& a, const LineFormat& b) {
    return a.BitsPerSecond == b.BitsPerSecond && a.DataBits == b.DataBits && a.Parity == b.Parity &&
           a.StopBits == b.StopBits;
}

// Bytes read from the host on their way to the UART, and when the host is read again.
struct LineInput {
    std::deque<WireByte> Bytes;  // read, not yet taken by the UART, each with its time
    // Whether the host may have input waiting (no read has come back short since the last
    // sign of it), when a read last came back short (the host was then found empty), and
    // when one last gave data.
    bool MayHaveMore = true;
    int64_t ShortReadUs = 0;
    int64_t LastUs = -1000000;
    bool ReadyNoted = false;  // the host said the read side is ready, no data read since
    bool HungUp = false;      // the host said the line hung up: lost once drained
    // When the UART was first found to have taken the last byte read before the line's
    // end (-1: not yet, or the line has not ended); its carrier falls a moment later.
    int64_t DrainedUs = -1;
};

// Bytes the UART sent on their way to the host, held a little to share a write.
struct LineOutput {
    std::deque<uint8_t> Bytes;  // sent by the UART, not yet written to the host
    bool Blocked = false;       // the host refused output last time: wait for room
    int64_t SinceUs = 0;        // when the oldest byte in Bytes was sent by the UART
    int64_t LastUs = -1000000;  // when the UART last sent a byte
    bool AfterQuiet = false;    // Bytes began after the UART had been quiet a while
};

// Carrier: forced by the wiring, or read from the modem lines on a period.
struct LineCarrier {
    bool Forced = false;  // ",clocal": on whatever the line says while it is there
    bool HasModemLines = false;
    int64_t LastPollUs = -1000000;
    bool Dcd = false;  // the modem lines' DCD as last read
};

// What the host had before we took the line, put back when we let it go.
struct SavedHostSettings {
    bool IsTty = false;
    tty::SavedLine Line;           // terminal settings
    bool Locked = false;           // a device held with flock and TIOCEXCL
    int StdioFlags[2] = {-1, -1};  // stdio: the file status flags of the read and write side
};

// The speed the host line really runs at, and the line about it still to be shown once bytes
// move at it.
struct LineSpeedNotice {
    int32_t Speed = 0;
    LineFormat Asked;
    bool Pending = false;
    // Characters the program sent since the change: the first two may be ones the UART
    // held (its holding and shift registers) when the port was put back at the end.
    int SentSinceChange = 0;
    int32_t ReportedSpeed = 0;
    LineFormat Reported;
};

// telnet: and rfc2217: lines (endpoint_telnet.cpp).
struct TelnetLine {
    TelnetState Protocol;
    bool NoticeGiven = false;  // the user was told the server refused the COM-PORT option
    // The remote port's carrier was reported off (said once: a port with no modem lines
    // never raises it, and ,clocal is the cure).
    bool NoCarrierNoticeGiven = false;
};

struct Endpoint {
    EndpointKind Kind = EndpointKind::None;
    std::string Name;  // as configured, for messages
    int Com = 0;       // the COM port it is wired to, for messages (0: unknown)
    int Clock = 1;     // the UART's clock setting, a multiple of the PC's
    MemoryWire* Wire = nullptr;
    int ReadFd = -1;
    int WriteFd = -1;
    pid_t Child = -1;        // exec: the command
    bool Connected = false;  // the far side is there (fd lines); false for good after a hang-up
    int64_t TrafficUs = -1;  // when a byte last went either way
    LineInput Input;
    LineOutput Output;
    LineCarrier Carrier;
    SavedHostSettings Host;
    LineSpeedNotice Speed;
    TelnetLine Telnet;
};

// A wiring setting split into what the line is connected to and the options after it, each
// after a comma at the end: "clocal" (carrier always on; serial devices) and "clock=N" (the
// UART's clock is N times the PC's, 1 to MAX_UART_CLOCK: the same divisor gives N times
// the speed). A command keeps a comma of its own ("exec:echo a,b"); a device path cannot
// have one, so there anything else after a comma is an unknown option. False, with the
// reason in error, for an unknown option or a bad clock.
constexpr int MAX_UART_CLOCK = 64;
struct EndpointSetting {
    std::string Target;  // "/dev/ttyUSB0", "tcp:HOST:PORT", "exec:COMMAND", "stdio"
    bool ForceCarrier = false;
    int Clock = 1;
};
bool ParseEndpointSetting(const std::string& setting, EndpointSetting& parsed, std::string& error);

// Opens the endpoint named by setting (DORVAK_COMn syntax). On failure returns false and puts
// the reason in error ("/dev/ttyS0: No such file or directory").
bool ConnectEndpoint(Endpoint& e, const std::string& setting, std::string& error);
void ConnectMemory(Endpoint& e, MemoryWire* wire);
// Closes it and puts the host settings back exactly as found, within a bounded time: the
// last output gets about two seconds to leave (then it is discarded), an exec child a short
// grace to end by itself, then SIGTERM, then SIGKILL, and it is always reaped.
void DisconnectEndpoint(Endpoint& e);

// Puts the settings of every device held back and asks exec children to end; only
// async-signal-safe calls, for a fault handler that must not touch the endpoints.
void RestoreEndpointsInSignalHandler();

// Moves bytes between the host and the queues, without waiting. Output is written in
// batches and the host is read when it may have something, so that a line moving a few
// characters a millisecond costs few system calls.
// With characterUs (the line's time for one character), input read now is given the
// latest times it can have come in at (see BackdateInput); true when input was read.
bool PumpEndpoint(Endpoint& e, int64_t nowUs, int64_t characterUs = 0);
// Before the machine sleeps sleepUs: writes the queued output, without waiting, unless it
// can still wait for that long.
void FlushOutput(Endpoint& e, int64_t nowUs, int64_t sleepUs);
// The host said its read side has something (input, end of file or an error); revents as
// poll gave them (0: plain readiness). A hang-up or error ends the connection once what is
// still buffered has been read.
void NoteHostInput(Endpoint& e, short revents = 0);
// The host slept without watching this line's input (it is busy, see ReadDescriptor): it is
// read at the wake. Read only on a period, a busy line could miss a wake whose time fell
// just short of it and bring two wakes' input at once, a lag the UART's even pace would
// keep until the far side pauses.
void NoteHostWait(Endpoint& e);
// The host watched this line's input through a wait and it reported nothing: as good as a
// read that found nothing, and a pseudo-terminal's other side is still there.
void NoteHostQuiet(Endpoint& e, int64_t nowUs);
// The next byte from the far side if one is there by nowUs; its time in timeUs.
bool PeekInput(Endpoint& e, int64_t& timeUs);
uint8_t TakeInput(Endpoint& e);
void SendOutput(Endpoint& e, uint8_t byte, int64_t nowUs);
// True when the host cannot take more output for now (the UART then holds its character).
bool OutputBacklogged(const Endpoint& e);
// Carrier as the UART's modem status shows it. A line that has ended keeps it until the
// UART has taken every byte read before the end, and END_CARRIER_HOLD_US more: the end
// comes after them. The moment more is the program's to read what its ring holds: bytes
// caught up at once (see PumpEndpoint) land together with the end, and a program that
// checks the carrier before each byte would take its peer's last subpackets and cancel for
// a hang-up. A modem too reports a lost carrier only after the line has been quiet a while.
constexpr int64_t END_CARRIER_HOLD_US = 500000;
bool EndpointCarrier(Endpoint& e, int64_t nowUs);
void ApplyLineFormat(Endpoint& e, const LineFormat& format);
void ApplyModemControl(Endpoint& e, bool dtr, bool rts);
// A break starts only after the bytes sent before it have left the host (bounded wait).
void ApplyBreak(Endpoint& e, bool on);
// Host descriptors to wait on: the read side while the line is idle (a busy line is read
// on a short period instead of at each character), and the write side while the host
// refuses output.
int ReadDescriptor(const Endpoint& e, int64_t nowUs);
int WriteDescriptorIfPending(const Endpoint& e);

}  // namespace platform
