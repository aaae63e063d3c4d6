// Data subpackets on the wire in both CRC forms, and read back with their frame ends,
// length limit and failures.
#include "zmodem/subpackets.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/machine/clock.h"
#include "serial/link.h"
#include "tests/framing/framing_test.h"
#include "zmodem/headers.h"
#include "zmodem/link_coding.h"
#include "zmodem/protocol.h"

namespace {

// A fixture over FramingTest's Codec, Buffer, Peer and Errors. The tests choose the sending CRC
// form through Codec.UseCrc32 and the reading form through Codec.RxFrameKind; the two are
// independent, and several tests rely on that.
class Subpackets : public FramingTest {
protected:
    // Copies the first RxCount bytes of Buffer, so it shows the last read alone and must be called
    // before another read changes the count. It also works after a failed read, where it gives the
    // bytes kept up to the failure.
    Bytes Stored() const { return Bytes(Buffer, Buffer + Codec.RxCount); }
};

const Bytes ABC = ToBytes("abc");

// Wire is the exact output expected, any closing XON (0x11) included. Pause says whether the call
// must take at least 500 ms.
struct SendCase {
    const char* Name;
    bool Crc32;
    Bytes Data;
    uint8_t End;
    Bytes Wire;
    bool Pause;
};

TEST_F(Subpackets, SentBytesAndPauses) {
    // The CRC covers the data and the frame-end code but not the ZDLE before it: for the first
    // case that is 61 62 63 6B, giving 59 D9 with the high byte first. In CRC-16 only the ZCRCW
    // case ends with an XON.
    const SendCase cases[] = {
        {"abc ZCRCW CRC-16",
         false,
         ABC,
         ZCRCW,
         {0x61, 0x62, 0x63, 0x18, 0x6B, 0x59, 0xD9, 0x11},
         true},
        {"abc ZCRCW CRC-32",
         true,
         ABC,
         ZCRCW,
         {0x61, 0x62, 0x63, 0x18, 0x6B, 0x80, 0xD0, 0x3D, 0x7D, 0x11},
         true},
        {"empty ZCRCE CRC-16", false, {}, ZCRCE, {0x18, 0x68, 0xED, 0xAE}, false},
        {"ZCRCG CRC-16", false, ABC, ZCRCG, {0x61, 0x62, 0x63, 0x18, 0x69, 0x79, 0x9B}, false},
        // Streamed CRC-32 blocks follow each other without a pause, each with its XON.
        {"ZCRCG CRC-32 gets the XON", true, ABC, ZCRCG,
         Concat({Subpacket(ABC, ZCRCG, true), {0x11}}), false},
    };
    for (const SendCase& c : cases) {
        Codec.UseCrc32 = c.Crc32;
        // SentAfter returns all output since the start of the test, so the old length marks where
        // this case's bytes begin.
        size_t before = SentAfter(0).size();
        int64_t start = platform::Now();
        SendData(Codec, c.Data.data(), static_cast<int16_t>(c.Data.size()), c.End);
        int64_t took = platform::Now() - start;
        // Checked both ways: a ZCRCW must wait 500 ms when no answer comes, and the other ends
        // must return sooner.
        EXPECT_EQ(took >= 500, c.Pause) << c.Name << ": took " << took << " ms";
        Bytes sent = SentAfter(200);
        EXPECT_EQ(Hex(Bytes(sent.begin() + before, sent.end())), Hex(c.Wire)) << c.Name;
    }
}

TEST_F(Subpackets, PauseAfterZcrcwEndsWhenTheAnswerStarts) {
    for (bool crc32 : {false, true}) {
        Codec.UseCrc32 = crc32;
        // The answer is queued to arrive 80 ms into the pause, well before the 500 ms a silent
        // line would cost.
        Peer.Pause(80).Send(Bytes{0x2A});
        int64_t start = platform::Now();
        SendData(Codec, ABC.data(), 3, ZCRCW);
        int64_t took = platform::Now() - start;
        EXPECT_GE(took, 80) << crc32;
        // The 20 ms of slack allows for polling, yet still fails if the pause runs on after the
        // byte has arrived.
        EXPECT_LE(took, 100) << crc32;
        // The byte that ends the pause is only noticed, not read, since it may be the start of the
        // receiver's header. Taking it here also leaves the queue empty for the second pass.
        EXPECT_EQ(Unconsumed(), Bytes{0x2A}) << crc32;
    }
}

TEST_F(Subpackets, DataIsEscapedAndTheCrcCoversItUnescaped) {
    Bytes data;
    for (int b = 0; b < 256; ++b)
        data.push_back(static_cast<uint8_t>(b));
    for (bool crc32 : {false, true}) {
        Codec.UseCrc32 = crc32;
        // The codec carries this byte from one call to the next. Zeroing it starts both passes
        // from the same state, whatever the CRC-16 pass sent last.
        Codec.LastSentByte = 0;
        size_t before = SentAfter(0).size();
        SendData(Codec, data.data(), static_cast<int16_t>(data.size()), ZCRCE);
        Bytes sent = SentAfter(3000);
        Bytes expected = Subpacket(data, ZCRCE, crc32);
        // With CRC-32 the sender puts an XON even behind a ZCRCE, and the Subpacket helper does
        // not supply it here.
        if (crc32) expected.push_back(0x11);
        EXPECT_EQ(Hex(Bytes(sent.begin() + before, sent.end())), Hex(expected)) << crc32;
    }
}

// FrameKind stands for the header read before the subpacket and decides the CRC form: ZBIN32 means
// CRC-32, ZBIN and ZHEX mean CRC-16. Data is what must be stored once the escapes are undone.
struct ReceiveCase {
    const char* Name;
    int16_t FrameKind;
    Bytes Input;
    int16_t Result;
    Bytes Data;
};

TEST_F(Subpackets, GoodSubpacketsAreReadWithTheirFrameEnd) {
    // In the last case 18 6C stands for 7F and 18 6D for FF, so four wire bytes store two. The CRC
    // is taken over the decoded values.
    const ReceiveCase cases[] = {
        {"abc ZCRCW CRC-16",
         ZBIN,
         {0x61, 0x62, 0x63, 0x18, 0x6B, 0x59, 0xD9, 0x11},
         FRAME_END_CRCW,
         ABC},
        {"abc ZCRCW CRC-32",
         ZBIN32,
         {0x61, 0x62, 0x63, 0x18, 0x6B, 0x80, 0xD0, 0x3D, 0x7D, 0x11},
         FRAME_END_CRCW,
         ABC},
        {"from a hex header: CRC-16", ZHEX, Subpacket(ABC, ZCRCQ, false), FRAME_END_CRCQ, ABC},
        {"empty ZCRCE", ZBIN, {0x18, 0x68, 0xED, 0xAE}, FRAME_END_CRCE, {}},
        {"escaped ZDLE stored once",
         ZBIN,
         Subpacket({0x18, 0x0D}, ZCRCG, false),
         FRAME_END_CRCG,
         {0x18, 0x0D}},
        {"ZRUB0 and ZRUB1",
         ZBIN32,
         {0x18, 0x6C, 0x18, 0x6D, 0x18, 0x69, 0xF1, 0xD2, 0xA6, 0x07},
         FRAME_END_CRCG,
         {0x7F, 0xFF}},
    };
    for (const ReceiveCase& c : cases) {
        Codec.RxFrameKind = c.FrameKind;
        // Kept false even for the ZBIN32 cases, so a read that went by the sending flag instead of
        // RxFrameKind would fail its CRC.
        Codec.UseCrc32 = false;
        Peer.Send(c.Input);
        EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), c.Result) << c.Name;
        EXPECT_EQ(Hex(Stored()), Hex(c.Data)) << c.Name;
        EXPECT_FALSE(Codec.UseCrc32) << c.Name << ": reading leaves what we send alone";
        EXPECT_EQ(BlockCheckField().substr(0, 2), c.FrameKind == ZBIN32 ? "32" : "16") << c.Name;
        // Takes whatever the read left queued, so that it cannot become the start of the next
        // case's input.
        Unconsumed(100);
    }
    EXPECT_EQ(Errors, 0);
}

