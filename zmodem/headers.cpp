#include "zmodem/headers.h"

#include "platform/machine/clock.h"
#include "serial/link.h"
#include "zmodem/link_coding.h"
#include "zmodem/protocol.h"

namespace {

// A receiver needs time to get ready for the data after most binary headers, or to answer
// them; after ZDATA the subpackets follow at once.
constexpr uint32_t BINARY_HEADER_PAUSE_MS = 500;
// CAN bytes tolerated before the hunt takes the run as a cancel: six in a row cancel.
constexpr int16_t CAN_ALLOWANCE = 5;

bool IsByte(int16_t c) {
    return c >= 0 && c <= 0xFF;
}

void PauseAfterBinaryHeader(uint8_t type) {
    if (type == ZDATA) return;
    // ZEOF and ZFIN are answered at once; the wait ends with the answer. A ZFILE header is
    // followed by its information, not an answer: the receiver gets the whole pause.
    if (type == ZEOF || type == ZFIN) {
        PauseForAnswer(BINARY_HEADER_PAUSE_MS);
    } else {
        platform::DelayMs(BINARY_HEADER_PAUSE_MS);
    }
}

// The steps of the header hunt. Each step function either names the next step or ends
// the hunt with a result.
enum class HuntStep { NewPass, AfterPad, FrameKind, CanSeen, Garbage, Done };

struct HeaderHunt {
    FrameCodec& Codec;
    uint8_t* Header;
    int32_t GarbageBudget;
    int16_t CanCount;
    int16_t Result;
    int64_t GiveUpAtMs;  // 0: the hunt goes on as long as bytes come and the budget lasts
};

HuntStep EndHunt(HeaderHunt& hunt, int16_t result) {
    hunt.Result = result;
    return HuntStep::Done;
}

// A stop request ends the hunt as the other side's cancel would, with ours sent.
bool StopTaken(HeaderHunt& hunt) {
    if (!hunt.Codec.Stop.Take()) return false;
    hunt.Codec.StopTaken();
    SendCancel();
    hunt.Codec.Status("Cancelled from keyboard", false);
    return true;
}

HuntStep StartPass(HeaderHunt& hunt) {
    if (StopTaken(hunt)) return EndHunt(hunt, ZCAN);
    hunt.Codec.RxFrameKind = 0;
    hunt.Codec.RxType = 0;
    int16_t c = ReadByteStripped(hunt.Codec);
    if (c == ZPAD) return HuntStep::AfterPad;
    if (c == TIMEOUT || c == NO_CARRIER) return EndHunt(hunt, c);
    if (c == CAN) return HuntStep::CanSeen;
    return HuntStep::Garbage;
}

HuntStep AfterPad(HeaderHunt& hunt) {
    hunt.CanCount = CAN_ALLOWANCE;
    for (int16_t pads = 1;; ++pads) {
        int16_t c = ReadByteStripped(hunt.Codec);
        if (c == ZDLE) return HuntStep::FrameKind;
        if (c == TIMEOUT || c == NO_CARRIER) return EndHunt(hunt, c);
        if (c != ZPAD) return HuntStep::Garbage;
        // Past the two pads of a header, a run of pads is garbage like any other: a peer
        // sending nothing else must not hold the hunt, nor keep a stop request from being seen.
        if (pads < 2) continue;
        pads = 2;
        if (StopTaken(hunt)) return EndHunt(hunt, ZCAN);
        if (--hunt.GarbageBudget < 0) return HuntStep::Garbage;
    }
}

HuntStep ReadFrameKind(HeaderHunt& hunt) {
    FrameCodec& codec = hunt.Codec;
    int16_t c = ReadByteStripped(codec);
    int16_t r;
    switch (c) {
        case ZBIN32:
            codec.RxFrameKind = ZBIN32;
            r = ReceiveBinaryHeader32(codec, hunt.Header);
            break;
        case ZBIN:
            codec.RxFrameKind = ZBIN;
            r = ReceiveBinaryHeader(codec, hunt.Header);
            break;
        case ZHEX:
            codec.RxFrameKind = ZHEX;
            r = ReceiveHexHeader(codec, hunt.Header);
            break;
        case CAN:
            return HuntStep::CanSeen;
        case TIMEOUT:
        case NO_CARRIER:
            return EndHunt(hunt, c);
        default:
            return HuntStep::Garbage;
    }
    // Recomputed even after a failure: the caller may look at whatever was read.
    codec.RxPosition = HeaderPosition(hunt.Header);
    return EndHunt(hunt, r);
}

bool CanRunComplete(HeaderHunt& hunt) {
    return --hunt.CanCount < 0;
}

HuntStep AfterCan(HeaderHunt& hunt) {
    if (CanRunComplete(hunt)) return EndHunt(hunt, ZCAN);
    int16_t c = ReadByteTimed(hunt.Codec, 1);
    if (c == TIMEOUT) return HuntStep::NewPass;
    if (c == ZCRCW) return EndHunt(hunt, ERROR);
    if (c == NO_CARRIER) return EndHunt(hunt, c);
    if (c == CAN) return CanRunComplete(hunt) ? EndHunt(hunt, ZCAN) : HuntStep::NewPass;
    return HuntStep::AfterPad;
}

HuntStep SkipGarbage(HeaderHunt& hunt) {
    // Only stray bytes end a hunt at its time: a header that comes is always read.
    if (hunt.GiveUpAtMs != 0 && platform::Now() >= hunt.GiveUpAtMs) return EndHunt(hunt, TIMEOUT);
    if (--hunt.GarbageBudget < 0) {
        hunt.Codec.CountError();
        hunt.Codec.Status("Header is FUBAR", false);
        return EndHunt(hunt, ERROR);
    }
    hunt.CanCount = CAN_ALLOWANCE;
    return HuntStep::NewPass;
}

HuntStep RunHuntStep(HuntStep step, HeaderHunt& hunt) {
    switch (step) {
        case HuntStep::NewPass:
            return StartPass(hunt);
        case HuntStep::AfterPad:
            return AfterPad(hunt);
        case HuntStep::FrameKind:
            return ReadFrameKind(hunt);
        case HuntStep::CanSeen:
            return AfterCan(hunt);
        case HuntStep::Garbage:
            return SkipGarbage(hunt);
        case HuntStep::Done:
            break;
    }
    return HuntStep::Done;
}

// The body of a binary header after its type: four data bytes and crcBytes CRC bytes, each
// fed to update. A result that is not a byte ends the read and is returned; otherwise 0.
template <typename Crc, typename Update>
int16_t ReadBinaryBody(FrameCodec& codec, uint8_t* header, int crcBytes, Crc& crc, Update update) {
    for (int i = 0; i < 4 + crcBytes; ++i) {
        int16_t c = ReadEscapedByte(codec);
        if (!IsByte(c)) return c;
        if (i < 4) header[i] = static_cast<uint8_t>(c);
        crc = update(static_cast<uint8_t>(c), crc);
    }
    return 0;
}

}  // namespace

