// The terminal settings of a host serial device or pseudo-terminal, kept apart from the
// rest of the endpoint code: on Linux they go through the kernel's termios2 requests, whose
// header cannot share a file with <termios.h>, so that any speed can be set exactly and the
// settings found at open (a non-standard speed included) come back exactly.
#pragma once

#include <cstdint>

namespace platform::tty {

// The settings as the kernel holds them, opaque to the caller.
struct SavedLine {
    alignas(8) unsigned char Bytes[128] = {};
    bool Valid = false;
};

// Reads the settings of fd into saved; false (saved.Valid false) when fd is not a terminal.
bool SaveLine(int fd, SavedLine& saved);
// Puts saved back at once. Only system calls on plain data: safe inside a signal handler.
void RestoreLine(int fd, const SavedLine& saved);

// Raw mode from whatever a previous program left: no input or output processing, no
// software or hardware flow control, no parity checking or marking, 8 data bits, receiver
// on, modem lines not watched by the kernel, no hang-up on close, reads that never wait.
bool MakeRaw(int fd);

// Sets speed and format (parity N, O, E, M or S). Returns the speed the line really runs at:
// bitsPerSecond when the kernel takes it exactly, otherwise the nearest standard speed it
// was given instead; 0 when nothing could be set.
int32_t SetLineFormat(int fd, int32_t bitsPerSecond, int dataBits, char parity, int stopBits);

// The flags of fd's settings, for tests and messages: c_iflag, c_oflag, c_cflag, c_lflag
// and the output speed in bit/s (0 when unknown).
struct LineFlags {
    uint32_t Input = 0, Output = 0, Control = 0, Local = 0;
    int32_t Speed = 0;
};
bool ReadLineFlags(int fd, LineFlags& flags);

}  // namespace platform::tty
