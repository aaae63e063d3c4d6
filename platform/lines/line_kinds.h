// Inside the lines room only: what the shared endpoint code (endpoint.cpp) and the unit of
// each kind of line give each other. A kind connects its line and fills in the record; the
// shared code moves bytes, schedules the host reads and writes and drains at release, and
// calls the kind for what only it knows (its carrier, its settings, what it puts back).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/lines/endpoint.h"

namespace platform {

// A serial device or pseudo-terminal (endpoint_device.cpp).
bool ConnectDevice(Endpoint& e, const std::string& path, std::string& error);
// Before its settings go back: what the kernel still holds is sent until deadlineMs (then
// dropped), and the exclusive hold is let go.
void ReleaseDevice(Endpoint& e, int64_t deadlineMs);
bool DeviceCarrier(Endpoint& e, int64_t nowUs);
void DeviceLineFormat(Endpoint& e, const LineFormat& format);
// The speed the line runs at, once bytes move at it: in the plain log, and on a terminal
// too when the device could not be set to the UART's speed.
void ReportLineSpeed(Endpoint& e);
void DeviceModemControl(Endpoint& e, bool dtr, bool rts);
void DeviceBreak(Endpoint& e, bool on);

// A TCP connection (endpoint_tcp.cpp). DialTcp connects to host:port and returns the
// descriptor (close-on-exec, blocking), or -1 with the reason in error worded for setting.
bool ConnectTcp(Endpoint& e, const std::string& setting, std::string& error);
int DialTcp(const std::string& setting, const std::string& host, const std::string& port,
            std::string& error);

// A command on a pair of pipes (endpoint_command.cpp); EndCommand always reaps it.
bool ConnectCommand(Endpoint& e, const std::string& setting, std::string& error);
void EndCommand(pid_t child);

// The program's standard input and output (endpoint_stdio.cpp).
bool ConnectStdio(Endpoint& e);
void ReleaseStdio(Endpoint& e);  // the file status flags back as found
bool StdioHungUp(const Endpoint& e);

// Shared by the kinds (endpoint.cpp).
void SetNonBlocking(int fd);
std::string ErrorText(const std::string& what);  // what: the error of errno
// Settings to put back, and a command to end, from a fault handler (see
// RestoreEndpointsInSignalHandler); ReleaseLine forgets them.
void HoldLine(int fd, const tty::SavedLine& saved, pid_t child);
void ReleaseLine(int fd, pid_t child);
// File status flags to put back from a fault handler as well; ReleaseFlags forgets them.
void HoldFlags(int fd, int flags);
void ReleaseFlags(int fd);
// The line is gone for good: it is no longer read, and carrier drops (unless forced) once
// the UART has taken what was read before the end (see EndpointCarrier).
void LoseConnection(Endpoint& e);
bool HangUpError(int error);
// Reads what the host has now (see PumpEndpoint); true when it brought input.
bool ReadHost(Endpoint& e, int64_t nowUs, int64_t characterUs = 0);
int64_t MonotonicMs();
// Writes what is queued, waiting for room until deadlineMs; what is left then is dropped.
void WriteQueuedUntil(Endpoint& e, int64_t deadlineMs);

}  // namespace platform
