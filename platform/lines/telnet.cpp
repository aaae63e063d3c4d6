#include "platform/lines/telnet.h"

namespace platform {

using namespace telnet;

namespace {

// Longest subnegotiation we keep; the COM-PORT answers are at most 6 bytes. A longer one is
// read to its end and dropped.
constexpr size_t MAX_SUB = 32;

void Command(std::string& out, uint8_t verb, uint8_t option) {
    out.push_back(static_cast<char>(IAC));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(option));
}

// IAC SB COM-PORT command value... IAC SE, with any IAC in the values doubled.
void ComPortCommand(std::string& out, uint8_t command, const uint8_t* values, size_t n) {
    Command(out, SB, OPT_COM_PORT);
    out.push_back(static_cast<char>(command));
    for (size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<char>(values[i]));
        if (values[i] == IAC) out.push_back(static_cast<char>(IAC));
    }
    out.push_back(static_cast<char>(IAC));
    out.push_back(static_cast<char>(SE));
}

void ComPortValue(std::string& out, uint8_t command, uint8_t value) {
    ComPortCommand(out, command, &value, 1);
}

uint8_t ParityCode(char parity) {
    switch (parity) {
        case 'O':
            return 2;
        case 'E':
            return 3;
        case 'M':
            return 4;
        case 'S':
            return 5;
        default:
            return 1;
    }
}

// Sends what differs between t.Wanted and t.Sent (everything the first time).
void SendComPortChanges(TelnetState& t, std::string& out) {
    if (t.ComPort != ComPortStatus::Agreed) return;
    const ComPortSettings& w = t.Wanted;
    ComPortSettings& s = t.Sent;
    bool all = !t.SentAnything;
    if (all) {
        // The driver does XON/XOFF itself; the server's port must pass those bytes on.
        ComPortValue(out, CPO_SET_CONTROL, CONTROL_NO_FLOW_OUT);
        ComPortValue(out, CPO_SET_CONTROL, CONTROL_NO_FLOW_IN);
        ComPortValue(out, CPO_SET_MODEMSTATE_MASK, MODEM_DCD);
    }
    if (w.BitsPerSecond > 0) {
        // The first format after the agreement goes whole: the server's port has its own.
        bool whole = all || s.BitsPerSecond == 0;
        if (whole || s.BitsPerSecond != w.BitsPerSecond) {
            uint32_t bps = static_cast<uint32_t>(w.BitsPerSecond);
            const uint8_t value[4] = {static_cast<uint8_t>(bps >> 24),
                                      static_cast<uint8_t>(bps >> 16),
                                      static_cast<uint8_t>(bps >> 8), static_cast<uint8_t>(bps)};
            ComPortCommand(out, CPO_SET_BAUDRATE, value, 4);
        }
        if (whole || s.DataBits != w.DataBits)
            ComPortValue(out, CPO_SET_DATASIZE, static_cast<uint8_t>(w.DataBits));
        if (whole || s.Parity != w.Parity) ComPortValue(out, CPO_SET_PARITY, ParityCode(w.Parity));
        if (whole || s.StopBits != w.StopBits)
            ComPortValue(out, CPO_SET_STOPSIZE, w.StopBits == 2 ? 2 : 1);
        s.BitsPerSecond = w.BitsPerSecond;
        s.DataBits = w.DataBits;
        s.Parity = w.Parity;
        s.StopBits = w.StopBits;
    }
    if (w.ControlKnown) {
        if (all || !s.ControlKnown || s.Dtr != w.Dtr)
            ComPortValue(out, CPO_SET_CONTROL, w.Dtr ? CONTROL_DTR_ON : CONTROL_DTR_OFF);
        if (all || !s.ControlKnown || s.Rts != w.Rts)
            ComPortValue(out, CPO_SET_CONTROL, w.Rts ? CONTROL_RTS_ON : CONTROL_RTS_OFF);
        s.Dtr = w.Dtr;
        s.Rts = w.Rts;
        s.ControlKnown = true;
    }
    // A break that is off needs no word at the start: the port is not in break.
    if ((all && w.Break) || (!all && s.Break != w.Break))
        ComPortValue(out, CPO_SET_CONTROL, w.Break ? CONTROL_BREAK_ON : CONTROL_BREAK_OFF);
    s.Break = w.Break;
    t.SentAnything = true;
}

// The far side asks us to do (DO) or stop (DONT) an option on our side.
void UsRequest(TelnetState& t, bool enable, uint8_t option, std::string& out) {
    TelnetOption* o = nullptr;
    if (option == OPT_BINARY) o = &t.UsBinary;
    if (option == OPT_SGA) o = &t.UsSga;
    if (option == OPT_COM_PORT && t.ComPort != ComPortStatus::NotWanted) o = &t.UsComPort;
    if (!o) {
        // Not ours to do: refuse once, and never confirm a DONT (that could loop).
        if (enable && !t.UsRefused[option]) Command(out, WONT, option);
        t.UsRefused[option] = true;
        return;
    }
    bool wasAsked = o->Asked;
    o->Asked = false;
    if (o->On != enable) {
        o->On = enable;
        if (!wasAsked) Command(out, enable ? WILL : WONT, option);
    }
    if (o == &t.UsComPort) {
        if (enable && t.ComPort != ComPortStatus::Agreed) {
            // Agreed again after a refusal, the server keeps what it was told: only what
            // changed meanwhile goes, or toggling the option would have us repeat it all.
            t.ComPort = ComPortStatus::Agreed;
            SendComPortChanges(t, out);
        } else if (!enable) {
            t.ComPort = ComPortStatus::Refused;
            t.DcdKnown = false;
        }
    }
}

