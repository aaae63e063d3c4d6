#include "zmodem/subpackets.h"

#include "platform/machine/clock.h"
#include "serial/link.h"
#include "zmodem/link_coding.h"
#include "zmodem/protocol.h"

namespace {

// The XON wakes a receiver that a noise byte may have stopped; the pause gives it time to
// answer before anything else is sent, and ends when the answer comes.
constexpr uint32_t SUBPACKET_PAUSE_MS = 500;

bool IsByte(int16_t c) {
    return c >= 0 && c <= 0xFF;
}
bool IsFrameEnd(int16_t c) {
    return c >= FRAME_END_CRCE && c <= FRAME_END_CRCW;
}

// The parts in which the two CRC forms of a received subpacket differ. Both registers
// live in 32 bits; the CRC-16 form uses the low 16.
struct SubpacketCheck {
    bool Crc32;
    uint32_t Start;
    int16_t CrcBytes;
    uint32_t GoodValue;
};

constexpr SubpacketCheck CHECK_16{false, 0, 2, 0};
constexpr SubpacketCheck CHECK_32{true, 0xFFFFFFFF, 4, CRC32_RESIDUE};

uint32_t Feed(const SubpacketCheck& check, uint8_t b, uint32_t crc) {
    if (check.Crc32) return UpdateCrc32(b, crc);
    return UpdateCrc16(b, static_cast<uint16_t>(crc));
}

// A read result that ends the subpacket without data: the CRC-16 form reports it on the
// status line, the CRC-32 form only for a bad escape.
int16_t EndOnEvent(FrameCodec& codec, const SubpacketCheck& check, int16_t c) {
    switch (c) {
        case CANCEL_SEEN:
            if (!check.Crc32) codec.Status("Got CANned", true);
            return ZCAN;
        case NO_CARRIER:
            if (!check.Crc32) codec.Status("Lost carrier", true);
            return NO_CARRIER;
        case TIMEOUT:
            return TIMEOUT;
        default:
            // A bad escape: the rest of the line is debris until the next header.
            codec.Status("Debris", false);
            PurgeInput();
            return ERROR;
    }
}

int16_t CheckCrc(FrameCodec& codec, const SubpacketCheck& check, uint32_t crc, int16_t frameEnd) {
    if (crc == check.GoodValue) return frameEnd;
    codec.CountError();
    return ERROR;
}

// Data bytes go straight into buffer; after ZDLE and a frame-end code the CRC bytes
// follow. A second frame end among the CRC bytes starts them again; the register goes on
// from where it was.
int16_t ReceiveSubpacket(FrameCodec& codec, const SubpacketCheck& check, uint8_t* buffer,
                         int16_t maxLength) {
    uint32_t crc = check.Start;
    int16_t frameEnd = 0;
    int16_t crcBytesLeft = 0;
    codec.RxCount = 0;
    for (;;) {
        int16_t c = ReadEscapedByte(codec);
        if (IsFrameEnd(c)) {
            frameEnd = c;
            crc = Feed(check, c & 0xFF, crc);
            crcBytesLeft = check.CrcBytes;
        } else if (!IsByte(c)) {
            return EndOnEvent(codec, check, c);
        } else if (crcBytesLeft > 0) {
            crc = Feed(check, static_cast<uint8_t>(c), crc);
            if (--crcBytesLeft > 0) continue;
            return CheckCrc(codec, check, crc, frameEnd);
        } else if (--maxLength < 0) {
            // The rest stays queued: the next header hunt skips it as stray bytes.
            codec.Status("Long packet", false);
            return ERROR;
        } else {
            buffer[codec.RxCount++] = static_cast<uint8_t>(c);
            crc = Feed(check, static_cast<uint8_t>(c), crc);
        }
    }
}

// Senders cut their blocks at powers of two from this length on, and may double the
// length from one subpacket to the next.
constexpr int16_t SHORTEST_BLOCK = 32;

// Where the first part of a joined subpacket may end: at the length of the previous
// subpacket of the frame, or twice that; at the start of a frame, where there is none, at
// the block lengths senders use.
bool SuspectedJoin(const uint8_t* data, int16_t count, int16_t previousLength) {
    if (previousLength > 0) {
        return HoldsSubpacketEndAt(data, count, previousLength) ||
               (previousLength <= count / 2 &&
                HoldsSubpacketEndAt(data, count, static_cast<int16_t>(2 * previousLength)));
    }
    for (int32_t at = SHORTEST_BLOCK; at + 3 <= count; at *= 2) {
        if (HoldsSubpacketEndAt(data, count, static_cast<int16_t>(at))) return true;
    }
    return false;
}

uint32_t Digest(const uint8_t* data, int16_t count) {
    uint32_t crc = 0xFFFFFFFF;
    for (int16_t i = 0; i < count; ++i)
        crc = UpdateCrc32(data[i], crc);
    return crc;
}

void PauseAfterSubpacket() {
    SendByte(XON);
    PauseForAnswer(SUBPACKET_PAUSE_MS);
}

// The data part of a subpacket, escaped, with its CRC run on; a watch that reports
// something stops it there (nothing more of it is queued).
template <typename Crc, typename Update>
int16_t SendDataBytes(FrameCodec& codec, const uint8_t* buffer, int16_t length, Crc& crc,
                      Update update, const SendWatch& watch) {
    for (int16_t i = 0; i < length; ++i) {
        if (watch != nullptr && i != 0 && i % WATCH_STRIDE == 0) {
            if (int16_t heard = watch(codec); heard != 0) return heard;
        }
        SendEscapedByte(codec, buffer[i]);
        crc = update(buffer[i], crc);
    }
    return 0;
}

int16_t SendSubpacket16(FrameCodec& codec, const uint8_t* buffer, int16_t length, uint8_t frameEnd,
                        const SendWatch& watch) {
    uint16_t crc = 0;
    if (int16_t heard = SendDataBytes(codec, buffer, length, crc, UpdateCrc16, watch); heard != 0)
        return heard;
    crc = UpdateCrc16(frameEnd, crc);
    SendByte(ZDLE);
    SendByte(frameEnd);
    crc = UpdateCrc16(0, UpdateCrc16(0, crc));
    SendEscapedByte(codec, crc >> 8);
    SendEscapedByte(codec, crc & 0xFF);
    if (frameEnd == ZCRCW) PauseAfterSubpacket();
    return 0;
}

int16_t SendSubpacket32(FrameCodec& codec, const uint8_t* buffer, int16_t length, uint8_t frameEnd,
                        const SendWatch& watch) {
    uint32_t crc = 0xFFFFFFFF;
    if (int16_t heard = SendDataBytes(codec, buffer, length, crc, UpdateCrc32, watch); heard != 0)
        return heard;
    crc = ~UpdateCrc32(frameEnd, crc);
    SendByte(ZDLE);
    SendByte(frameEnd);
    for (int i = 0; i < 4; ++i) {
        SendEscapedByte(codec, crc & 0xFF);
        crc >>= 8;
    }
    // Every subpacket ends with an XON, which frees a receiver that a noise byte stopped as
    // an XOFF; only one that waits for an answer is followed by the pause as well, as in the
    // CRC-16 form: half a second after every block would make streaming impossible.
    if (frameEnd == ZCRCW) {
        PauseAfterSubpacket();
    } else {
        SendByte(XON);
    }
    return 0;
}

}  // namespace

