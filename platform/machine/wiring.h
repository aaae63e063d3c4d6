// What the emulated COM ports are wired to. A setting of the machine, not of the program:
// DORVAK_COM1..DORVAK_COM4 name the endpoint of each port, read when the program first
// probes that UART.
//
//   unset                  /dev/ttyS0 .. /dev/ttyS3, the host's own COM1..COM4
//   /dev/ttyUSB0           a serial device or pseudo-terminal, opened raw; speed and format
//                          follow the UART; DCD from the modem lines, or while the other side
//                          of a pseudo-terminal is open
//   /dev/ttyUSB0,clocal    the same with carrier always on (three-wire cables)
//   ...,clock=N            after any of these: the UART's clock is N times the PC's, so
//                          the same divisor runs N times as fast (clock=2: 57600 -> 115200)
//   tcp:HOST:PORT          a TCP connection; carrier while connected
//   exec:COMMAND           /bin/sh -c COMMAND on a pair of pipes; carrier while it runs
//   stdio                  the program's own standard input and output
//   telnet:HOST:PORT       a telnet connection carrying every byte value (BINARY); carrier
//                          while connected
//   rfc2217:HOST:PORT      the same with the COM-PORT option: the remote port's speed, format,
//                          DTR/RTS and break follow the UART; DCD from the server while
//                          connected; ,clocal forces carrier on while connected
//
// DORVAK_TAP=FILE records every byte crossing the emulated line, each way, with its time.
#pragma once

#include <string>

#include "platform/lines/memory_wire.h"

namespace platform {

// Wires COM port com (1..4) to an in-memory wire (tests); nullptr disconnects it.
void WireComPortToMemory(int com, MemoryWire* wire);
// Wires COM port com to an endpoint given as in DORVAK_COMn (overrides the environment).
// The endpoint is opened at the first probe of the UART.
void WireComPort(int com, const std::string& endpoint);

// Closes every host endpoint and puts the host settings of devices back. Registered to run
// at every exit; safe to call more than once.
void ReleaseEndpoints();

// What COM port com (1..4) is wired to, as the setting says ("/dev/ttyS0", "stdio", ...);
// empty for a port outside 1..4 or one with no wiring.
std::string ComPortWiring(int com);

// True when COM port com is wired to "stdio" (the console then uses /dev/tty).
bool StdioIsLine();

}  // namespace platform
