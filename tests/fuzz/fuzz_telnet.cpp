// Arbitrary bytes from a telnet or RFC 2217 server, through the telnet decoder in pieces of
// arbitrary sizes. The first byte chooses whether we offered COM-PORT and how the rest is cut
// into reads. However the stream is cut, the same serial bytes and the same answers come out;
// every serial byte is one the server sent, in its order; and what we owe the server stays
// bounded per byte it sent, however it loops its negotiation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/lines/telnet.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Result {
    std::string Data, Out;
};

Result Decode(bool comPort, const uint8_t* in, size_t n, size_t piece) {
    platform::TelnetState t;
    Result r;
    std::string offers;
    platform::StartTelnet(t, comPort, offers);
    platform::SetComPortFormat(t, 57600, 8, 'N', 1, offers);
    platform::SetComPortControl(t, true, true, offers);
    for (size_t at = 0; at < n; at += piece)
        platform::DecodeTelnet(t, in + at, n - at < piece ? n - at : piece, r.Data, r.Out);
    return r;
}

// Whether every byte of data is a byte of the stream, in order.
bool InOrderFrom(const std::string& data, const uint8_t* in, size_t n) {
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
    if (size < 1) return 0;
    bool comPort = data[0] & 0x80;
    size_t piece = 1 + (data[0] & 0x3F);
    const uint8_t* in = data + 1;
    size_t n = size - 1;
    Result whole = Decode(comPort, in, n, n > 0 ? n : 1);
    Result cut = Decode(comPort, in, n, piece);
    Check(whole.Data == cut.Data);
    Check(whole.Out == cut.Out);
    Check(whole.Data.size() <= n);
    Check(InOrderFrom(whole.Data, in, n));
    // A command is three bytes and earns at most a three-byte answer; the one agreement to
    // COM-PORT earns the port's settings once.
    Check(whole.Out.size() <= n + 64);
    return 0;
}
