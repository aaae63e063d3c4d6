// Headers on the wire in their three forms, read back through the header hunt, and the
// hunt's handling of noise, cancel runs and the Escape key.
#include "zmodem/headers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/console/console.h"
#include "platform/machine/clock.h"
#include "serial/link.h"
#include "tests/framing/framing_test.h"
#include "zmodem/link_coding.h"
#include "zmodem/protocol.h"

namespace {

using Headers = FramingTest;

// Wraps the digits in ZPAD ZPAD ZDLE 'B' and CR LF. The XON is left to the caller, because not
// every header type ends with one.
Bytes HexText(const std::string& text) {
    return Concat({{0x2A, 0x2A, 0x18, 0x42}, ToBytes(text), {0x0D, 0x0A}});
}

TEST_F(Headers, HexHeadersOnTheWire) {
    const uint8_t zeros[4] = {0, 0, 0, 0};
    SendHexHeader(ZRQINIT, zeros);
    // The 14 digits are seven bytes: the type, four data bytes and a two-byte CRC. The CRC-16 of
    // five zeros is 0, so all the digits are 0.
    EXPECT_EQ(Hex(SentAfter()), Hex(Concat({HexText("00000000000000"), {0x11}})));

    const uint8_t rinit[4] = {0x00, 0x00, 0x00, 0x27};
    // SentAfter returns the earlier header too, so its length is noted here and skipped in the
    // comparison.
    size_t before = Peer.Received().size();
    SendHexHeader(ZRINIT, rinit);
    Bytes sent = SentAfter();
    EXPECT_EQ(Hex(Bytes(sent.begin() + before, sent.end())),
              Hex(Concat({HexText("0100000027fed4"), {0x11}})));
}

TEST_F(Headers, HexHeadersEndWithXonExceptZackAndZfin) {
    const uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
    for (uint8_t type = ZRQINIT; type <= ZSTDERR; ++type) {
        size_t before = Peer.Received().size();
        SendHexHeader(type, data);
        Bytes sent = SentAfter(200);
        Bytes header(sent.begin() + before, sent.end());
        Bytes expected = HexHeader(type, 0x12, 0x34, 0x56, 0x78);
        // Four lead-in bytes, 14 digits and CR LF make 20. Cutting there removes any ending the
        // helper adds, so the XON is decided by the next line alone.
        expected.resize(20);
        if (type != ZACK && type != ZFIN) expected.push_back(0x11);
        EXPECT_EQ(Hex(header), Hex(expected)) << "type " << int(type);
    }
}

TEST_F(Headers, BinaryHeaderEscapesDataAndComputesTheCrcOverPlainBytes) {
    // 0x11 is in the escape set and goes out as 0x18 0x51, that is 0x11 ^ 0x40. The CRC still
    // counts it as the single byte 0x11, and it follows high byte first.
    const uint8_t data[4] = {0x11, 0x00, 0x00, 0x00};
    int64_t start = platform::Now();
    SendBinaryHeader(Codec, ZDATA, data);
    EXPECT_LT(platform::Now() - start, 500) << "no pause after ZDATA";
    // CRC-16 of 0a 11 00 00 00 is 0x2bbd.
    EXPECT_EQ(Hex(SentAfter()), Hex({0x2A, 0x18, 0x41, 0x0A, 0x18, 0x51, 0, 0, 0, 0x2B, 0xBD}));
}

TEST_F(Headers, BinaryHeader32WhenUseCrc32AndAPauseAfterAllButZdata) {
    Codec.UseCrc32 = true;
    const uint8_t data[4] = {0x00, 0x00, 0x00, ZCRESUM};
    int64_t start = platform::Now();
    SendBinaryHeader(Codec, ZFILE, data);
    EXPECT_GE(platform::Now() - start, 500);
    // CRC-32 of 04 00 00 00 03 is 0xaaab0067, sent least significant byte first.
    EXPECT_EQ(Hex(SentAfter()),
              Hex({0x2A, 0x18, 0x43, 0x04, 0, 0, 0, 0x03, 0x67, 0x00, 0xAB, 0xAA}));

    // The pause depends on the header type and not on the kind of check, so it must also show up
    // with CRC-16.
    Codec.UseCrc32 = false;
    start = platform::Now();
    SendBinaryHeader(Codec, ZEOF, data);
    EXPECT_GE(platform::Now() - start, 500);
}

// The pause after a header that is answered at once ends with the answer; after ZFILE
// (whose information follows, no answer) it runs its full length whatever comes in.
TEST_F(Headers, PausesAfterZeofAndZfinEndWhenTheAnswerStarts) {
    const uint8_t position[4] = {};
    struct Row {
        uint8_t Type;
        int64_t LeastMs, MostMs;
    };
    for (const Row& row : {Row{ZEOF, 120, 140}, Row{ZFIN, 120, 140}, Row{ZFILE, 500, 520}}) {
        SCOPED_TRACE(static_cast<int>(row.Type));
        // The answer is scheduled before the clock is read, so it lands about 120 ms into the
        // pause. ZEOF and ZFIN must return within 20 ms of that, while ZFILE must ignore it and
        // use its 500 ms.
        Peer.Pause(120).Send(Bytes{0x2A});
        int64_t start = platform::Now();
        SendBinaryHeader(Codec, row.Type, position);
        int64_t took = platform::Now() - start;
        EXPECT_GE(took, row.LeastMs);
        EXPECT_LE(took, row.MostMs);
        // This read also empties the queue; a byte left over would end the next row's pause at
        // once.
        EXPECT_EQ(Unconsumed(), Bytes{0x2A});  // the answer is left for the reader
    }
    // With no answer the whole pause goes by.
    int64_t start = platform::Now();
    SendBinaryHeader(Codec, ZEOF, position);
    EXPECT_GE(platform::Now() - start, 500);
}

TEST_F(Headers, BinaryHeadersMatchAnIndependentEncoder) {
    // Chosen for their bytes in sending order: 0x18111310 goes out as 10 13 11 18, all four
    // escaped, and 0x40FF0D7F as 7F 0D FF 40, where the CR follows no at sign and stays plain.
    const int32_t positions[] = {0, 300, 0x18111310, 0x7F931091, -1, 0x40FF0D7F};
    for (bool crc32 : {false, true}) {
        for (int32_t position : positions) {
            Codec.UseCrc32 = crc32;
            // Whether a CR is escaped depends on the byte before it, and the codec remembers that
            // across headers. BinHeaderPos is told nothing of earlier output, so the memory is
            // cleared before each comparison.
            Codec.LastSentByte = 0;
            StoreHeaderPosition(Codec, position);
            size_t before = Peer.Received().size();
            SendBinaryHeader(Codec, ZDATA, Codec.TxHeader);
            Bytes sent = SentAfter(200);
            EXPECT_EQ(Hex(Bytes(sent.begin() + before, sent.end())),
                      Hex(BinHeaderPos(ZDATA, position, crc32)))
                << position << (crc32 ? " crc-32" : " crc-16");
        }
    }
}

TEST_F(Headers, BinaryHeaderEscapesCrAfterAnAtSign) {
    const uint8_t data[4] = {0x40, 0x0D, 0x00, 0x00};
    SendBinaryHeader(Codec, ZDATA, data);
    // The CRC is taken over the plain 0x0D and not over its escaped form 0x18 0x4D. Other data
    // could give a CRC byte that itself needs escaping, and the expected bytes below would have to
    // allow for it.
    uint16_t crc = ReferenceCrc16({ZDATA, 0x40, 0x0D, 0x00, 0x00});
    EXPECT_EQ(Hex(SentAfter()),
              Hex({0x2A, 0x18, 0x41, 0x0A, 0x40, 0x18, 0x4D, 0x00, 0x00,
                   static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)}));
}