// The far side offers (WILL) or stops (WONT) an option on its side.
void HimRequest(TelnetState& t, bool enable, uint8_t option, std::string& out) {
    TelnetOption* o = nullptr;
    if (option == OPT_BINARY) o = &t.HimBinary;
    if (option == OPT_SGA) o = &t.HimSga;
    if (!o) {
        if (enable && !t.HimRefused[option]) Command(out, DONT, option);
        t.HimRefused[option] = true;
        return;
    }
    bool wasAsked = o->Asked;
    o->Asked = false;
    if (o->On != enable) {
        o->On = enable;
        if (!wasAsked) Command(out, enable ? DO : DONT, option);
    }
}

void EndSub(TelnetState& t) {
    const std::string& s = t.Sub;
    if (t.SubTooLong || s.size() < 2 || static_cast<uint8_t>(s[0]) != OPT_COM_PORT) return;
    if (t.ComPort != ComPortStatus::Agreed) return;
    uint8_t command = static_cast<uint8_t>(s[1]);
    if (command == CPO_SERVER + CPO_NOTIFY_MODEMSTATE && s.size() >= 3) {
        t.DcdKnown = true;
        t.Dcd = static_cast<uint8_t>(s[2]) & MODEM_DCD;
    }
    // The other answers only confirm what we set; nothing waits for them.
}

void DataByte(TelnetState& t, uint8_t byte, std::string& data) {
    if (t.CrPending) {
        t.CrPending = false;
        if (byte == 0) return;  // CR NUL: a lone CR
    }
    data.push_back(static_cast<char>(byte));
    if (byte == '\r' && !t.HimBinary.On) t.CrPending = true;
}

// The byte after an IAC outside a subnegotiation.
void AfterIac(TelnetState& t, uint8_t b, std::string& data) {
    using Rx = TelnetState::Rx;
    t.Stage = Rx::Data;
    if (b == IAC) {
        DataByte(t, b, data);
    } else if (b >= WILL) {
        t.Verb = b;
        t.Stage = Rx::Verb;
    } else if (b == SB) {
        t.Sub.clear();
        t.SubTooLong = false;
        t.Stage = Rx::Sub;
    }
    // Other commands (NOP, data mark, go-ahead, ...) mean nothing to a serial line.
}

}  // namespace

void StartTelnet(TelnetState& t, bool comPort, std::string& out) {
    t = TelnetState{};
    t.UsBinary.Asked = t.HimBinary.Asked = t.UsSga.Asked = t.HimSga.Asked = true;
    Command(out, WILL, OPT_BINARY);
    Command(out, DO, OPT_BINARY);
    Command(out, WILL, OPT_SGA);
    Command(out, DO, OPT_SGA);
    if (comPort) {
        t.ComPort = ComPortStatus::Offered;
        t.UsComPort.Asked = true;
        Command(out, WILL, OPT_COM_PORT);
    }
}

void DecodeTelnet(TelnetState& t, const uint8_t* in, size_t n, std::string& data,
                  std::string& out) {
    using Rx = TelnetState::Rx;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = in[i];
        switch (t.Stage) {
            case Rx::Data:
                if (b == IAC) {
                    t.Stage = Rx::Iac;
                } else {
                    DataByte(t, b, data);
                }
                break;
            case Rx::Iac:
                AfterIac(t, b, data);
                break;
            case Rx::Verb:
                t.Stage = Rx::Data;
                if (t.Verb == DO || t.Verb == DONT) {
                    UsRequest(t, t.Verb == DO, b, out);
                } else {
                    HimRequest(t, t.Verb == WILL, b, out);
                }
                break;
            case Rx::Sub:
                if (b == IAC) {
                    t.Stage = Rx::SubIac;
                } else if (t.Sub.size() < MAX_SUB) {
                    t.Sub.push_back(static_cast<char>(b));
                } else {
                    t.SubTooLong = true;
                }
                break;
            case Rx::SubIac:
                if (b == IAC) {
                    t.Stage = Rx::Sub;
                    if (t.Sub.size() < MAX_SUB) {
                        t.Sub.push_back(static_cast<char>(b));
                    } else {
                        t.SubTooLong = true;
                    }
                } else if (b == SE) {
                    t.Stage = Rx::Data;
                    EndSub(t);
                } else {
                    // A broken subnegotiation: drop it and read this as the command it is.
                    AfterIac(t, b, data);
                }
                break;
        }
    }
}

void EncodeTelnet(const TelnetState& t, uint8_t byte, std::string& out) {
    out.push_back(static_cast<char>(byte));
    if (byte == IAC) out.push_back(static_cast<char>(IAC));
    // Until the server answers our WILL BINARY it reads the bytes after it as binary; only a
    // refusal puts us back in the CR NUL form.
    if (byte == '\r' && !t.UsBinary.On && !t.UsBinary.Asked) out.push_back('\0');
}

void SetComPortFormat(TelnetState& t, int32_t bitsPerSecond, int dataBits, char parity,
                      int stopBits, std::string& out) {
    t.Wanted.BitsPerSecond = bitsPerSecond;
    t.Wanted.DataBits = dataBits;
    t.Wanted.Parity = parity;
    t.Wanted.StopBits = stopBits;
    if (t.SentAnything) SendComPortChanges(t, out);
}

void SetComPortControl(TelnetState& t, bool dtr, bool rts, std::string& out) {
    t.Wanted.Dtr = dtr;
    t.Wanted.Rts = rts;
    t.Wanted.ControlKnown = true;
    if (t.SentAnything) SendComPortChanges(t, out);
}

void SetComPortBreak(TelnetState& t, bool on, std::string& out) {
    t.Wanted.Break = on;
    if (t.SentAnything) SendComPortChanges(t, out);
}

}  // namespace platform
