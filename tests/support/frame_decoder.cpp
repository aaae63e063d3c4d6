/*
 * Splits a raw ZMODEM byte stream into headers, data subpackets and runs of garbage, then turns
 * that list into one text line per frame. DecodeFrames walks the stream with a single cursor held
 * in Reader and, when the bytes look like a header start, hands over to a decoder that advances
 * this cursor. A binary header of a type that carries data switches it to reading subpackets,
 * checked with the CRC width of that header. A CRC mismatch is recorded in the frame and does not
 * stop decoding, whereas a frame that cannot be parsed is rewound and its bytes go to garbage.
 */
#include <algorithm>
#include <cstdio>

#include "tests/support/scripted_peer.h"

namespace {

constexpr uint8_t kZpad = 0x2A, kZdle = 0x18, kZbin = 0x41, kZhex = 0x42, kZbin32 = 0x43;

struct Reader {
    const Bytes& S;
    size_t I = 0;
    bool AtEnd() const { return I >= S.size(); }
    // One unescaped byte; frame ends come back as 0x100 | code; -1 at the end of the stream.
    int Escaped() {
        if (AtEnd()) return -1;
        uint8_t c = S[I++];
        if (c != kZdle) return c;
        if (AtEnd()) return -1;
        uint8_t d = S[I++];
        // Frame ends are tested before the XOR, or 0x68 would come out as the data byte 0x28. An
        // ordinary escape such as 0x18 0x58 gives 0x58 ^ 0x40 = 0x18.
        if (d >= 0x68 && d <= 0x6B) return 0x100 | d;
        if (d == 0x6C) return 0x7F;
        if (d == 0x6D) return 0xFF;
        return d ^ 0x40;
    }
    int HexDigit() {
        if (AtEnd()) return -1;
        // Bit 7 is dropped so that digits sent with parity still read; upper-case A to F is
        // refused.
        uint8_t c = S[I++] & 0x7F;
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }
    int HexByte() {
        int hi = HexDigit(), lo = HexDigit();
        return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
    }
};

// The numbers index the name table in Describe: ZSINIT, ZFILE, ZDATA and ZCOMMAND.
bool TypeHasData(int type) {
    return type == 2 || type == 4 || type == 10 || type == 18;
}

// The lowest byte comes first: 00 10 00 00 is 4096. The top byte is widened to unsigned before its
// shift, so a value of 0x80 or more does not overflow a signed int.
void SetPosition(DecodedFrame& f) {
    f.Position = static_cast<int32_t>(f.Header[0] | (f.Header[1] << 8) | (f.Header[2] << 16) |
                                      (static_cast<uint32_t>(f.Header[3]) << 24));
}

bool DecodeHex(Reader& r, DecodedFrame& f) {
    Bytes covered;
    // Seven bytes from fourteen digits: the type, four header bytes and a CRC-16.
    for (int i = 0; i < 7; ++i) {
        int b = r.HexByte();
        if (b < 0) return false;
        covered.push_back(static_cast<uint8_t>(b));
    }
    f.What = DecodedFrame::Kind::HexHeader;
    f.Type = covered[0];
    for (int i = 0; i < 4; ++i)
        f.Header[i] = covered[1 + i];
    SetPosition(f);
    // Running the CRC over the bytes and their own CRC leaves a fixed remainder, so the received
    // value need not be picked out.
    f.CrcGood = BitwiseCrc16(covered) == 0;
    // CR LF (the LF may carry bit 7) and the XON that may follow.
    if (!r.AtEnd() && (r.S[r.I] & 0x7F) == 0x0D) ++r.I;
    if (!r.AtEnd() && (r.S[r.I] & 0x7F) == 0x0A) ++r.I;
    if (!r.AtEnd() && r.S[r.I] == 0x11) ++r.I;
    return true;
}

bool DecodeBinary(Reader& r, DecodedFrame& f, bool crc32) {
    Bytes covered;
    // The type and four header bytes, plus four or two bytes of CRC.
    int n = crc32 ? 9 : 7;
    for (int i = 0; i < n; ++i) {
        int b = r.Escaped();
        // A frame end (0x100 and up) has no place inside a header, so it rejects the header just
        // as the end of the stream does.
        if (b < 0 || b > 0xFF) return false;
        covered.push_back(static_cast<uint8_t>(b));
    }
    f.What = crc32 ? DecodedFrame::Kind::BinHeader32 : DecodedFrame::Kind::BinHeader16;
    f.Type = covered[0];
    for (int i = 0; i < 4; ++i)
        f.Header[i] = covered[1 + i];
    SetPosition(f);
    f.CrcGood = crc32 ? BitwiseCrc32(covered) == 0x2144DF1C : BitwiseCrc16(covered) == 0;
    return true;
}

// A subpacket; false when a CAN run or the end of the stream cut it.
bool DecodeData(Reader& r, DecodedFrame& f, bool crc32) {
    f.What = DecodedFrame::Kind::Data;
    size_t canRun = 0;
    for (;;) {
        if (r.AtEnd()) return false;
        canRun = r.S[r.I] == kZdle ? canRun + 1 : 0;
        if (canRun >= 5) return false;
        int c = r.Escaped();
        if (c < 0) return false;
        if (c > 0xFF) {
            f.FrameEnd = c & 0xFF;
            break;
        }
        f.Data.push_back(static_cast<uint8_t>(c));
    }
    // The CRC also covers the frame-end code, which is added to this copy only, so f.Data keeps
    // just the payload. An empty subpacket is still checked over that one byte.
    Bytes covered = f.Data;
    covered.push_back(static_cast<uint8_t>(f.FrameEnd));
    for (int i = 0; i < (crc32 ? 4 : 2); ++i) {
        int b = r.Escaped();
        if (b < 0 || b > 0xFF) return false;
        covered.push_back(static_cast<uint8_t>(b));
    }
    f.CrcGood = crc32 ? BitwiseCrc32(covered) == 0x2144DF1C : BitwiseCrc16(covered) == 0;
    if (!r.AtEnd() && r.S[r.I] == 0x11) ++r.I;  // the XON after ZCRCW or a CRC-32 subpacket
    return true;
}

}  // namespace