enum class Form { Hex, Bin16, Bin32 };

TEST_F(Headers, WhatIsSentIsReadBack) {
    // The last position goes out as 40 0D 40 0D, two at signs each followed by a CR, so the reader
    // has to undo that escape twice in one header.
    const int32_t positions[] = {0, 300, 0x27000000, 0x18111310, 0x13911011, -1, 0x0D400D40};
    for (Form form : {Form::Hex, Form::Bin16, Form::Bin32}) {
        for (uint8_t type : {ZRINIT, ZDATA, ZRPOS}) {
            for (int32_t position : positions) {
                StoreHeaderPosition(Codec, position);
                size_t before = Peer.Received().size();
                Codec.UseCrc32 = form == Form::Bin32;
                if (form == Form::Hex) {
                    SendHexHeader(type, Codec.TxHeader);
                } else {
                    SendBinaryHeader(Codec, type, Codec.TxHeader);
                }
                Bytes sent = SentAfter(200);
                // The peer plays the program's own bytes back to it. Just the newest header is
                // returned, since SentAfter also holds those of earlier rounds.
                Peer.Send(Bytes(sent.begin() + before, sent.end()));
                // The previous round may have left the very bytes expected now, so the buffer is
                // spoiled first to prove that ReceiveHeader filled it.
                std::memset(Codec.RxHeader, 0xEE, 4);
                EXPECT_EQ(ReceiveHeader(Codec), type) << position;
                EXPECT_EQ(Codec.RxPosition, position);
                EXPECT_EQ(HeaderPosition(Codec.RxHeader), position);
                EXPECT_EQ(Codec.RxFrameKind, form == Form::Hex     ? ZHEX
                                             : form == Form::Bin16 ? ZBIN
                                                                   : ZBIN32);
                EXPECT_EQ(Codec.UseCrc32, form == Form::Bin32)
                    << "reading a header leaves the check of what we send alone";
            }
        }
    }
    EXPECT_EQ(Errors, 0);
}

