// The telnet protocol as a serial line needs it: a byte stream that carries every byte value,
// and optionally the remote serial port's settings and carrier (the COM-PORT option).
// Pure functions over one plain record; the caller moves the bytes. Nothing here waits for
// an answer: a server that never answers leaves the line working as a plain byte stream.
//
// Options: BINARY and SUPPRESS-GO-AHEAD are offered and accepted both ways, COM-PORT is
// offered when asked for; every other option is refused. When the far side refuses BINARY
// for its own output, CR NUL coming in is a lone CR; when it refuses BINARY for ours, a CR
// going out is sent as CR NUL.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

namespace telnet {
// Commands (first byte after IAC) and the options we deal in.
constexpr uint8_t SE = 240;
constexpr uint8_t SB = 250;
constexpr uint8_t WILL = 251;
constexpr uint8_t WONT = 252;
constexpr uint8_t DO = 253;
constexpr uint8_t DONT = 254;
constexpr uint8_t IAC = 255;
constexpr uint8_t OPT_BINARY = 0;
constexpr uint8_t OPT_ECHO = 1;
constexpr uint8_t OPT_SGA = 3;
constexpr uint8_t OPT_COM_PORT = 44;
// COM-PORT subnegotiation commands, client to server; the server answers with 100 added.
constexpr uint8_t CPO_SET_BAUDRATE = 1;
constexpr uint8_t CPO_SET_DATASIZE = 2;
constexpr uint8_t CPO_SET_PARITY = 3;
constexpr uint8_t CPO_SET_STOPSIZE = 4;
constexpr uint8_t CPO_SET_CONTROL = 5;
constexpr uint8_t CPO_NOTIFY_MODEMSTATE = 7;
constexpr uint8_t CPO_SET_MODEMSTATE_MASK = 11;
constexpr uint8_t CPO_SERVER = 100;
// SET-CONTROL values.
constexpr uint8_t CONTROL_NO_FLOW_OUT = 1;
constexpr uint8_t CONTROL_BREAK_ON = 5;
constexpr uint8_t CONTROL_BREAK_OFF = 6;
constexpr uint8_t CONTROL_DTR_ON = 8;
constexpr uint8_t CONTROL_DTR_OFF = 9;
constexpr uint8_t CONTROL_RTS_ON = 11;
constexpr uint8_t CONTROL_RTS_OFF = 12;
constexpr uint8_t CONTROL_NO_FLOW_IN = 14;
// Modem state bits (NOTIFY-MODEMSTATE, SET-MODEMSTATE-MASK): bit 7 is carrier detect.
constexpr uint8_t MODEM_DCD = 0x80;
}  // namespace telnet

// One option, seen from one side: whether it is on, and whether we asked for a change and
// wait for the answer (so the answer is not answered again).
struct TelnetOption {
    bool On = false;
    bool Asked = false;
};

// What the COM-PORT option is told about the emulated UART, and what was last sent.
struct ComPortSettings {
    int32_t BitsPerSecond = 0;  // 0: not known yet
    int DataBits = 8;
    char Parity = 'N';  // N, O, E, M, S
    int StopBits = 1;
    bool Dtr = false, Rts = false, Break = false;
    bool ControlKnown = false;  // Dtr and Rts were set
};

enum class ComPortStatus { NotWanted, Offered, Agreed, Refused };

struct TelnetState {
    // Receiving: where in a command we are.
    enum class Rx { Data, Iac, Verb, Sub, SubIac };
    Rx Stage = Rx::Data;
    uint8_t Verb = 0;  // WILL, WONT, DO or DONT awaiting its option byte
    std::string Sub;   // subnegotiation bytes after IAC SB, IAC IAC undoubled
    bool SubTooLong = false;
    bool CrPending = false;  // the last data byte was a CR from a side not in BINARY
    // Options: Us is what we do (our output), Him what the far side does (its output).
    TelnetOption UsBinary, HimBinary, UsSga, HimSga, UsComPort;
    // Options we do not deal in, already refused: an option stays off, so a request for it
    // is answered once, not once per request (a server repeating them would otherwise get
    // as many answers as it cares to ask for).
    std::bitset<256> UsRefused, HimRefused;
    ComPortStatus ComPort = ComPortStatus::NotWanted;
    // Carrier from the server's NOTIFY-MODEMSTATE, once one came.
    bool DcdKnown = false;
    bool Dcd = false;
    ComPortSettings Wanted, Sent;
    bool SentAnything = false;  // Sent holds what the server was told
};

// Starts a connection: resets t and puts our opening offers in out (BINARY and SGA both
// ways, and COM-PORT when comPort).
void StartTelnet(TelnetState& t, bool comPort, std::string& out);
// Takes bytes from the far side, in pieces of any size: the serial bytes they carry go to
// data, the answers owed to the far side (option replies, and the COM-PORT settings once the
// server agreed to the option) to out, ready to send as they are. Each option is answered
// at most once per change of its state, and a COM-PORT agreed again sends only the
// settings that changed since they were last sent: out grows by no more than three bytes
// per byte of input, beyond the settings sent once.
void DecodeTelnet(TelnetState& t, const uint8_t* in, size_t n, std::string& data, std::string& out);
// One serial byte to send: IAC doubled, CR as CR NUL when the far side refused BINARY.
void EncodeTelnet(const TelnetState& t, uint8_t byte, std::string& out);

// The emulated UART's settings for the remote port. They are remembered; while the server
// has agreed to COM-PORT the ones that changed are sent to out at once, and all of them are
// sent when it agrees.
void SetComPortFormat(TelnetState& t, int32_t bitsPerSecond, int dataBits, char parity,
                      int stopBits, std::string& out);
void SetComPortControl(TelnetState& t, bool dtr, bool rts, std::string& out);
void SetComPortBreak(TelnetState& t, bool on, std::string& out);

}  // namespace platform
