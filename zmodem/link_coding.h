// Everything between single bytes on the link and whole frames: CRCs, timed reads, the
// two decoding reads, hex output, escaped output, the cancel sequence, attention strings.
// All reads return a byte 0..255 or a result code of protocol.h. Nothing here reports a
// message or counts an error: the frame routines above do.
#pragma once

#include <cstdint>

#include "zmodem/frame_codec.h"

// CRC-16 polynomial 0x1021, most significant bit first; CRC-32 polynomial 0xEDB88320
// (reflected); "0123456789abcdef".
extern const uint16_t Crc16Table[256];
extern const uint32_t Crc32Table[256];
extern const char HexDigits[17];

// The new byte enters at the low end of the register: to send, start from 0, feed the
// message and two zero bytes, and send the register high byte first; to check, feed the
// message and the two received bytes, and the register is 0 when they are right.
uint16_t UpdateCrc16(uint8_t b, uint16_t crc);
// To send, start from 0xFFFFFFFF, feed the message, complement, send least significant
// byte first; to check, feed the message and the four received bytes, and the register
// equals CRC32_RESIDUE when they are right.
uint32_t UpdateCrc32(uint8_t b, uint32_t crc);

// Polls the link `tenths` times (once when tenths <= 1), each poll followed by a wait of
// 100 ms that a byte's arrival ends within 10 ms; a byte that came during the last wait is
// returned. TIMEOUT after `tenths` x 100 ms of silence, or after half a second of it with a
// stop request waiting (which the header hunt then takes). NO_CARRIER at once when carrier
// detect is down.
int16_t ReadByteTimed(FrameCodec& codec, int16_t tenths);
// ReadByteTimed(codec.RxTimeout).
int16_t ReadByte(FrameCodec& codec);
// A byte with bit 7 cleared, skipping XON and XOFF (and 0x91, 0x93); or TIMEOUT, NO_CARRIER.
// Past the first two in a row (counted across calls), each further XON or XOFF is returned
// (as 0x11 or 0x13), so a run of them costs the header hunt garbage, as a run of pads does,
// and lets it look for a stop request.
int16_t ReadByteStripped(FrameCodec& codec);
// Undoes ZDLE escaping: a byte (all 8 bits kept), FRAME_END_CRCE..FRAME_END_CRCW for ZDLE
// and a frame-end code, CANCEL_SEEN for five 0x18 in a row, ERROR for a ZDLE followed by
// no valid escape (the bytes read are gone), TIMEOUT, NO_CARRIER.
int16_t ReadEscapedByte(FrameCodec& codec);
// Two lower-case hex digits (bit 7 stripped, XON/XOFF skipped) as a byte. ERROR as soon
// as a character is no digit; that character is consumed, nothing after it is read.
int16_t ReadHexByte(FrameCodec& codec);
// Two lower-case hex digits, high nibble first, unescaped.
void SendHexByte(uint8_t b);
// Sends b, escaped as ZDLE and b XOR 0x40 when b without bit 7 is DLE, XON, XOFF or ZDLE,
// or is CR after a codec.LastSentByte of "@" (bit 7 ignored). Updates LastSentByte to the
// byte that went out last; bytes sent with SendByte directly leave it alone.
void SendEscapedByte(FrameCodec& codec, uint8_t b);
// Drops queued output, then eight CAN 100 ms apart and ten BS: the remote's cue to stop.
void SendCancel();
// Sends the zero-ended attention string (at most 1024 bytes): ATTN_BREAK sends a line
// break, ATTN_PAUSE waits 2 s, any other byte goes out unescaped. One playback sends one
// break at most and ends within about 8 s, whatever is left of it. False when it was
// stopped by a stop request (which is taken) or by a lost carrier; true otherwise.
bool SendAttention(FrameCodec& codec, const uint8_t* attention);
// Waits up to ms for the peer to answer what was just sent: the wait ends as soon as a byte
// of the answer is there (nothing else is sent before it has been read anyway).
void PauseForAnswer(uint32_t ms);