TEST_F(Subpackets, WhatIsSentIsReadBack) {
    Bytes data;
    // As 7 is odd, every run of 256 steps holds each byte value once, and i / 256 shifts each run
    // by one: i = 0 gives 0, i = 256 gives 1793, stored as 1. A block lost or repeated at a
    // multiple of 256 therefore shows.
    for (int i = 0; i < BUFFER_LENGTH; ++i)
        data.push_back(static_cast<uint8_t>(i * 7 + i / 256));
    for (bool crc32 : {false, true}) {
        for (uint8_t end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW}) {
            Codec.UseCrc32 = crc32;
            size_t before = SentAfter(0).size();
            SendData(Codec, data.data(), BUFFER_LENGTH, end);
            Bytes sent = SentAfter(6000);
            Peer.Send(Bytes(sent.begin() + before, sent.end()));
            Codec.RxFrameKind = crc32 ? ZBIN32 : ZBIN;
            // A frame end is returned as its wire code with FRAME_END_FLAG set, which keeps it
            // apart from plain byte values.
            EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), end | FRAME_END_FLAG);
            EXPECT_EQ(Stored(), data) << crc32 << " " << int(end);
        }
    }
}

TEST_F(Subpackets, AZbin32HeaderMakesTheNextReadCrc32) {
    Peer.Send(Concat({BinHeaderPos(ZDATA, 0, true), Subpacket(ABC, ZCRCG, true)}));
    // Reading the header records its kind in the codec, and the data read that follows takes its
    // CRC form from there. No test code sets RxFrameKind here.
    ASSERT_EQ(ReceiveHeader(Codec), ZDATA);
    EXPECT_FALSE(Codec.UseCrc32);
    EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), FRAME_END_CRCG);
    EXPECT_FALSE(Codec.UseCrc32) << "what we send keeps its own check";
    EXPECT_EQ(BlockCheckField(), "32 Bits Cyclic Redundany Checking");

    // The same subpacket after a CRC-16 header is read with CRC-16 and fails.
    Peer.Send(Concat({BinHeaderPos(ZDATA, 0, false), Subpacket(ABC, ZCRCG, true)}));
    ASSERT_EQ(ReceiveHeader(Codec), ZDATA);
    // A CRC-16 trailer has two bytes and a CRC-32 trailer four, so the check cannot pass. Only the
    // absence of success is asserted, not a particular failure code.
    EXPECT_NE(ReceiveData(Codec, Buffer, BUFFER_LENGTH), FRAME_END_CRCG);
    EXPECT_EQ(BlockCheckField(), "16 Bits Cyclic Redundany Checking");
}

