// Frame headers in their three forms (hex, binary CRC-16, binary CRC-32), and the header
// hunt that copes with line noise, cancel runs and a stop request. Callers pass
// codec.TxHeader to the senders; the readers fill codec.RxHeader.
#pragma once

#include <cstdint>

#include "zmodem/frame_codec.h"

// ZPAD ZPAD ZDLE ZHEX, type and data bytes and CRC-16 as lower-case hex, CR LF, and XON
// unless type is ZACK or ZFIN. Drops queued output when carrier is down afterwards.
void SendHexHeader(uint8_t type, const uint8_t* header);
// Whether a binary header is followed by the pause of its type, or by nothing (the caller
// knows that nothing can be crossing it).
enum class HeaderPause { AsDesigned, None };
// ZPAD ZDLE ZBIN, type, data bytes and CRC-16 escaped; the CRC-32 form (SendBinaryHeader32)
// when codec.UseCrc32. Waits 500 ms afterwards unless type is ZDATA, whose subpackets
// follow at once; after ZEOF and ZFIN the wait ends when the answer starts.
void SendBinaryHeader(FrameCodec& codec, uint8_t type, const uint8_t* header,
                      HeaderPause pause = HeaderPause::AsDesigned);
// ZPAD ZDLE ZBIN32, type, data bytes and CRC-32 escaped; the same pause.
void SendBinaryHeader32(FrameCodec& codec, uint8_t type, const uint8_t* header,
                        HeaderPause pause = HeaderPause::AsDesigned);
// codec.TxHeader := position, least significant byte first. Flags go into ZF0 after.
void StoreHeaderPosition(FrameCodec& codec, int32_t position);
// The four data bytes as a position, least significant first (a top byte of 0x80 or more
// gives a negative number).
int32_t HeaderPosition(const uint8_t* header);
// Hunts for the next header and reads it into codec.RxHeader. Returns the frame type with
// RxHeader, RxType, RxFrameKind and RxPosition describing it; ERROR (CRC mismatch, which
// also counts an error; bad hex digit; bad escape; CAN then ZCRCW; more than 2 x BaudRate
// stray bytes: "Header is FUBAR", counted too); TIMEOUT; NO_CARRIER; ZCAN for six CANs in
// a row or a stop request (then the cancel sequence has been sent and "Cancelled from
// keyboard" said); or CANCEL_SEEN / a frame end that cut a binary header short. A stop is
// only asked for before each pass of the hunt, never inside a header. RxPosition is
// recomputed from RxHeader whenever a header was begun, even when reading it failed.
int16_t ReceiveHeader(FrameCodec& codec);
// The same, with each read waiting `tenths` instead of codec.RxTimeout.
int16_t ReceiveHeaderWithin(FrameCodec& codec, int16_t tenths);
// The same, ending with TIMEOUT at the first stray byte read at or after giveUpAtMs
// (platform::Now()), however busy the line is with them; headers are always read.
int16_t ReceiveHeaderUntil(FrameCodec& codec, int16_t tenths, int64_t giveUpAtMs);
// The same, for a header whose first ZPAD the caller has already taken from the line (it
// watched the line for a header starting): the hunt begins after that ZPAD.
int16_t ReceiveHeaderAfterPad(FrameCodec& codec);
// The same, with each read waiting `tenths` instead of codec.RxTimeout.
int16_t ReceiveHeaderAfterPadWithin(FrameCodec& codec, int16_t tenths);
// The bodies of the three forms, after ZPAD ZDLE and the kind byte; used by ReceiveHeader.
// The hex form takes the CR LF after it; the binary forms read nothing past the CRC.
int16_t ReceiveHexHeader(FrameCodec& codec, uint8_t* header);
int16_t ReceiveBinaryHeader(FrameCodec& codec, uint8_t* header);
int16_t ReceiveBinaryHeader32(FrameCodec& codec, uint8_t* header);