std::vector<DecodedFrame> DecodeFrames(const Bytes& stream) {
    std::vector<DecodedFrame> frames;
    Reader r{stream};
    bool inData = false, dataCrc32 = false;
    // Neighbouring stray bytes share one entry. A default DecodedFrame has to be of kind Garbage,
    // or each byte would open a new one.
    auto garbage = [&](uint8_t b) {
        if (frames.empty() || frames.back().What != DecodedFrame::Kind::Garbage) {
            frames.emplace_back();
        }
        frames.back().Data.push_back(b);
    };
    while (!r.AtEnd()) {
        if (inData) {
            size_t start = r.I;
            DecodedFrame f;
            if (!DecodeData(r, f, dataCrc32)) {
                // Leaving data mode guarantees progress: if the cut subpacket begins with ZDLE,
                // the loop below takes nothing and the header scan consumes that byte.
                inData = false;
                r.I = start;
                // Whatever cut it (a CAN run, the end) shows as garbage below.
                while (!r.AtEnd() && r.S[r.I] != kZdle)
                    garbage(r.S[r.I++]);
                continue;
            }
            frames.push_back(f);
            // ZCRCE and ZCRCW close the frame, so a header is expected next; after ZCRCG or ZCRCQ
            // another subpacket follows.
            if (f.FrameEnd == 0x68 || f.FrameEnd == 0x6B) inData = false;
            continue;
        }
        size_t start = r.I;
        const Bytes& s = stream;
        DecodedFrame f;
        bool ok = false;
        // The length tests come before the look-ahead, so a stream ending in the middle of a
        // prefix is not read past its end.
        if (s[start] == kZpad && start + 3 < s.size() && s[start + 1] == kZpad &&
            s[start + 2] == kZdle && s[start + 3] == kZhex) {
            r.I = start + 4;
            ok = DecodeHex(r, f);
        } else if (s[start] == kZpad && start + 2 < s.size() && s[start + 1] == kZdle &&
                   (s[start + 2] == kZbin || s[start + 2] == kZbin32)) {
            r.I = start + 3;
            ok = DecodeBinary(r, f, s[start + 2] == kZbin32);
        }
        if (!ok) {
            // Only the first byte is given up, so a real header starting one byte later is still
            // found: in "***" ZDLE "B" the first star becomes garbage and the other two open a hex
            // header.
            r.I = start + 1;
            garbage(s[start]);
            continue;
        }
        frames.push_back(f);
        // A hex header leaves the scan in header mode whatever its type. A binary one with a bad
        // CRC still opens data mode.
        if (TypeHasData(f.Type) && f.What != DecodedFrame::Kind::HexHeader) {
            inData = true;
            dataCrc32 = f.What == DecodedFrame::Kind::BinHeader32;
        }
    }
    return frames;
}

std::string Describe(const std::vector<DecodedFrame>& frames) {
    static const char* types[] = {"ZRQINIT", "ZRINIT", "ZSINIT",   "ZACK",     "ZFILE",
                                  "ZSKIP",   "ZNAK",   "ZABORT",   "ZFIN",     "ZRPOS",
                                  "ZDATA",   "ZEOF",   "ZFERR",    "ZCRC",     "ZCHALLENGE",
                                  "ZCOMPL",  "ZCAN",   "ZFREECNT", "ZCOMMAND", "ZSTDERR"};
    static const char* ends[] = {"ZCRCE", "ZCRCG", "ZCRCQ", "ZCRCW"};
    std::string out;
    char line[160];
    for (const auto& f : frames) {
        switch (f.What) {
            case DecodedFrame::Kind::HexHeader:
            case DecodedFrame::Kind::BinHeader16:
            case DecodedFrame::Kind::BinHeader32:
                // A ZDATA header at 4096 gives "bin16 ZDATA 00 10 00 00 (4096)"; a type outside
                // the table prints as "?".
                std::snprintf(line, sizeof line, "%s %s %02x %02x %02x %02x (%d)%s\n",
                              f.What == DecodedFrame::Kind::HexHeader     ? "hex"
                              : f.What == DecodedFrame::Kind::BinHeader16 ? "bin16"
                                                                          : "bin32",
                              f.Type >= 0 && f.Type < 20 ? types[f.Type] : "?", f.Header[0],
                              f.Header[1], f.Header[2], f.Header[3], f.Position,
                              f.CrcGood ? "" : " BAD CRC");
                break;
            case DecodedFrame::Kind::Data:
                std::snprintf(
                    line, sizeof line, "  data %zu %s%s\n", f.Data.size(),
                    f.FrameEnd >= 0x68 && f.FrameEnd <= 0x6B ? ends[f.FrameEnd - 0x68] : "?",
                    f.CrcGood ? "" : " BAD CRC");
                break;
            case DecodedFrame::Kind::Garbage:
                // At most 24 bytes are shown, and " ..." marks a longer run.
                std::snprintf(
                    line, sizeof line, "garbage %s%s\n",
                    Hex(Bytes(f.Data.begin(), f.Data.begin() + std::min<size_t>(f.Data.size(), 24)))
                        .c_str(),
                    f.Data.size() > 24 ? " ..." : "");
                break;
        }
        out += line;
    }
    return out;
}
