// Everything between single bytes on the link and whole frames: CRCs, timed reads, the
// two decoding reads, hex output, escaped output, the cancel sequence, attention strings.
// All reads return a byte 0..255 or a result code of protocol.h.
#pragma once

#include <cstdint>

extern const uint16_t Crc16Table[256];
extern const uint32_t Crc32Table[256];
extern const char HexDigits[17];

uint16_t UpdateCrc16(uint8_t b, uint16_t crc);
uint32_t UpdateCrc32(uint8_t b, uint32_t crc);

int16_t ReadByteTimed(int16_t tenths);
int16_t ReadByte();
int16_t ReadByteStripped();
int16_t ReadEscapedByte();
int16_t ReadHexByte();
void SendHexByte(uint8_t b);
void SendEscapedByte(uint8_t b);
void SendCancel();
void SendAttention(const uint8_t* attention);