TEST_F(Subpackets, TheLengthLimitHoldsExactly) {
    for (bool crc32 : {false, true}) {
        Codec.RxFrameKind = crc32 ? ZBIN32 : ZBIN;
        Bytes full(BUFFER_LENGTH, 'f');
        Peer.Send(Subpacket(full, ZCRCW, crc32));
        EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), FRAME_END_CRCW);
        EXPECT_EQ(Codec.RxCount, BUFFER_LENGTH);
        // Without this, leftovers of the full subpacket would come ahead of the oversized one and
        // upset the comparison of the queue below.
        Unconsumed(100);

        Bytes over = full;
        over.push_back('z');
        // The letters need no escape, so wire offsets equal data offsets. The reader has to take
        // the 'z' to learn that the limit is passed, which is why the bytes left over begin at
        // BUFFER_LENGTH + 1.
        Bytes wire = Subpacket(over, ZCRCW, crc32);
        Peer.Send(wire);
        EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), ERROR);
        EXPECT_EQ(StatusLine(), "Long packet");
        EXPECT_EQ(Codec.RxCount, BUFFER_LENGTH);
        // The rest of the subpacket stays queued, for the next header hunt to skip.
        EXPECT_EQ(Hex(Unconsumed(500)), Hex(Bytes(wire.begin() + BUFFER_LENGTH + 1, wire.end())));
        // Otherwise the CRC-16 message would still be there to satisfy the CRC-32 pass.
        ClearStatusLine();
    }
    // An overlong subpacket is reported on the status line but does not raise the error count,
    // unlike a bad CRC.
    EXPECT_EQ(Errors, 0);
}

