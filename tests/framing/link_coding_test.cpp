// Timed reads, the two decoding reads, escaped output, the cancel sequence and attention
// strings, over the real driver and the emulated UART.
#include "zmodem/link_coding.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/console/console.h"
#include "platform/machine/clock.h"
#include "serial/link.h"
#include "tests/framing/framing_test.h"
#include "zmodem/protocol.h"

namespace {

using LinkCoding = FramingTest;

// A timeout is so many tenths of silence; a byte is taken within 10 ms of its arrival (at
// 2400 bit/s it is on the line for 4 ms), not at the end of the tenth it came in.
TEST_F(LinkCoding, ReadByteTimedWaitsTenthsOfSilenceAndTakesAByteAsItComes) {
    int64_t start = platform::Now();
    EXPECT_EQ(ReadByteTimed(Codec, 1), TIMEOUT);
    EXPECT_EQ(platform::Now() - start, 100);

    start = platform::Now();
    EXPECT_EQ(ReadByteTimed(Codec, 20), TIMEOUT);
    EXPECT_EQ(platform::Now() - start, 2000);

    // A byte that lands during the last wait is taken, not reported as a timeout (whoever
    // reads a timeout purges the line and would lose it).
    Peer.Pause(50).Send(Bytes{0x41});
    start = platform::Now();
    EXPECT_EQ(ReadByteTimed(Codec, 1), 0x41);
    EXPECT_GE(platform::Now() - start, 50);
    EXPECT_LE(platform::Now() - start, 65);

    Peer.Pause(250).Send(Bytes{0xC3});
    start = platform::Now();
    EXPECT_EQ(ReadByteTimed(Codec, 5), 0xC3);
    EXPECT_GE(platform::Now() - start, 250);
    EXPECT_LE(platform::Now() - start, 265);
}

TEST_F(LinkCoding, LostCarrierEndsEveryReadAtOnce) {
    Peer.DropCarrier();
    platform::DelayMs(10);
    int64_t start = platform::Now();
    EXPECT_EQ(ReadByteTimed(Codec, 100), NO_CARRIER);
    EXPECT_EQ(ReadByte(Codec), NO_CARRIER);
    EXPECT_EQ(ReadByteStripped(Codec), NO_CARRIER);
    EXPECT_EQ(ReadEscapedByte(Codec), NO_CARRIER);
    EXPECT_EQ(ReadHexByte(Codec), NO_CARRIER);
    EXPECT_EQ(platform::Now(), start);
}

TEST_F(LinkCoding, ReadByteStrippedDropsBit7AndSkipsFlowControlBytes) {
    Peer.Send(Bytes{0x91, 0x93, 0xC1, 0x80});
    EXPECT_EQ(ReadByteStripped(Codec), 0x41);
    EXPECT_EQ(ReadByteStripped(Codec), 0x00);
    Codec.RxTimeout = 3;
    EXPECT_EQ(ReadByteStripped(Codec), TIMEOUT);
}

// A run of flow-control bytes is skipped only so far: past two, each further one comes back
// as garbage for the caller to count, and what follows the run is still read.
TEST_F(LinkCoding, ALongRunOfFlowControlBytesComesBackAsGarbage) {
    Peer.Send(Bytes{0x91, 0x93, 0x93, 0x91, 0xC1, 0x91, 0x93, 0xC2});
    EXPECT_EQ(ReadByteStripped(Codec), XOFF);
    EXPECT_EQ(ReadByteStripped(Codec), XON);
    EXPECT_EQ(ReadByteStripped(Codec), 0x41);
    EXPECT_EQ(ReadByteStripped(Codec), 0x42);  // a new run
}

struct ReadCase {
    const char* Name;
    Bytes Input;
    int16_t Result;
    Bytes Left;  // bytes still queued after the read
};

TEST_F(LinkCoding, ReadEscapedByteDecodes) {
    const ReadCase cases[] = {
        {"plain byte", {0x41, 0x42}, 0x41, {0x42}},
        {"high byte keeps bit 7", {0x91}, 0x91, {}},
        {"escaped ZDLE", {0x18, 0x58}, 0x18, {}},
        {"escaped CR", {0x18, 0x4D}, 0x0D, {}},
        {"escaped 0x91", {0x18, 0xD1}, 0x91, {}},
        {"ZCRCE", {0x18, 0x68}, FRAME_END_CRCE, {}},
        {"ZCRCG", {0x18, 0x69}, FRAME_END_CRCG, {}},
        {"ZCRCQ", {0x18, 0x6A}, FRAME_END_CRCQ, {}},
        {"ZCRCW", {0x18, 0x6B}, FRAME_END_CRCW, {}},
        {"ZRUB0", {0x18, 0x6C}, 0x7F, {}},
        {"ZRUB1", {0x18, 0x6D}, 0xFF, {}},
        {"five CANs", {0x18, 0x18, 0x18, 0x18, 0x18, 0x41}, CANCEL_SEEN, {0x41}},
        {"CAN dropped after ZDLE", {0x18, 0x18, 0x51}, 0x11, {}},
        {"three CANs dropped", {0x18, 0x18, 0x18, 0x18, 0x58}, 0x18, {}},
        {"bad escape", {0x18, 0x61, 0x42}, ERROR, {0x42}},
        {"ZDLE then raw 0x0D", {0x18, 0x0D}, ERROR, {}},
        {"ZDLE then silence", {0x18}, TIMEOUT, {}},
        {"silence", {}, TIMEOUT, {}},
    };
    Codec.RxTimeout = 5;
    for (const ReadCase& c : cases) {
        Peer.Send(c.Input);
        EXPECT_EQ(ReadEscapedByte(Codec), c.Result) << c.Name;
        EXPECT_EQ(Unconsumed(100), c.Left) << c.Name;
    }
}

TEST_F(LinkCoding, ReadHexByteTakesTwoLowerCaseDigits) {
    const ReadCase cases[] = {
        {"7f", ToBytes("7f"), 0x7F, {}},
        {"00", ToBytes("00"), 0x00, {}},
        {"a9", ToBytes("a9"), 0xA9, {}},
        {"ff", ToBytes("ffz"), 0xFF, ToBytes("z")},
        {"bit 7 set", {0xB7, 0xE6}, 0x7F, {}},
        {"flow control between digits", {'0', 0x91, 'f'}, 0x0F, {}},
        {"upper case second", ToBytes("7Fz"), ERROR, ToBytes("z")},
        {"upper case first", ToBytes("F0"), ERROR, ToBytes("0")},
        {"beyond f", ToBytes("g0"), ERROR, ToBytes("0")},
        {"between 9 and a", ToBytes(":0"), ERROR, ToBytes("0")},
        {"just below a", ToBytes("`0"), ERROR, ToBytes("0")},
        {"upper X", ToBytes("X0"), ERROR, ToBytes("0")},
        {"below 0", ToBytes("/0"), ERROR, ToBytes("0")},
        {"one digit then silence", ToBytes("7"), TIMEOUT, {}},
    };
    Codec.RxTimeout = 5;
    for (const ReadCase& c : cases) {
        Peer.Send(c.Input);
        EXPECT_EQ(ReadHexByte(Codec), c.Result) << c.Name;
        EXPECT_EQ(Unconsumed(100), c.Left) << c.Name;
    }
}

TEST_F(LinkCoding, SendHexByteWritesTwoLowerCaseDigits) {
    for (uint8_t b : {0x00, 0x7F, 0xA5, 0xFF})
        SendHexByte(b);
    EXPECT_EQ(SentAfter(), ToBytes("007fa5ff"));
}

TEST_F(LinkCoding, SendEscapedByteEscapesExactlyTheEscapeSet) {
    Bytes expected;
    for (int b = 0; b < 256; ++b) {
        SendEscapedByte(Codec, static_cast<uint8_t>(b));
        int m = b & 0x7F;
        if (m == 0x10 || m == 0x11 || m == 0x13 || m == 0x18) {
            expected.push_back(0x18);
            expected.push_back(static_cast<uint8_t>(b ^ 0x40));
        } else {
            expected.push_back(static_cast<uint8_t>(b));
        }
    }
    EXPECT_EQ(Hex(SentAfter(3000)), Hex(expected));
    EXPECT_EQ(Codec.LastSentByte, 0xFF);
}

struct EscapeCase {
    Bytes Input;
    Bytes Wire;
    uint8_t Last;
};

TEST_F(LinkCoding, SendEscapedByteEscapesCrOnlyAfterAnAtSign) {
    const EscapeCase cases[] = {
        {{0x40, 0x0D}, {0x40, 0x18, 0x4D}, 0x4D},
        {{0x41, 0x0D}, {0x41, 0x0D}, 0x0D},
        {{0xC0, 0x8D}, {0xC0, 0x18, 0xCD}, 0xCD},
        {{0x40, 0x8D}, {0x40, 0x18, 0xCD}, 0xCD},
        {{0xC0, 0x0D}, {0xC0, 0x18, 0x4D}, 0x4D},
        {{0x40, 0x0D, 0x0D}, {0x40, 0x18, 0x4D, 0x0D}, 0x0D},
        {{0x11}, {0x18, 0x51}, 0x51},
        {{0x7F, 0xFF}, {0x7F, 0xFF}, 0xFF},
    };
    size_t sent = 0;
    for (const EscapeCase& c : cases) {
        Codec.LastSentByte = 0;
        for (uint8_t b : c.Input)
            SendEscapedByte(Codec, b);
        Bytes all = SentAfter(100);
        EXPECT_EQ(Hex(Bytes(all.begin() + sent, all.end())), Hex(c.Wire)) << Hex(c.Input);
        EXPECT_EQ(Codec.LastSentByte, c.Last) << Hex(c.Input);
        sent = all.size();
    }
}

// Intended: bytes sent past SendEscapedByte (frame starts, ZDLE and frame-end codes) do not
// count as the last byte, so a CR after them is judged by the byte before them.
TEST_F(LinkCoding, CrAfterAnAtSignIsEscapedEvenWithRawBytesBetween) {
    SendEscapedByte(Codec, 0x40);
    SendByte(ZDLE);
    SendByte(ZCRCG);
    SendEscapedByte(Codec, 0x0D);
    EXPECT_EQ(SentAfter(), (Bytes{0x40, 0x18, 0x69, 0x18, 0x4D}));
}

TEST_F(LinkCoding, SendCancelDropsQueuedOutputThenSendsEightSpacedCansAndTenBackspaces) {
    for (int i = 0; i < 200; ++i)
        SendByte('q');
    SendCancel();
    Bytes sent = SentAfter();
    std::vector<int64_t> times = Peer.ReceivedTimesMs();
    ASSERT_GE(sent.size(), 18u);
    size_t tail = sent.size() - 18;
    EXPECT_LT(tail, 10u) << "queued bytes were not purged";
    // Filled in place: growing a vector of 8 by insert makes GCC 12 at -O3 report a false
    // -Warray-bounds inside the library's own move.
    Bytes expected(18, 0x08);
    std::fill_n(expected.begin(), 8, 0x18);
    EXPECT_EQ(Bytes(sent.begin() + tail, sent.end()), expected);
    // The first CAN may wait behind the byte that was already on the line.
    for (size_t i = tail + 2; i < tail + 8; ++i) {
        EXPECT_GE(times[i] - times[i - 1], 95) << i;
    }
    EXPECT_GE(times[tail + 8] - times[tail + 7], 95) << "the last CAN is followed by a pause";
    EXPECT_LT(times.back() - times[tail + 8], 50) << "backspaces go back to back";
}

TEST_F(LinkCoding, SendAttentionBreaksPausesAndStopsAtZero) {
    const uint8_t attention[] = {'a', ATTN_BREAK, ATTN_PAUSE, 'b', 0, 'c'};
    int64_t start = platform::Now();
    SendAttention(Codec, attention);
    EXPECT_GE(platform::Now() - start, 7000) << "5 s of break and a 2 s pause";
    EXPECT_EQ(SentAfter(), ToBytes("ab"));
    EXPECT_TRUE(Wire.BreakSeen);
}

// The string is the sender's to choose: played back at every error, it must end within a
// few seconds whatever it holds, and Escape or a lost carrier stop it.
TEST_F(LinkCoding, SendAttentionIsBoundedAndStopsForEscapeOrCarrier) {
    struct Case {
        const char* Name;
        uint8_t Fill;
        int Key;           // pressed after 1 s (0: none)
        bool DropCarrier;  // after 1 s
        bool Result;
        int64_t MaxMs;
    };
    const Case cases[] = {
        {"a thousand pauses", ATTN_PAUSE, 0, false, true, 8000},
        {"a thousand breaks", ATTN_BREAK, 0, false, true, 8000},
        {"Escape in a pause", ATTN_PAUSE, 27, false, false, 1200},
        {"another key is dropped", ATTN_PAUSE, 'x', false, true, 8000},
        {"carrier lost in a pause", ATTN_PAUSE, 0, true, false, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Wire.Carrier = true;
        uint8_t attention[BUFFER_LENGTH] = {};
        std::fill(attention, attention + 1000, c.Fill);
        if (c.Key != 0) Peer.Pause(1000).PressKey(c.Key);
        if (c.DropCarrier) Peer.Pause(1000).DropCarrier();
        int64_t start = platform::Now();
        EXPECT_EQ(SendAttention(Codec, attention), c.Result);
        EXPECT_LE(platform::Now() - start, c.MaxMs);
        EXPECT_FALSE(platform::KeyWaiting());
        SentAfter(100);
    }
}

TEST_F(LinkCoding, SendAttentionSendsNothingForAnEmptyStringAndAtMost1024Bytes) {
    const uint8_t empty[] = {0, 'x'};
    SendAttention(Codec, empty);
    EXPECT_TRUE(SentAfter(100).empty());

    uint8_t full[BUFFER_LENGTH];
    std::fill(std::begin(full), std::end(full), 'x');
    SendAttention(Codec, full);
    EXPECT_EQ(SentAfter(6000), Bytes(BUFFER_LENGTH, 'x'));
}

}  // namespace
