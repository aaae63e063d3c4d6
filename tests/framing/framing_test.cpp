/*
 * Puts a codec on top of the emulated machine, with its error, status and block check reports
 * drawn in the real status window, and lets tests read the results back from screen memory. SetUp
 * opens the window and the port before it wires the codec's callbacks, and TearDown closes both
 * before the machine goes down. Bytes the program sent are read from the peer, while bytes sent to
 * the program are drained through the serial driver. The two reference CRCs work without tables,
 * so they can check the program's table-driven ones.
 */
#include "tests/framing/framing_test.h"

#include "display/abort_key.h"
#include "display/status_window.h"
#include "display/window_stack.h"
#include "platform/machine/clock.h"
#include "platform/machine/memory.h"
#include "serial/link.h"
#include "zmodem/protocol.h"

namespace {

// The status window's inner text window starts at screen column 11, row 6.
constexpr int INNER_LEFT = 11;
constexpr int INNER_TOP = 6;

// Columns and rows count from 1, both inside the window and on the screen, hence the -1 terms.
// Inner position 1,1 is screen column 11, row 6, so its offset is (5 * SCREEN_COLUMNS + 10) * 2.
// Each cell takes two bytes, and the character at the even offset is the one read.
std::string ScreenText(int innerColumn, int innerRow, int length) {
    std::string text;
    int row = INNER_TOP + innerRow - 1;
    for (int i = 0; i < length; ++i) {
        int column = INNER_LEFT + innerColumn - 1 + i;
        uint16_t offset =
            static_cast<uint16_t>(((row - 1) * platform::SCREEN_COLUMNS + (column - 1)) * 2);
        text += static_cast<char>(platform::PeekByte(platform::COLOUR_TEXT_SEGMENT, offset));
    }
    return text;
}

std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

void FramingTest::SetUp() {
    MachineTest::SetUp();
    OpenStatusWindow(" Dorvak [ Zmodem ] 1.2\xE1  ");
    ASSERT_TRUE(OpenPort(1, 2400));
    Codec.BaudRate = 2400;
    Codec.RxTimeout = 100;
    // Errors goes up before it is shown, so the field on screen and the counter agree after each
    // report.
    Codec.CountError = [this] { ShowErrorCount(static_cast<uint16_t>(++Errors)); };
    // With coverLine the text is padded to the full width and wipes a longer earlier message;
    // without it the tail of the old message stays on screen.
    Codec.Status = [](const std::string& text, bool coverLine) {
        ShowStatus(coverLine ? Padded(text, MAX_STATUS_LENGTH) : text);
    };
    Codec.BlockCheck = ShowBlockCheck;
    Codec.Stop.Take = TakeAbortKey;
    Codec.Stop.Waiting = AbortKeyWaiting;
}

void FramingTest::TearDown() {
    ClosePort();
    CloseStatusWindow();
    // The status window leaves its two entries on the window stack, as in a run.
    ResetWindowStack();
    MachineTest::TearDown();
}

// The result is everything received since the test began, not just in this interval. Tests that
// send more than once note the size beforehand and cut that much off the front.
Bytes FramingTest::SentAfter(int64_t ms) {
    platform::DelayMs(static_cast<uint32_t>(ms));
    return Peer.Received();
}

// Reading takes the bytes out of the driver's queue, so a second call gives just what arrived
// since. With ms at 0 the clock is not advanced first.
Bytes FramingTest::Unconsumed(int64_t ms) {
    if (ms > 0) platform::DelayMs(static_cast<uint32_t>(ms));
    Bytes bytes;
    while (CharReady())
        bytes.push_back(ReceiveByte());
    return bytes;
}

std::string FramingTest::StatusLine() {
    return TrimRight(ScreenText(1, STATUS_ROW, MAX_STATUS_LENGTH));
}

std::string FramingTest::ErrorCountField() {
    return TrimRight(ScreenText(FIELD_COLUMN, 8, 14));
}

std::string FramingTest::BlockCheckField() {
    return TrimRight(ScreenText(FIELD_COLUMN, 4, 34));
}

void FramingTest::ClearStatusLine() {
    ShowStatus(std::string(MAX_STATUS_LENGTH, ' '));
}

// Each byte is xored into the top of the register before its eight shifts, so the result is
// complete after the last byte.
uint16_t ReferenceCrc16(const Bytes& data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

uint32_t ReferenceCrc32(const Bytes& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