void SendHexHeader(uint8_t type, const uint8_t* header) {
    SendByte(ZPAD);
    SendByte(ZPAD);
    SendByte(ZDLE);
    SendByte(ZHEX);
    SendHexByte(type);
    uint16_t crc = UpdateCrc16(type, 0);
    for (int i = 0; i < 4; ++i) {
        SendHexByte(header[i]);
        crc = UpdateCrc16(header[i], crc);
    }
    crc = UpdateCrc16(0, UpdateCrc16(0, crc));
    SendHexByte(crc >> 8);
    SendHexByte(crc & 0xFF);
    SendByte(CR);
    SendByte(LF);
    // The trailing XON restarts a peer held by a stray XOFF; ZACK and ZFIN go without it.
    if (type != ZFIN && type != ZACK) SendByte(XON);
    if (!CarrierPresent()) PurgeOutput();
}

void SendBinaryHeader(FrameCodec& codec, uint8_t type, const uint8_t* header, HeaderPause pause) {
    if (codec.UseCrc32) {
        SendBinaryHeader32(codec, type, header, pause);
        return;
    }
    SendByte(ZPAD);
    SendByte(ZDLE);
    SendByte(ZBIN);
    SendEscapedByte(codec, type);
    uint16_t crc = UpdateCrc16(type, 0);
    for (int i = 0; i < 4; ++i) {
        SendEscapedByte(codec, header[i]);
        crc = UpdateCrc16(header[i], crc);
    }
    crc = UpdateCrc16(0, UpdateCrc16(0, crc));
    SendEscapedByte(codec, crc >> 8);
    SendEscapedByte(codec, crc & 0xFF);
    if (pause == HeaderPause::AsDesigned) PauseAfterBinaryHeader(type);
}