Bytes LetterRun(size_t n, char from) {
    Bytes out;
    // The letters wrap after 'z': from 'q', i = 9 gives 'z' and i = 10 gives (16 + 10) % 26 = 0,
    // so 'a'. `from` must be a lower-case letter.
    for (size_t i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>('a' + (from - 'a' + i) % 26));
    return out;
}

// A ZDLE lost before a frame end joins two subpackets. In CRC-16 the joined one still
// checks (the register is zero after the first); it must not be taken as good data.
TEST_F(Subpackets, TwoSubpacketsJoinedByALostZdleAreRefused) {
    for (bool crc32 : {false, true}) {
        for (size_t block : {32u, 256u, 512u}) {
            SCOPED_TRACE(std::to_string(block) + (crc32 ? " CRC-32" : " CRC-16"));
            Codec.RxFrameKind = crc32 ? ZBIN32 : ZBIN;
            // Cleared for each pass, as every refusal must count exactly once.
            Errors = 0;
            Bytes first = Subpacket(LetterRun(block, 'a'), ZCRCG, crc32);
            ASSERT_EQ(first[block], 0x18);  // letters need no escape: the ZDLE comes next
            // The frame-end code and the CRC bytes now read as data. With a block of 32 in CRC-16
            // the joined subpacket holds 32 + 1 + 2 + 100 = 135 bytes.
            first.erase(first.begin() + static_cast<std::ptrdiff_t>(block));
            Peer.Send(Concat({first, Subpacket(LetterRun(100, 'q'), ZCRCG, crc32)}));
            // A new guard for each pass, so no earlier length or refused data can influence the
            // verdict.
            JoinGuard guard;
            EXPECT_EQ(ReceiveFileData(Codec, Buffer, BUFFER_LENGTH, guard), ERROR);
            EXPECT_EQ(Errors, 1);
            Unconsumed(100);
        }
    }
    // A whole subpacket of such a length alone is good data.
    Codec.RxFrameKind = ZBIN;
    Peer.Send(Subpacket(LetterRun(512, 'c'), ZCRCG, false));
    JoinGuard guard;
    EXPECT_EQ(ReceiveFileData(Codec, Buffer, BUFFER_LENGTH, guard), FRAME_END_CRCG);
}

// Two letter subpackets as they arrive when the ZDLE before the first one's end was lost.
Bytes Joined(size_t first, size_t second) {
    Bytes wire = Subpacket(LetterRun(first, 'a'), ZCRCG, false);
    // Letters go out unescaped, so the ZDLE sits at index `first`. Escapes in `first` would make
    // this erase a wrong byte.
    wire.erase(wire.begin() + static_cast<std::ptrdiff_t>(first));
    return Concat({wire, Subpacket(LetterRun(second, 'k'), ZCRCG, false)});
}

// Good data that happens to have a join's shape: `first` letters, a ZCRCG code and the two
// CRC bytes that close them, then `more` letters, sent as one subpacket.
Bytes Lookalike(size_t first, size_t more) {
    Bytes data = LetterRun(first, 'a');
    data.push_back(ZCRCG);
    uint16_t crc = BitwiseCrc16(data);
    // High byte first, as on the wire. These two bytes bring the CRC-16 register back to zero, so
    // the CRC of the whole is that of `more` alone, just as in a real join. Lookalike(64, 40)
    // gives 64 + 3 + 40 = 107 bytes.
    data.push_back(static_cast<uint8_t>(crc >> 8));
    data.push_back(static_cast<uint8_t>(crc & 0xFF));
    Bytes rest = LetterRun(more, 'k');
    data.insert(data.end(), rest.begin(), rest.end());
    return data;
}

Bytes Plain(size_t n) {
    return Subpacket(LetterRun(n, 'a'), ZCRCG, false);
}

// Wire and Results must be equally long, since the loop indexes both by the same number.
struct JoinCase {
    const char* Name;
    std::vector<Bytes> Wire;       // one subpacket after another, one guard for the file
    std::vector<int16_t> Results;  // of each read
};

