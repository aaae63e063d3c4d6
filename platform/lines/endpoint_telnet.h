// The telnet:HOST:PORT and rfc2217:HOST:PORT endpoints: a TCP connection speaking telnet,
// so that every byte value crosses it, and in the rfc2217 form the remote serial port's
// speed, format, DTR/RTS and break follow the emulated UART and its DCD is our carrier.
// The endpoint's queues hold serial bytes on the way in and telnet bytes on the way out.
// Inside the machine only; endpoint.cpp dispatches here for EndpointKind::Telnet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/lines/endpoint.h"

namespace platform {

bool IsTelnetSetting(const std::string& setting);
// Connects and sends our opening offers. On failure returns false with the reason in error,
// worded as for tcp:.
bool ConnectTelnet(Endpoint& e, const std::string& setting, std::string& error);
// Bytes read from the connection: serial bytes to e.Input.Bytes, answers to e.Output.Bytes.
void TelnetFromHost(Endpoint& e, const uint8_t* bytes, size_t n, int64_t nowUs);
// One serial byte from the UART, coded for the connection, to e.Output.Bytes.
void TelnetToHost(Endpoint& e, uint8_t byte);
bool TelnetCarrier(const Endpoint& e);
void TelnetLineFormat(Endpoint& e, const LineFormat& format);
void TelnetModemControl(Endpoint& e, bool dtr, bool rts);
void TelnetBreak(Endpoint& e, bool on);

}  // namespace platform