TEST_F(Headers, HexZrinitIsReadAndTheCrLfTaken) {
    // The Z marks where reading must stop: if it alone is left, the CR LF was taken and nothing
    // beyond it.
    Peer.Send(Concat({HexText("0100000027fed4"), ToBytes("Z")}));
    EXPECT_EQ(ReceiveHeader(Codec), ZRINIT);
    EXPECT_EQ(Hex(Bytes(Codec.RxHeader, Codec.RxHeader + 4)), "00 00 00 27");
    // The first data byte is the lowest, so 00 00 00 27 reads as 0x27000000.
    EXPECT_EQ(Codec.RxPosition, 0x27000000);
    EXPECT_EQ(Codec.RxFrameKind, ZHEX);
    EXPECT_EQ(Codec.RxType, ZRINIT);
    EXPECT_EQ(Unconsumed(100), ToBytes("Z"));
}

TEST_F(Headers, HexHeaderWithABadCrcDigitIsAnErrorAndLeavesItsLineEnd) {
    // The right CRC is fed4, so just the last digit is wrong. The check fails before the line end
    // is read, which is why CR LF is still queued.
    Peer.Send(HexText("0100000027fed5"));
    EXPECT_EQ(ReceiveHeader(Codec), ERROR);
    EXPECT_EQ(Errors, 1);
    EXPECT_EQ(ErrorCountField(), "1");
    EXPECT_EQ(Unconsumed(100), (Bytes{0x0D, 0x0A}));
}

TEST_F(Headers, HexHeaderInUpperCaseIsAnErrorButNotACrcError) {
    // The capital F is refused as a digit, so the read ends before there is a CRC to compare, and
    // the error count stays at 0.
    Peer.Send(HexText("0100000027FED4"));
    EXPECT_EQ(ReceiveHeader(Codec), ERROR);
    EXPECT_EQ(Errors, 0);
}

TEST_F(Headers, BinaryHeaderWithABadCrcIsAnErrorWithItsDataKept) {
    Bytes header = BinHeaderPos(ZRPOS, 0x01020304, false);
    // The last byte belongs to the CRC, so the type and data arrive intact and the position can
    // still be worked out from them.
    header.back() ^= 0x01;
    Peer.Send(header);
    EXPECT_EQ(ReceiveHeader(Codec), ERROR);
    EXPECT_EQ(Errors, 1);
    EXPECT_EQ(Codec.RxPosition, 0x01020304) << "recomputed after the error";

    Bytes header32 = BinHeaderPos(ZRPOS, 0x05060708, true);
    // Here the last byte is the top byte of the CRC-32. The new position differs from the one
    // above, so a value left over from the first header would be noticed.
    header32.back() ^= 0x01;
    Peer.Send(header32);
    EXPECT_EQ(ReceiveHeader(Codec), ERROR);
    EXPECT_EQ(Errors, 2);
    EXPECT_EQ(Codec.RxPosition, 0x05060708);
}

