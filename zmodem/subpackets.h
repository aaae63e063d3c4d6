// Data subpackets: escaped data ended by ZDLE and a frame-end code, with a CRC over the
// data and the code.
#pragma once

#include <cstdint>
#include <functional>

#include "zmodem/frame_codec.h"

// Sends length bytes of buffer (none when length <= 0) escaped, ZDLE and frameEnd
// unescaped, and the CRC-16 escaped; after ZCRCW an XON and a pause of up to 500 ms that ends when
// the answer starts. The CRC-32 form when codec.UseCrc32: an XON after every subpacket,
// the pause after ZCRCW only.
void SendData(FrameCodec& codec, const uint8_t* buffer, int16_t length, uint8_t frameEnd);
// Looks at what came in while a subpacket goes out: 0 to go on, anything else stops it.
using SendWatch = std::function<int16_t(FrameCodec& codec)>;
// How often a watched subpacket looks at the line: at 57600 bit/s 32 bytes go out in about
// 6 ms, and a full transmit ring lets a few hundred in at each wait, so the look comes at
// every wait, not only once per subpacket (a 1024-byte one is 180 ms of line).
constexpr int16_t WATCH_STRIDE = 32;
// SendData, with watch (when not null) called after every WATCH_STRIDE data bytes: a
// subpacket it stops ends where it is, without its end or CRC, and its result is returned;
// 0 when the whole subpacket was queued.
int16_t SendWatchedData(FrameCodec& codec, const uint8_t* buffer, int16_t length, uint8_t frameEnd,
                        const SendWatch& watch);
// Reads one subpacket into buffer, with the CRC of the last header (CRC-32 after ZBIN32),
// and reports the block check. Returns the frame end (FRAME_END_CRCE..FRAME_END_CRCW) with
// codec.RxCount data bytes stored; otherwise ERROR (more than maxLength bytes: "Long
// packet", the rest stays queued; a bad escape: "Debris" and the input purged; a CRC
// mismatch: the error counted, the bytes kept), TIMEOUT, NO_CARRIER ("Lost carrier") or
// ZCAN for a CAN run ("Got CANned"). Never stores more than maxLength bytes.
int16_t ReceiveData(FrameCodec& codec, uint8_t* buffer, int16_t maxLength);
// The CRC-32 form; reports neither lost carrier nor a CAN run on the status line.
int16_t ReceiveData32(FrameCodec& codec, uint8_t* buffer, int16_t maxLength);

// In the CRC-16 form the register is back at zero after a whole subpacket, so two data
// subpackets joined by a ZDLE lost before the first one's frame end still check as one,
// and the first one's end code and CRC bytes would be stored as data. The guard remembers
// what it needs across the subpackets of a file.
struct JoinGuard {
    int16_t PreviousLength = 0;  // of the last good subpacket of this frame; 0 at its start
    bool Refused = false;        // a subpacket was refused as a join, with this length and
    int16_t RefusedLength = 0;   // the CRC-32 of its data
    uint32_t RefusedDigest = 0;
};
// A data frame (ZDATA) begins: what the previous frame's lengths said no longer holds.
void StartDataFrame(JoinGuard& guard);
// Reads one data subpacket of a file, as ReceiveData. A CRC-16 subpacket that holds a whole
// subpacket where a sender would have ended one (at the previous subpacket's length or
// twice that; at the start of a frame at 32, 64, ... bytes) is refused as a join: ERROR,
// "Joined packets", counted as a CRC error. A resend identical to the subpacket refused
// last is taken, so good data that has that shape by chance is refused once, not forever.
int16_t ReceiveFileData(FrameCodec& codec, uint8_t* buffer, int16_t maxLength, JoinGuard& guard);
// Whether the first at + 3 of count bytes are data, a frame-end code and the two CRC-16
// bytes of a whole subpacket (the register back at zero).
bool HoldsSubpacketEndAt(const uint8_t* data, int16_t count, int16_t at);