// The guard refuses what may be two subpackets read as one, and never refuses the same
// good data twice: a false alarm costs one resend.
TEST_F(Subpackets, JoinGuardRefusesJoinsAndNeverTheSameDataTwice) {
    constexpr int16_t G = FRAME_END_CRCG;
    const Bytes lookalike64 = Subpacket(Lookalike(64, 40), ZCRCG, false);
    const Bytes lookalike100 = Subpacket(Lookalike(100, 60), ZCRCG, false);
    // The expected verdict depends on where the inner frame end falls. At a frame's start 64 and
    // 4096 are suspicious; after a block of 100, so are 100 and 200, but 77 is not. A resend is
    // accepted when it repeats the refused data, and its own length then counts as the previous
    // one, hence the join at 107 after lookalike64.
    const JoinCase cases[] = {
        {"join at the start of a frame", {Joined(64, 100)}, {ERROR}},
        {"join of 8 KiB blocks' halves", {Joined(4096, 4000)}, {ERROR}},
        {"join at the previous length", {Plain(100), Joined(100, 50)}, {G, ERROR}},
        {"join after the block doubled", {Plain(100), Joined(200, 30)}, {G, ERROR}},
        {"join of an empty last subpacket", {Plain(100), Joined(100, 0)}, {G, ERROR}},
        {"false alarm at a frame's start, taken when resent",
         {lookalike64, lookalike64},
         {ERROR, G}},
        {"false alarm at the previous length, taken when resent",
         {Plain(100), lookalike100, lookalike100},
         {G, ERROR, G}},
        {"after a resend is taken, the next is judged at its length",
         {lookalike64, lookalike64, Joined(107, 20)},
         {ERROR, G, ERROR}},
        {"a real join after a false alarm is still refused",
         {lookalike64, Joined(64, 30)},
         {ERROR, ERROR}},
        {"the shape where no sender ends a block is data",
         {Plain(100), Subpacket(Lookalike(77, 60), ZCRCG, false)},
         {G, G}},
        {"8 KiB subpackets", {Plain(8192), Plain(8192)}, {G, G}},
    };
    Codec.RxFrameKind = ZBIN;
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // One guard lasts for the whole case, because it must remember the previous length and the
        // data it refused from one read to the next.
        JoinGuard guard;
        StartDataFrame(guard);
        for (size_t i = 0; i < c.Wire.size(); ++i) {
            Peer.Send(c.Wire[i]);
            // The larger limit is needed here: the join of halves comes to 4096 + 3 + 4000 = 8099
            // bytes, and the plain blocks to 8192.
            EXPECT_EQ(ReceiveFileData(Codec, Buffer, MAX_DATA_SUBPACKET, guard), c.Results[i])
                << "subpacket " << i;
            Unconsumed(100);
        }
    }
}

// The file information, ZSINIT and command subpackets can never be joins (each is the only
// one of its frame): the shape is taken as it is.
TEST_F(Subpackets, OnlyDataSubpacketsAreCheckedForJoins) {
    Codec.RxFrameKind = ZBIN;
    Peer.Send(Subpacket(Lookalike(64, 40), ZCRCW, false));
    EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), FRAME_END_CRCW);
    // The same 107 bytes that the guard refuses at a frame's start. The 3 are the inner frame-end
    // code and its two CRC bytes, kept as data because ReceiveData takes no guard.
    EXPECT_EQ(Codec.RxCount, 64 + 3 + 40);
    EXPECT_EQ(Errors, 0);
}

TEST_F(Subpackets, ASmallerLimitIsHonoured) {
    Codec.RxFrameKind = ZBIN;
    // The filler differs from every letter sent, so a store past the limit would show in
    // Buffer[4].
    std::fill(std::begin(Buffer), std::end(Buffer), 0xEE);
    Peer.Send(Subpacket(ToBytes("abcdef"), ZCRCE, false));
    // With a limit of 4, 'a' to 'd' are stored and the 'e' makes the read fail before any frame
    // end is seen.
    EXPECT_EQ(ReceiveData(Codec, Buffer, 4), ERROR);
    EXPECT_EQ(Stored(), ToBytes("abcd"));
    EXPECT_EQ(Buffer[4], 0xEE) << "nothing stored past the limit";
}