void SendData(FrameCodec& codec, const uint8_t* buffer, int16_t length, uint8_t frameEnd) {
    SendWatchedData(codec, buffer, length, frameEnd, nullptr);
}

int16_t SendWatchedData(FrameCodec& codec, const uint8_t* buffer, int16_t length, uint8_t frameEnd,
                        const SendWatch& watch) {
    if (codec.UseCrc32) return SendSubpacket32(codec, buffer, length, frameEnd, watch);
    return SendSubpacket16(codec, buffer, length, frameEnd, watch);
}

int16_t ReceiveData(FrameCodec& codec, uint8_t* buffer, int16_t maxLength) {
    if (codec.RxFrameKind == ZBIN32) {
        codec.BlockCheck(true);
        return ReceiveData32(codec, buffer, maxLength);
    }
    codec.BlockCheck(false);
    return ReceiveSubpacket(codec, CHECK_16, buffer, maxLength);
}

int16_t ReceiveData32(FrameCodec& codec, uint8_t* buffer, int16_t maxLength) {
    return ReceiveSubpacket(codec, CHECK_32, buffer, maxLength);
}

bool HoldsSubpacketEndAt(const uint8_t* data, int16_t count, int16_t at) {
    if (at <= 0 || at + 3 > count || !IsFrameEnd(FRAME_END_FLAG | data[at])) return false;
    uint16_t crc = 0;
    for (int16_t i = 0; i < at + 3; ++i)
        crc = UpdateCrc16(data[i], crc);
    return crc == 0;
}

void StartDataFrame(JoinGuard& guard) {
    guard.PreviousLength = 0;
}

int16_t ReceiveFileData(FrameCodec& codec, uint8_t* buffer, int16_t maxLength, JoinGuard& guard) {
    int16_t r = ReceiveData(codec, buffer, maxLength);
    if (!IsFrameEnd(r)) return r;
    const int16_t count = codec.RxCount;
    if (codec.RxFrameKind != ZBIN32 && SuspectedJoin(buffer, count, guard.PreviousLength)) {
        // Good data can have that shape too, by chance; its resend is the same again,
        // while a real join is not repeated by the next error. So a false alarm costs one
        // resend, never more.
        const uint32_t digest = Digest(buffer, count);
        bool resent =
            guard.Refused && guard.RefusedLength == count && guard.RefusedDigest == digest;
        if (!resent) {
            guard.Refused = true;
            guard.RefusedLength = count;
            guard.RefusedDigest = digest;
            codec.Status("Joined packets", false);
            codec.CountError();
            return ERROR;
        }
        guard.Refused = false;
    }
    if (count > 0) guard.PreviousLength = count;
    return r;
}