TEST_F(Headers, HeaderCutShortStillRecomputesThePositionFromWhatWasRead) {
    // Leaves 11 22 33 44 in RxHeader for the short header to overwrite in part.
    Peer.Send(BinHeaderPos(ZRPOS, 0x44332211, false));
    ASSERT_EQ(ReceiveHeader(Codec), ZRPOS);
    // A new header whose first two data bytes arrive, then nothing.
    Peer.Send(Bytes{0x2A, 0x18, 0x41, ZDATA, 0xAA, 0xBB});
    // Timeouts are in tenths of a second, so this is one second of silence in place of the ten set
    // up for the fixture.
    Codec.RxTimeout = 10;
    EXPECT_EQ(ReceiveHeader(Codec), TIMEOUT);
    // AA BB replaced the first two bytes and 33 44 stayed from the header before, which read
    // lowest byte first gives 0x4433BBAA.
    EXPECT_EQ(Codec.RxPosition, 0x4433BBAA);
}

TEST_F(Headers, BinaryHeaderCutByAFrameEndOrCanRunReturnsThatCode) {
    // The three inputs break off inside the data: ZDLE with ZCRCW after one byte, then a run of
    // five CANs in a CRC-32 header, then an escape that means nothing. None of them reaches the
    // CRC, so no error is counted.
    Peer.Send(Bytes{0x2A, 0x18, 0x41, ZDATA, 0x00, 0x18, 0x6B});
    EXPECT_EQ(ReceiveHeader(Codec), FRAME_END_CRCW);
    Peer.Send(Bytes{0x2A, 0x18, 0x43, ZDATA, 0x18, 0x18, 0x18, 0x18, 0x18});
    EXPECT_EQ(ReceiveHeader(Codec), CANCEL_SEEN);
    Peer.Send(Bytes{0x2A, 0x18, 0x41, ZDATA, 0x18, 0x61});
    EXPECT_EQ(ReceiveHeader(Codec), ERROR);
    EXPECT_EQ(Errors, 0);
}

struct HuntCase {
    const char* Name;
    Bytes Input;
    int16_t Result;
    Bytes After = {};  // sent after a pause longer than the one tenth the hunt waits
};

// Drops the two leading ZPADs, so a test can put something else in their place before the ZDLE.
Bytes WithoutPads(const Bytes& header) {
    return Bytes(header.begin() + 2, header.end());
}

TEST_F(Headers, HuntThroughCanRuns) {
    // Six CANs in a row cancel, but a CAN straight after a ZPAD is taken as ZDLE and does not
    // count. So 4 CANs, a ZPAD and 5 more leave a run of just four and time out. In the last case
    // 'q' stands in for the ZPAD, and the header is accepted from its ZDLE on.
    const HuntCase cases[] = {
        {"six CANs cancel", Bytes(6, 0x18), ZCAN},
        {"five CANs then silence do not", Bytes(5, 0x18), TIMEOUT},
        {"ZPAD and seven 0x18: the first is ZDLE", Concat({{0x2A}, Bytes(7, 0x18)}), ZCAN},
        {"ZPAD and six 0x18 do not", Concat({{0x2A}, Bytes(6, 0x18)}), TIMEOUT},
        {"CAN then ZCRCW", {0x18, 0x6B}, ERROR},
        {"a stray byte restarts the count", Bytes(5, 0x18), TIMEOUT,
         Concat({{'x'}, Bytes(5, 0x18)})},
        {"so does a ZPAD", Concat({Bytes(4, 0x18), {0x2A}, Bytes(5, 0x18)}), TIMEOUT},
        {"so does the byte after a CAN", Concat({Bytes(5, 0x18), {'x'}, Bytes(5, 0x18)}), TIMEOUT},
        {"a pause does not end the run", Bytes(5, 0x18), ZCAN, {0x18}},
        {"the byte after a CAN counts as a ZPAD",
         Concat({{0x18, 'q'}, WithoutPads(HexHeader(ZRPOS, 7))}), ZRPOS},
    };
    // One second must outlast the 300 ms gap before After is sent, or the hunt would time out
    // before the sixth CAN came.
    Codec.RxTimeout = 10;
    for (const HuntCase& c : cases) {
        Peer.Send(c.Input);
        if (!c.After.empty()) Peer.Pause(300).Send(c.After);
        EXPECT_EQ(ReceiveHeader(Codec), c.Result) << c.Name;
        // Drains what the case left unread, so that leftover CANs or digits cannot join the next
        // case's input.
        Unconsumed(1000);
    }
    EXPECT_EQ(Errors, 0);
}