TEST_F(Subpackets, ABadEscapeIsDebrisAndEmptiesTheQueue) {
    for (int16_t kind : {ZBIN, ZBIN32}) {
        Codec.RxFrameKind = kind;
        // 0x61 after a ZDLE has no meaning: it is not a frame end (68 to 6B), not ZRUB0 or ZRUB1
        // (6C, 6D), and 61 & 60 is 60, where an escaped control byte gives 40.
        Peer.Send(Concat({ABC, {0x18, 0x61}, ToBytes("rest of the line")}));
        // Lets the whole line arrive first. Bytes that came in after the read had emptied the
        // queue would make the CharReady check fail.
        platform::DelayMs(200);
        EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), ERROR);
        EXPECT_EQ(StatusLine(), "Debris");
        EXPECT_FALSE(CharReady());
        ClearStatusLine();
    }
}

TEST_F(Subpackets, FiveCansCancelWithAMessageOnlyInTheCrc16Form) {
    Codec.RxFrameKind = ZBIN;
    Peer.Send(Concat({ABC, Bytes(5, 0x18)}));
    EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), ZCAN);
    EXPECT_EQ(StatusLine(), "Got CANned");

    // The CRC-32 form must leave the line empty, which can only be seen once the CRC-16 message is
    // gone.
    ClearStatusLine();
    Codec.RxFrameKind = ZBIN32;
    Peer.Send(Concat({ABC, Bytes(5, 0x18)}));
    EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), ZCAN);
    EXPECT_EQ(StatusLine(), "");
}

TEST_F(Subpackets, LostCarrierIsReportedOnlyInTheCrc16Form) {
    // CRC-32 goes first because it must show nothing; the message of the CRC-16 read would
    // otherwise need clearing in between.
    Codec.RxFrameKind = ZBIN32;
    Peer.Send(ABC).Pause(100).DropCarrier();
    EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), NO_CARRIER);
    EXPECT_EQ(StatusLine(), "");

    // The carrier is still down and nothing more is sent, so this second read meets the loss at
    // once.
    Codec.RxFrameKind = ZBIN;
    EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), NO_CARRIER);
    EXPECT_EQ(StatusLine(), "Lost carrier");
}

TEST_F(Subpackets, ATimeoutEndsTheReadQuietly) {
    // Counted in tenths of a second, so the read gives up after one second of silence.
    Codec.RxTimeout = 10;
    Codec.RxFrameKind = ZBIN;
    Peer.Send(ABC);
    EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), TIMEOUT);
    EXPECT_EQ(StatusLine(), "");
    EXPECT_EQ(Stored(), ABC);
}

TEST_F(Subpackets, ABadCrcRaisesTheErrorCountAndKeepsTheData) {
    for (bool crc32 : {false, true}) {
        Codec.RxFrameKind = crc32 ? ZBIN32 : ZBIN;
        Bytes wire = Subpacket(ABC, ZCRCW, crc32);
        // One flipped bit in the last check byte spoils the CRC and leaves the data intact, so the
        // stored bytes can still be compared with ABC.
        wire.back() ^= 0x01;
        Peer.Send(wire);
        EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), ERROR);
        EXPECT_EQ(Stored(), ABC);
    }
    // One for each CRC form; the count is not cleared between the passes.
    EXPECT_EQ(Errors, 2);
    EXPECT_EQ(ErrorCountField(), "2");
}

// Intended: a frame end among the CRC bytes starts the CRC bytes again and the register
// goes on, so the CRC then covers both frame-end codes; the later code is returned.
TEST_F(Subpackets, ASecondFrameEndRestartsTheCrcBytes) {
    Codec.RxFrameKind = ZBIN;
    // The 0x00 plays the first CRC byte after ZCRCG, cut short by the second frame end. It enters
    // the CRC, as do both codes, but the ZDLEs do not, and it is not stored as data.
    uint16_t crc = ReferenceCrc16(Concat({ABC, {ZCRCG, 0x00, ZCRCW}}));
    Bytes crcBytes{static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
    Peer.Send(Concat({ABC, {0x18, ZCRCG, 0x00, 0x18, ZCRCW}, crcBytes}));
    EXPECT_EQ(ReceiveData(Codec, Buffer, BUFFER_LENGTH), FRAME_END_CRCW);
    EXPECT_EQ(Stored(), ABC);
}

}  // namespace