void SendBinaryHeader32(FrameCodec& codec, uint8_t type, const uint8_t* header, HeaderPause pause) {
    SendByte(ZPAD);
    SendByte(ZDLE);
    SendByte(ZBIN32);
    SendEscapedByte(codec, type);
    uint32_t crc = UpdateCrc32(type, 0xFFFFFFFF);
    for (int i = 0; i < 4; ++i) {
        SendEscapedByte(codec, header[i]);
        crc = UpdateCrc32(header[i], crc);
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) {
        SendEscapedByte(codec, crc & 0xFF);
        crc >>= 8;
    }
    if (pause == HeaderPause::AsDesigned) PauseAfterBinaryHeader(type);
}

void StoreHeaderPosition(FrameCodec& codec, int32_t position) {
    uint32_t p = static_cast<uint32_t>(position);
    for (int i = 0; i < 4; ++i)
        codec.TxHeader[i] = static_cast<uint8_t>(p >> (8 * i));
}

int32_t HeaderPosition(const uint8_t* header) {
    uint32_t p =
        header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
    return static_cast<int32_t>(p);
}

namespace {

int16_t HuntFrom(FrameCodec& codec, HuntStep step, int64_t giveUpAtMs = 0) {
    codec.RxFrameKind = 0;
    codec.RxType = 0;
    HeaderHunt hunt{codec, codec.RxHeader, 2 * codec.BaudRate, CAN_ALLOWANCE, 0, giveUpAtMs};
    while (step != HuntStep::Done)
        step = RunHuntStep(step, hunt);
    return hunt.Result;
}

}  // namespace

int16_t ReceiveHeader(FrameCodec& codec) {
    return HuntFrom(codec, HuntStep::NewPass);
}

int16_t ReceiveHeaderWithin(FrameCodec& codec, int16_t tenths) {
    return ReceiveHeaderUntil(codec, tenths, 0);
}

namespace {

int16_t HuntWithin(FrameCodec& codec, HuntStep step, int16_t tenths, int64_t giveUpAtMs) {
    // Every read of the hunt takes its patience from the codec: it is lent for this hunt
    // only, and given back however the hunt ends.
    struct Lend {
        FrameCodec& Codec;
        int16_t Kept;
        ~Lend() { Codec.RxTimeout = Kept; }
    } lend{codec, codec.RxTimeout};
    codec.RxTimeout = tenths;
    return HuntFrom(codec, step, giveUpAtMs);
}

}  // namespace

int16_t ReceiveHeaderUntil(FrameCodec& codec, int16_t tenths, int64_t giveUpAtMs) {
    return HuntWithin(codec, HuntStep::NewPass, tenths, giveUpAtMs);
}

int16_t ReceiveHeaderAfterPadWithin(FrameCodec& codec, int16_t tenths) {
    return HuntWithin(codec, HuntStep::AfterPad, tenths, 0);
}

int16_t ReceiveHeaderAfterPad(FrameCodec& codec) {
    return HuntFrom(codec, HuntStep::AfterPad);
}

int16_t ReceiveHexHeader(FrameCodec& codec, uint8_t* header) {
    int16_t t = ReadHexByte(codec);
    if (t < 0) return t;
    codec.RxType = t;
    uint16_t crc = UpdateCrc16(t, 0);
    for (int i = 0; i < 6; ++i) {
        int16_t v = ReadHexByte(codec);
        if (v < 0) return v;
        if (i < 4) header[i] = static_cast<uint8_t>(v);
        crc = UpdateCrc16(v, crc);
    }
    if (crc != 0) {
        codec.CountError();
        return ERROR;
    }
    // Take the CR LF that ends the header; whatever else comes here is lost.
    if (ReadByteTimed(codec, 1) == CR) ReadByteTimed(codec, 1);
    return codec.RxType;
}

int16_t ReceiveBinaryHeader(FrameCodec& codec, uint8_t* header) {
    int16_t t = ReadEscapedByte(codec);
    if (t < 0) return t;
    codec.RxType = t;
    uint16_t crc = UpdateCrc16(t & 0xFF, 0);
    int16_t r = ReadBinaryBody(codec, header, 2, crc, UpdateCrc16);
    if (r != 0) return r;
    if (crc != 0) {
        codec.CountError();
        return ERROR;
    }
    return codec.RxType;
}

int16_t ReceiveBinaryHeader32(FrameCodec& codec, uint8_t* header) {
    int16_t t = ReadEscapedByte(codec);
    if (t < 0) return t;
    codec.RxType = t;
    uint32_t crc = UpdateCrc32(t & 0xFF, 0xFFFFFFFF);
    int16_t r = ReadBinaryBody(codec, header, 4, crc, UpdateCrc32);
    if (r != 0) return r;
    if (crc != CRC32_RESIDUE) {
        codec.CountError();
        return ERROR;
    }
    return codec.RxType;
}
