// What ZMODEM's bytes mean: byte codes, frame types, CRCs, and the text that names a frame, its
// header's fields and the contents of its subpackets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tapdecode {

// ZMODEM byte codes, frame types and flag bits.
namespace zm {
constexpr uint8_t ZPAD = 0x2A, ZDLE = 0x18, CAN = 0x18;
constexpr uint8_t ZBIN = 0x41, ZHEX = 0x42, ZBIN32 = 0x43;
constexpr uint8_t ZCRCE = 0x68, ZCRCG = 0x69, ZCRCQ = 0x6A, ZCRCW = 0x6B;
constexpr uint8_t ZRUB0 = 0x6C, ZRUB1 = 0x6D;
constexpr uint8_t XON = 0x11, XOFF = 0x13, CR = 0x0D, LF = 0x0A, BS = 0x08;
constexpr int ZRINIT = 1, ZSINIT = 2, ZACK = 3, ZFILE = 4, ZRPOS = 9, ZDATA = 10, ZEOF = 11,
              ZCRC = 13, ZCHALLENGE = 14, ZCOMPL = 15, ZCOMMAND = 18, ZSTDERR = 19;
constexpr const char* FRAME_NAMES[] = {"ZRQINIT", "ZRINIT", "ZSINIT",   "ZACK",     "ZFILE",
                                       "ZSKIP",   "ZNAK",   "ZABORT",   "ZFIN",     "ZRPOS",
                                       "ZDATA",   "ZEOF",   "ZFERR",    "ZCRC",     "ZCHALLENGE",
                                       "ZCOMPL",  "ZCAN",   "ZFREECNT", "ZCOMMAND", "ZSTDERR"};
constexpr int FRAME_TYPES = 20;
// ZRINIT ZF0: what the receiver can do.
constexpr const char* CAPABILITY_NAMES[8] = {"CANFDX", "CANOVIO", "CANBRK", "CANCRY",
                                             "CANLZW", "CANFC32", "ESCCTL", "ESC8"};
// ZFILE ZF0 (conversion) and ZF1 (management, low 5 bits; 0x80 ZMSKNOLOC).
constexpr const char* CONVERSION_NAMES[4] = {nullptr, "ZCBIN", "ZCNL", "ZCRESUM"};
constexpr const char* MANAGEMENT_NAMES[9] = {nullptr, "ZMNEWL", "ZMCRC",  "ZMAPND", "ZMCLOB",
                                             "ZMNEW", "ZMDIFF", "ZMPROT", "ZMCHNG"};
constexpr uint8_t ZMSKNOLOC = 0x80;
// ZSINIT ZF0.
constexpr uint8_t TESCCTL = 0x40, TESC8 = 0x80;
constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;
}  // namespace zm

// Longer than any subpacket a ZMODEM sender makes: past it the stream is taken as lost.
constexpr long MAX_SUBPACKET = 8192;

// The byte enters at the low end, so a check over data and its CRC bytes ends at 0 (CRC-16)
// or at zm::CRC32_RESIDUE (CRC-32, started at 0xFFFFFFFF).
uint16_t UpdateCrc16(uint8_t b, uint16_t crc);
uint32_t UpdateCrc32(uint8_t b, uint32_t crc);

// "ZRPOS", or "frame type 0x2a" for a type ZMODEM has no name for.
std::string FrameName(int type);
// True for the frame types whose header is followed by data subpackets.
bool CarriesData(int type);
// The four header bytes after the type, as the position they carry (low byte first).
uint32_t HeaderValue(const uint8_t* data);
// "hex", "bin16" or "bin32" for ZHEX, ZBIN, ZBIN32.
const char* KindName(uint8_t kind);
// What follows the frame name on a header's line: its position, flags or capabilities;
// `data` is the four bytes after the type.
std::string HeaderDetail(int type, const uint8_t* data);
// The contents of a subpacket of a frame that is no ZDATA (file information, attention
// string, command), or "" for ZDATA.
std::string SubpacketInfo(int type, const std::vector<uint8_t>& info);
// "ZCRCG" for a subpacket end code, "?" for anything else.
const char* EndName(int end);

}  // namespace tapdecode
