// The vocabulary of the ZMODEM engine: byte codes, frame types, result codes and capability
// bits. The state lives with its owners: the frame in hand in a FrameCodec, the rest in the
// send and receive sessions' own records.
#pragma once

#include <cstdint>

// Byte codes on the line.
constexpr uint8_t ZPAD = 0x2A;  // '*': two before a hex header, one before a binary one
constexpr uint8_t ZDLE = 0x18;  // escape prefix; the same byte as CAN
constexpr uint8_t CAN = 0x18;
constexpr uint8_t ZBIN = 0x41;    // 'A': binary header, CRC-16
constexpr uint8_t ZHEX = 0x42;    // 'B': hex header, CRC-16
constexpr uint8_t ZBIN32 = 0x43;  // 'C': binary header, CRC-32
constexpr uint8_t ZCRCE = 0x68;   // subpacket end: frame ends, header follows
constexpr uint8_t ZCRCG = 0x69;   // subpacket end: frame goes on, no answer
constexpr uint8_t ZCRCQ = 0x6A;   // subpacket end: frame goes on, ZACK expected
constexpr uint8_t ZCRCW = 0x6B;   // subpacket end: frame ends, ZACK expected
constexpr uint8_t ZRUB0 = 0x6C;   // after ZDLE: 0x7F
constexpr uint8_t ZRUB1 = 0x6D;   // after ZDLE: 0xFF
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t BS = 0x08;
constexpr uint8_t OVER_AND_OUT = 0x4F;  // 'O', sent twice after the final ZFIN
constexpr uint8_t ATTN_BREAK = 221;     // in an attention string: send a break
constexpr uint8_t ATTN_PAUSE = 222;     // in an attention string: pause 2 s

// Frame types.
constexpr uint8_t ZRQINIT = 0;
constexpr uint8_t ZRINIT = 1;
constexpr uint8_t ZSINIT = 2;
constexpr uint8_t ZACK = 3;
constexpr uint8_t ZFILE = 4;
constexpr uint8_t ZSKIP = 5;
constexpr uint8_t ZNAK = 6;
constexpr uint8_t ZABORT = 7;
constexpr uint8_t ZFIN = 8;
constexpr uint8_t ZRPOS = 9;
constexpr uint8_t ZDATA = 10;
constexpr uint8_t ZEOF = 11;
constexpr uint8_t ZFERR = 12;
constexpr uint8_t ZCRC = 13;
constexpr uint8_t ZCHALLENGE = 14;
constexpr uint8_t ZCOMPL = 15;
constexpr uint8_t ZCAN = 16;
constexpr uint8_t ZFREECNT = 17;
constexpr uint8_t ZCOMMAND = 18;
constexpr uint8_t ZSTDERR = 19;

// Result codes: 0..255 is a byte or a frame type; these stand for events.
constexpr int16_t ERROR = -1;
constexpr int16_t TIMEOUT = -2;
constexpr int16_t NO_CARRIER = -3;
constexpr int16_t FRAME_END_FLAG = 0x100;
constexpr int16_t FRAME_END_CRCE = 0x168;
constexpr int16_t FRAME_END_CRCG = 0x169;
constexpr int16_t FRAME_END_CRCQ = 0x16A;
constexpr int16_t FRAME_END_CRCW = 0x16B;
constexpr int16_t CANCEL_SEEN = 0x110;

// Capability bits of ZRINIT's ZF0, and the ZFILE option this system uses.
constexpr uint8_t CANFDX = 0x01;
constexpr uint8_t CANOVIO = 0x02;
constexpr uint8_t CANBRK = 0x04;
constexpr uint8_t CANFC32 = 0x20;
constexpr uint8_t ZCBIN = 1;  // the other conversion options a sender may offer
constexpr uint8_t ZCNL = 2;
constexpr uint8_t ZCRESUM = 3;

// Indexes of the header data bytes, in wire order. Positions are stored least significant
// byte first from ZP0; flags are addressed from the other end.
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF3 = 0, ZF2 = 1, ZF1 = 2, ZF0 = 3;

constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;
constexpr int BUFFER_LENGTH = 1024;
// The longest data subpacket of a file taken from a sender (8 KiB blocks are common); the
// information, ZSINIT and command subpackets stay within BUFFER_LENGTH.
constexpr int MAX_DATA_SUBPACKET = 8192;
