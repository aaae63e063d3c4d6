/*
 * Shared fixture for tests that run whole transfer sessions. SetUp wraps the program's reporting
 * callbacks so that each report checked by tests is recorded and still reaches the window or log.
 * A test then judges a run from two sides: the characters left in emulated screen memory, and the
 * bytes the peer received, decoded to one text line per frame. The free functions at the end build
 * the other side's frames, file contents and time stamps.
 */
#include "tests/sessions/session_test.h"

#include <sys/stat.h>

#include <cstdio>

#include "display/status_window.h"
#include "display/window_stack.h"
#include "platform/machine/clock.h"
#include "platform/machine/memory.h"
#include "serial/link.h"
#include "shell/session_view.h"
#include "shell/transfer_log.h"
#include "zmodem/protocol.h"

namespace {

// Inner column c of the status window is screen column 10 + c, inner row r screen row 5 + r.
constexpr int INNER_COLUMN_OFFSET = 10;
constexpr int INNER_ROW_OFFSET = 5;
constexpr int ERROR_COUNT_ROW = 8;

std::string InnerText(int column, int row, int length) {
    std::string text;
    int screenRow = INNER_ROW_OFFSET + row;
    for (int i = 0; i < length; ++i) {
        int screenColumn = INNER_COLUMN_OFFSET + column + i;
        // Screen positions count from 1 and a cell takes two bytes, the character first. With 80
        // columns, inner column 1, row 1 is screen column 11, row 6: (5 * 80 + 10) * 2 = 820.
        auto offset = static_cast<uint16_t>(
            ((screenRow - 1) * platform::SCREEN_COLUMNS + (screenColumn - 1)) * 2);
        text += static_cast<char>(platform::PeekByte(platform::COLOUR_TEXT_SEGMENT, offset));
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

const char* TypeName(int type) {
    static const char* names[] = {"ZRQINIT", "ZRINIT", "ZSINIT",   "ZACK",    "ZFILE",
                                  "ZSKIP",   "ZNAK",   "ZABORT",   "ZFIN",    "ZRPOS",
                                  "ZDATA",   "ZEOF",   "ZFERR",    "ZCRC",    "ZCHALLENGE",
                                  "ZCOMPL",  "ZCAN",   "ZFREECNT", "ZCOMMAND"};
    // A type outside the table still gives a printable line instead of a read past its end.
    return type >= 0 && type <= 18 ? names[type] : "?";
}

const char* EndName(int end) {
    static const char* names[] = {"ZCRCE", "ZCRCG", "ZCRCQ", "ZCRCW"};
    return end >= 0x68 && end <= 0x6B ? names[end - 0x68] : "?";
}

std::string HeaderLine(const DecodedFrame& f) {
    const char* kind = f.What == DecodedFrame::Kind::HexHeader     ? "hex"
                       : f.What == DecodedFrame::Kind::BinHeader16 ? "bin16"
                                                                   : "bin32";
    char line[80];
    // Types 8 to 11, ZFIN to ZEOF, print one decimal position, so a ZFIN at zero reads "@0". Every
    // other type, ZACK included, prints its four header bytes in hex, and expected strings must
    // follow that split.
    bool positional = f.Type == 9 || f.Type == 10 || f.Type == 11 || f.Type == 8;
    if (positional) {
        std::snprintf(line, sizeof line, "%s %s @%d", kind, TypeName(f.Type), f.Position);
    } else {
        std::snprintf(line, sizeof line, "%s %s %x %x %x %x", kind, TypeName(f.Type), f.Header[0],
                      f.Header[1], f.Header[2], f.Header[3]);
    }
    return std::string(line) + (f.CrcGood ? "" : " BAD");
}

std::string FrameLine(const DecodedFrame& f) {
    switch (f.What) {
        case DecodedFrame::Kind::Data:
            return "data " + std::to_string(f.Data.size()) + " " + EndName(f.FrameEnd) +
                   (f.CrcGood ? "" : " BAD");
        case DecodedFrame::Kind::Garbage:
            return "raw " + Hex(f.Data);
        default:
            return HeaderLine(f);
    }
}

}  // namespace

void SessionTest::SetUp() {
    MachineTest::SetUp();
    ResetTransferLog();
    Hooks = WindowAndLogHooks();
    TransferEvents& e = Hooks.Events;
    // The capture copies the old callback before the assignment replaces it, so the wrapper calls
    // the original and not itself.
    e.Errors = [this, show = e.Errors](uint16_t count) {
        ErrorsShown = count;
        show(count);
    };
    e.FileEnded = [this, log = e.FileEnded](const FileResult& result) {
        LastResult = result;
        log(result);
    };
    e.Status = [this, show = e.Status](const std::string& text, bool coverLine) {
        Said.push_back(text);
        show(text, coverLine);
    };
    // Every session opens a window, and the stack keeps its saved areas until the program
    // ends: each test starts with an empty one.
    ResetStatusWindow();
    ResetWindowStack();
}

void SessionTest::TearDown() {
    // Set only by OpenLine. SendSession and ReceiveSession close their own window, so there is
    // nothing to close here after them.
    if (LineOpen) {
        ClosePort();
        CloseStatusWindow();
    }
    MachineTest::TearDown();
}

void SessionTest::OpenLine(int32_t baud) {
    OpenStatusWindow(" Dorvak [ Zmodem ] 1.2\xE1  ");
    // On failure this leaves OpenLine only: the calling test goes on, with LineOpen false and Rx
    // still null.
    ASSERT_TRUE(OpenPort(1, baud));
    LineOpen = true;
    Rx = std::make_unique<ReceiverSession>(Hooks, baud);
}

bool SessionTest::SendSession(const std::string& path, bool finishWithZfin, uint16_t port,
                              int32_t baud) {
    OpenStatusWindow(SESSION_WINDOW_TITLE);
    // The leading :: reaches the free function, which this member hides. The return value is
    // Offered alone; whether the file arrived is read through FileDelivered.
    Sent = ::SendSession({path}, finishWithZfin, port, baud, Hooks);
    CloseStatusWindow();
    return Sent.Offered;
}

bool SessionTest::ReceiveSession(const std::string& path, uint16_t port, int32_t baud) {
    OpenStatusWindow(SESSION_WINDOW_TITLE);
    bool finished = ::ReceiveSession(path, port, baud, Hooks);
    CloseStatusWindow();
    return finished;
}

void SessionTest::Settle() {
    platform::DelayMs(1000);
}

std::vector<std::string> SessionTest::Outline() const {
    std::vector<std::string> lines;
    for (const auto& f : DecodeFrames(Peer.Received()))
        lines.push_back(FrameLine(f));
    return lines;
}

std::vector<std::string> SessionTest::FramesOnly() const {
    std::vector<std::string> lines;
    for (const auto& f : DecodeFrames(Peer.Received())) {
        if (f.What != DecodedFrame::Kind::Garbage) lines.push_back(FrameLine(f));
    }
    return lines;
}

int SessionTest::CancelRuns() const {
    // Two cancels in a row may merge into one run when the backspaces between them were
    // still queued: count the CAN bytes of long runs instead.
    int cans = 0, length = 0;
    Bytes sent = Peer.Received();
    // A closing non-CAN byte ends the last run, which would otherwise go uncounted when the output
    // stops on a cancel.
    sent.push_back(0);
    for (uint8_t b : sent) {
        if (b == 0x18) {
            length++;
            continue;
        }
        // Shorter runs are ignored, since a lone 0x18 is also the escape byte ZDLE. Runs of 8 and
        // 16 add up to 24, which counts as 3 cancels.
        if (length >= 8) cans += length;
        length = 0;
    }
    return cans / 8;
}

std::string SessionTest::StatusLine() {
    return InnerText(1, STATUS_ROW, MAX_STATUS_LENGTH);
}

std::string SessionTest::ErrorCountField() {
    return InnerText(FIELD_COLUMN, ERROR_COUNT_ROW, 14);
}

std::string SessionTest::InnerLine(int row) {
    return InnerText(1, row, 59);
}

void SessionTest::NoteStatus() {
    Peer.Call([this] { Seen.push_back(StatusLine()); });
}

void SessionTest::AfterZcrcw() {
    // Waiting for the XON instead of counting bytes works for either CRC size, and for CRC bytes
    // lengthened by escaping.
    Peer.WaitFor({0x18, 0x6B}).WaitFor({0x11});
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes DataFrame(const Bytes& data, int32_t position, size_t block, uint8_t lastEnd, bool crc32) {
    // The position goes into the header only. The data is sent from its own first byte, so a
    // resumed transfer must pass just the remaining bytes.
    Bytes out = BinHeaderPos(10, position, crc32);
    size_t at = 0;
    // Runs at least once, so empty data still gives one empty subpacket ended lastEnd. 2500 bytes
    // in blocks of 1024 give 1024, 1024 and 452. A block of 0 with data present would never end.
    do {
        size_t n = std::min(block, data.size() - at);
        Bytes piece(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        at += n;
        Bytes sub = Subpacket(piece, at >= data.size() ? lastEnd : 0x69, crc32);
        out.insert(out.end(), sub.begin(), sub.end());
    } while (at < data.size());
    return out;
}

Bytes FileOffer(const Bytes& info, uint8_t option, bool crc32) {
    // The option travels in the last of the four header bytes.
    uint8_t flags[4] = {0, 0, 0, option};
    return Cat({BinHeader(4, flags, crc32), Subpacket(info, 0x6B, crc32), {0x11}});
}

Bytes Letters(size_t n, char first) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(first + i % 26);
    return out;
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime decide whether daylight saving applies on that date; a fixed 0 would put summer
    // times an hour off.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

time_t ModificationTime(const std::string& path) {
    struct stat st {};
    // A file that cannot be examined gives -1 rather than failing the test here.
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}