TEST_F(Headers, StrayBytesBeforeAHeaderAreSkippedSilently) {
    // The extra ZPAD makes three in a row before the ZDLE, and the hunt must accept more than the
    // usual two.
    Peer.Send(Concat({ToBytes("noise\r\n"), {0x2A}, HexHeader(ZFIN)}));
    EXPECT_EQ(ReceiveHeader(Codec), ZFIN);
    EXPECT_EQ(Errors, 0);
    EXPECT_EQ(StatusLine(), "");
}

TEST_F(Headers, TwiceTheLineSpeedInStrayBytesIsTolerated) {
    // The codec is set to 2400, so 4800 stray bytes is exactly twice the speed and the last count
    // still allowed.
    Peer.Send(Concat({Bytes(4800, 'x'), HexHeader(ZRPOS, 1, 2, 3, 4)}));
    EXPECT_EQ(ReceiveHeader(Codec), ZRPOS);
    EXPECT_EQ(Codec.RxPosition, 0x04030201);
    EXPECT_EQ(Errors, 0);
}

TEST_F(Headers, OneMoreStrayByteIsHeaderFubar) {
    // The 4801st stray byte ends the hunt with an error, before any byte of the header has been
    // read.
    Peer.Send(Concat({Bytes(4801, 'x'), HexHeader(ZRPOS)}));
    EXPECT_EQ(ReceiveHeader(Codec), ERROR);
    EXPECT_EQ(Errors, 1);
    EXPECT_EQ(ErrorCountField(), "1");
    EXPECT_EQ(StatusLine(), "Header is FUBAR");
    // The header after the noise is still there for the next call.
    EXPECT_EQ(ReceiveHeader(Codec), ZRPOS);
}

TEST_F(Headers, LostCarrierEndsTheHunt) {
    // The codec waits up to ten seconds here, so the loss of carrier has to be noticed during the
    // wait and reported as such, not as a timeout.
    Peer.Send(ToBytes("xx")).Pause(100).DropCarrier();
    EXPECT_EQ(ReceiveHeader(Codec), NO_CARRIER);
}

TEST_F(Headers, EscapeOnASilentLineIsSeenByTheNextCall) {
    Codec.RxTimeout = 20;
    // The key comes 500 ms into a two-second wait. The first call still runs to its timeout and
    // leaves the key queued; the second finds it, shows the message and sends the cancel sequence.
    Peer.Pause(500).PressKey(27);
    EXPECT_EQ(ReceiveHeader(Codec), TIMEOUT);
    EXPECT_TRUE(platform::KeyWaiting());

    EXPECT_EQ(ReceiveHeader(Codec), ZCAN);
    EXPECT_EQ(StatusLine(), "Cancelled from keyboard");
    // Eight CANs followed by ten backspaces, the sequence that SendCancel puts on the line.
    Bytes cancel(8, 0x18);
    cancel.insert(cancel.end(), 10, 0x08);
    EXPECT_EQ(Hex(SentAfter()), Hex(cancel));
}

TEST_F(Headers, EscapeIsNotLookedAtInsideAHeader) {
    Bytes header = HexHeader(ZRPOS, 9, 0, 0, 0);
    // The first eight bytes are the lead-in and four digits, so Escape is pressed while the hunt
    // is over and the header is half read. It must stay queued for a later call.
    Peer.Pause(50).Send(Bytes(header.begin(), header.begin() + 8)).PressKey(27);
    Peer.Pause(300).Send(Bytes(header.begin() + 8, header.end()));
    EXPECT_EQ(ReceiveHeader(Codec), ZRPOS);
    EXPECT_TRUE(platform::KeyWaiting());
}

TEST_F(Headers, OtherKeysAreDropped) {
    Peer.PressKey('a').Pause(200).Send(HexHeader(ZACK));
    // Lets the scripted key press happen before the hunt starts; otherwise the test would not show
    // that a key already waiting is dropped.
    platform::DelayMs(1);
    ASSERT_TRUE(platform::KeyWaiting());
    EXPECT_EQ(ReceiveHeader(Codec), ZACK);
    EXPECT_FALSE(platform::KeyWaiting());
    // Nothing may go out, since a cancel sequence here would mean the key had been taken for
    // Escape.
    EXPECT_TRUE(SentAfter(100).empty());
}

}  // namespace
