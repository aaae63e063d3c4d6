// A whole sender session, sending one small file, against a far side that plays arbitrary
// bytes as the receiver (session_peer.h gives the input's layout). The file is made once per
// process in a sandbox folder, of printable bytes, so that no byte of it needs escaping.
//
// Besides ending without a crash or a sanitizer report within the peer's bounds, every
// session must keep these, whatever the receiver said:
//   - delivery is never claimed without the answers it takes: a ZRINIT for the handshake, a
//     header that starts the data phase, and a ZRINIT after the data. The bytes that reach
//     the program are the played bytes less any the line or a purge dropped, so the played
//     bytes must hold, in this order, three header starts (ZDLE and a frame kind, bit 7
//     free) with the first and the last followed by a byte that may end a frame type of 1
//     ('1' of hex "01", 0x01, or the 'A' of ZDLE 'A'). Weak, but it cannot misfire;
//   - a delivery is claimed only by a session that offered the file;
//   - the file sent is never written to;
//   - every data subpacket that goes out whole with a good CRC after a ZDATA header carries
//     the file's own bytes from the header's position on. A purge only cuts a subpacket
//     short (what went out is still the file's), so the one thing that could pass a CRC
//     with other bytes is a hole the driver left when its transmit ring stayed full; a
//     session that filled the ring is not looked at.
//
// Options byte: bits 0-1 line speed (session_peer.h); bit 2 set ends a good transfer with
// the cancel sequence instead of the ZFIN exchange.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/session_view.h"
#include "tests/fuzz/session_peer.h"
#include "zmodem/link_coding.h"
#include "zmodem/protocol.h"
#include "zmodem/sender.h"

namespace {

namespace fs = std::filesystem;

constexpr uint8_t OPTION_NO_ZFIN = 0x04;
constexpr size_t FILE_LENGTH = 377;  // no multiple of any block length
constexpr uint8_t BIT7 = 0x80;
constexpr uint8_t HEX_ONE = '1';
constexpr uint8_t TYPE_ONE = 0x01;
constexpr uint8_t ESCAPED_ONE = 0x41;  // after ZDLE

struct SentFile {
    fs::path Folder;
    fs::path Path;
    std::vector<uint8_t> Content;
};

SentFile Sent;

void RemoveSandbox() {
    std::error_code ignored;
    fs::remove_all(Sent.Folder, ignored);
}

void MakeFileOnce() {
    if (!Sent.Folder.empty()) return;
    char pattern[] = "/tmp/dorvak-fuzz-tx-XXXXXX";
    const char* made = mkdtemp(pattern);
    fuzzpeer::Check(made != nullptr, "cannot make the sandbox folder");
    Sent.Folder = made;
    Sent.Path = Sent.Folder / "SEND.TXT";
    const std::string line = "The quick brown fox jumps over the lazy dog 0123456789.\n";
    for (size_t i = 0; i < FILE_LENGTH; ++i)
        Sent.Content.push_back(static_cast<uint8_t>(line[i % line.size()]));
    std::ofstream out(Sent.Path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Sent.Content.data()),
              static_cast<std::streamsize>(Sent.Content.size()));
    std::atexit(RemoveSandbox);
}

// ---- delivery ----

// What each of the bytes the delivery needs may look like on the line.
enum class Wanted { HeaderZdle, FrameKind, TypeOneEnd };

bool Fits(Wanted wanted, uint8_t b) {
    const uint8_t low = b & ~BIT7;
    switch (wanted) {
        case Wanted::HeaderZdle:
            return low == ZDLE;
        case Wanted::FrameKind:
            return low == ZBIN || low == ZHEX || low == ZBIN32;
        case Wanted::TypeOneEnd:
            return low == HEX_ONE || b == TYPE_ONE || b == ESCAPED_ONE;
    }
    return false;
}

// Whether the played bytes hold, as a subsequence: a header start and a type-1 ending (the
// handshake's ZRINIT), a header start (the first ZRPOS), a header start and a type-1 ending
// (the ZRINIT after the data). Taking each byte at its earliest place decides it.
bool MayHoldTwoReceiverInits(const std::vector<uint8_t>& played) {
    const Wanted pattern[] = {Wanted::HeaderZdle, Wanted::FrameKind, Wanted::TypeOneEnd,
                              Wanted::HeaderZdle, Wanted::FrameKind, Wanted::HeaderZdle,
                              Wanted::FrameKind,  Wanted::TypeOneEnd};
    size_t next = 0;
    for (size_t i = 0; i < played.size() && next < std::size(pattern); ++i) {
        if (Fits(pattern[next], played[i])) ++next;
    }
    return next == std::size(pattern);
}

// ---- what went out ----

// The program's output without flow control: XON and XOFF (with or without bit 7) are
// always escaped inside frames, so a bare one is the driver's.
std::vector<uint8_t> OutputWithoutFlowControl() {
    std::vector<uint8_t> out;
    for (const auto& b : fuzzpeer::Peer.Wire.FromUart) {
        uint8_t low = b.Byte & ~BIT7;
        if (low != XON && low != XOFF) out.push_back(b.Byte);
    }
    return out;
}

struct OutputReader {
    const std::vector<uint8_t>& S;
    size_t I = 0;
};

constexpr int END_OF_OUTPUT = -1;
constexpr int BAD_ESCAPE = -2;
constexpr int FRAME_END = 0x100;

