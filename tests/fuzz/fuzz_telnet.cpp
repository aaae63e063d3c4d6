// Arbitrary bytes from a telnet or RFC 2217 server, fed to the telnet decoder in pieces. The
// first byte chooses whether COM-PORT was offered, whether the UART's settings were known
// before the server spoke, and the size of the pieces. What must hold whatever the server
// sends: the answers stay within three bytes per byte of input beyond the COM-PORT settings
// sent once, in every piece and in all; the data come out in the order they were sent, each
// input byte at most once, and the same however the input is cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/lines/telnet.h"

namespace {

constexpr uint8_t OPTION_COM_PORT = 0x01;
constexpr uint8_t OPTION_SETTINGS_FIRST = 0x02;
constexpr int PIECE_SHIFT = 2;  // bits 2-7: pieces of 1..64 bytes
// All COM-PORT settings at once: three fixed commands, the format and the modem lines.
constexpr size_t SETTINGS_BYTES = 128;
constexpr size_t ANSWER_BYTES_PER_INPUT_BYTE = 3;

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Outcome {
    std::string Data, Out;
};

Outcome Decode(uint8_t options, const uint8_t* in, size_t n, size_t piece) {
    platform::TelnetState t;
    std::string opening;
    platform::StartTelnet(t, (options & OPTION_COM_PORT) != 0, opening);
    Outcome o;
    if (options & OPTION_SETTINGS_FIRST) {
        platform::SetComPortFormat(t, 57600, 8, 'N', 1, o.Out);
        platform::SetComPortControl(t, true, true, o.Out);
    }
    for (size_t at = 0; at < n; at += piece) {
        size_t size = n - at < piece ? n - at : piece;
        size_t before = o.Out.size();
        platform::DecodeTelnet(t, in + at, size, o.Data, o.Out);
        Check(o.Out.size() - before <= ANSWER_BYTES_PER_INPUT_BYTE * size + SETTINGS_BYTES);
        Check(t.Sub.size() <= 32);
    }
    Check(o.Out.size() <= ANSWER_BYTES_PER_INPUT_BYTE * n + SETTINGS_BYTES);
    return o;
}

// An option we do not deal in stays off, so it is refused once at most, whatever the server
// repeats. The answers are whole commands: IAC verb option, or a COM-PORT setting.
bool EachRefusalOnce(const std::string& out) {
    bool seen[2][256] = {};
    for (size_t i = 0; i + 2 < out.size(); i += 3) {
        Check(static_cast<uint8_t>(out[i]) == platform::telnet::IAC);
        auto verb = static_cast<uint8_t>(out[i + 1]);
        auto option = static_cast<uint8_t>(out[i + 2]);
        if (verb == platform::telnet::SB) {
            size_t end = out.find("\xff\xf0", i);
            Check(end != std::string::npos);
            i = end - 1;  // the loop's step lands after IAC SE
            continue;
        }
        using namespace platform::telnet;
        if (option == OPT_BINARY || option == OPT_SGA || option == OPT_COM_PORT) continue;
        Check(verb == WONT || verb == DONT);
        bool& once = seen[verb == WONT ? 0 : 1][option];
        if (once) return false;
        once = true;
    }
    return true;
}

// Every data byte is an input byte, in order, none used twice.
bool InOrderFromInput(const std::string& data, const uint8_t* in, size_t n) {
    size_t at = 0;
    for (char c : data) {
        while (at < n && in[at] != static_cast<uint8_t>(c))
            ++at;
        if (at == n) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t options = data[0];
    const uint8_t* in = data + 1;
    size_t n = size - 1;
    size_t piece = static_cast<size_t>(options >> PIECE_SHIFT) + 1;
    Outcome cut = Decode(options, in, n, piece);
    Outcome whole = Decode(options, in, n, n == 0 ? 1 : n);
    Check(cut.Data == whole.Data);
    Check(cut.Out == whole.Out);
    Check(InOrderFromInput(cut.Data, in, n));
    Check(EachRefusalOnce(cut.Out));
    return 0;
}