// One unescaped byte, FRAME_END | code for a frame end, BAD_ESCAPE for a ZDLE the program
// would never send (a purge cut the stream there), END_OF_OUTPUT.
int ReadUnescaped(OutputReader& r) {
    if (r.I >= r.S.size()) return END_OF_OUTPUT;
    uint8_t c = r.S[r.I++];
    if (c != ZDLE) return c;
    if (r.I >= r.S.size()) return END_OF_OUTPUT;
    uint8_t d = r.S[r.I++];
    if (d >= ZCRCE && d <= ZCRCW) return FRAME_END | d;
    if (d == ZRUB0) return 0x7F;
    if (d == ZRUB1) return 0xFF;
    if ((d & 0x60) == 0x40) return d ^ 0x40;
    return BAD_ESCAPE;
}

struct CheckedCrc {
    bool Crc32;
    uint16_t Crc16 = 0;
    uint32_t Crc32Register = 0xFFFFFFFF;
    void Feed(uint8_t b) {
        if (Crc32) {
            Crc32Register = UpdateCrc32(b, Crc32Register);
        } else {
            Crc16 = UpdateCrc16(b, Crc16);
        }
    }
    bool Good() const { return Crc32 ? Crc32Register == CRC32_RESIDUE : Crc16 == 0; }
    int Bytes() const { return Crc32 ? 4 : 2; }
};

// Reads the CRC bytes behind a header or a subpacket into crc; false when they are cut.
bool ReadCrc(OutputReader& r, CheckedCrc& crc) {
    for (int k = 0; k < crc.Bytes(); ++k) {
        int c = ReadUnescaped(r);
        if (c < 0 || c > 0xFF) return false;
        crc.Feed(static_cast<uint8_t>(c));
    }
    return crc.Good();
}

// A binary header starting at r.I (ZPAD ZDLE kind already matched): its position when it is
// a whole ZDATA header with a good CRC.
bool ReadDataHeader(OutputReader& r, bool crc32, int32_t& position) {
    CheckedCrc crc{crc32};
    uint8_t body[5];
    for (uint8_t& b : body) {
        int c = ReadUnescaped(r);
        if (c < 0 || c > 0xFF) return false;
        b = static_cast<uint8_t>(c);
        crc.Feed(b);
    }
    if (!ReadCrc(r, crc) || body[0] != ZDATA) return false;
    position = static_cast<int32_t>(body[1] | body[2] << 8 | body[3] << 16 |
                                    static_cast<uint32_t>(body[4]) << 24);
    return true;
}

// The subpackets behind a ZDATA header at `position`, each checked against the file, up to
// the frame's end or the first one that did not go out whole.
void CheckSubpackets(OutputReader& r, bool crc32, int32_t position) {
    for (;;) {
        CheckedCrc crc{crc32};
        std::vector<uint8_t> data;
        int c = ReadUnescaped(r);
        while (c >= 0 && c <= 0xFF) {
            data.push_back(static_cast<uint8_t>(c));
            crc.Feed(static_cast<uint8_t>(c));
            c = ReadUnescaped(r);
        }
        if (c < 0) return;
        crc.Feed(static_cast<uint8_t>(c & 0xFF));
        if (!ReadCrc(r, crc)) return;
        // An empty subpacket ends a frame anywhere, even at a position past the end.
        const bool inFile =
            position >= 0 && static_cast<size_t>(position) + data.size() <= Sent.Content.size();
        fuzzpeer::Check(data.empty() || (inFile && std::equal(data.begin(), data.end(),
                                                              Sent.Content.begin() + position)),
                        "a data subpacket does not hold the file's bytes at its position");
        position += static_cast<int32_t>(data.size());
        uint8_t end = static_cast<uint8_t>(c & 0xFF);
        if (end == ZCRCE || end == ZCRCW) return;
    }
}

void CheckDataSent() {
    const std::vector<uint8_t> out = OutputWithoutFlowControl();
    OutputReader r{out};
    while (r.I + 3 <= out.size()) {
        bool binary = out[r.I] == ZPAD && out[r.I + 1] == ZDLE &&
                      (out[r.I + 2] == ZBIN || out[r.I + 2] == ZBIN32);
        if (!binary) {
            ++r.I;
            continue;
        }
        bool crc32 = out[r.I + 2] == ZBIN32;
        size_t start = r.I;
        r.I += 3;
        int32_t position = 0;
        if (ReadDataHeader(r, crc32, position)) {
            CheckSubpackets(r, crc32, position);
        } else {
            r.I = start + 1;
        }
    }
}

std::vector<uint8_t> ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzzpeer::StartWatchdogOnce();
    MakeFileOnce();
    fuzzpeer::InputStarted();
    fuzzpeer::StartMachine();
    fuzzpeer::PlayChunks(data, size);
    const bool finishWithZfin = (data[0] & OPTION_NO_ZFIN) == 0;
    OpenStatusWindow(SESSION_WINDOW_TITLE);
    const SendResult result = SendSession({Sent.Path.string()}, finishWithZfin, 1,
                                          fuzzpeer::LineSpeed(data[0]), WindowAndLogHooks());
    CloseStatusWindow();
    const bool offered = result.Offered;
    fuzzpeer::TraceSession("SendSession", offered);
    fuzzpeer::StopMachine();
    fuzzpeer::InputEnded();
    if (result.Delivered) {
        fuzzpeer::Check(offered, "delivery claimed by a session that never offered the file");
        fuzzpeer::Check(MayHoldTwoReceiverInits(fuzzpeer::Peer.Played),
                        "delivery claimed without a ZRINIT after the data");
    }
    fuzzpeer::Check(ReadWhole(Sent.Path) == Sent.Content, "the file sent was changed");
    if (!fuzzpeer::Peer.OutputMayBeLost) CheckDataSent();
    return 0;
}
