#include "display/status_window.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "display/window_stack.h"
#include "platform/console/console.h"
#include "platform/console/console_cp437.h"
#include "platform/machine/heap.h"
#include "platform/machine/memory.h"

StatusWindowState StatusWindow;

namespace {

constexpr int BLACK = 0, BLUE = 1, YELLOW = 14, WHITE = 15;
constexpr uint8_t BIOS_MONO_MODE = 7;
constexpr int NUMBER_WIDTH = 14;
// From the field column to the cell before the frame's inner edge: the widest value, the
// block check text, takes 34; writing the last cell of a row would wrap the cursor.
constexpr size_t FIELD_WIDTH = STATUS_LAYOUT.Right - STATUS_LAYOUT.Left - 1 - FIELD_COLUMN;
static_assert(FIELD_WIDTH == 41);
constexpr int BLOCK_SIZE = 128;
constexpr int HINT_ROW = 10;
constexpr int MIN_FRAME_CODE = -3;
constexpr int MAX_FRAME_CODE = 20;
constexpr uint8_t SHADOW_STYLE = 3;  // any style but single and double: no frame

// The shadow lies one column left of the box and one row below it.
constexpr uint8_t SHADOW_LEFT = 6, SHADOW_TOP = 4, SHADOW_RIGHT = 69, SHADOW_BOTTOM = 19;
constexpr uint8_t BOX_LEFT = 7, BOX_TOP = 3, BOX_RIGHT = 70, BOX_BOTTOM = 18;

constexpr const char* LABELS[] = {
    " File name .....:", " File size .....:", " Blocks in File.:",
    " Block check....:", " Transfer time..:", " Current Byte...:",
    " Current Block..:", " Error count....:", " Last Frame.....:",
};
// 24 blanks, then the hint: 51 characters, centred in the status area.
constexpr const char* HINT = "                        << Press Escape to Abort >>";

// Indexed by code + 3. Each text is padded to cover the longest of its group.
constexpr const char* FRAME_NAMES[] = {
    "ZModem No Carrier",   "ZModem Timeout   ",   "ZModem Error     ",   "ZModem RqInit      ",
    "ZModem RInit       ", "ZModem SInit       ", "ZModem Ack         ", "ZModem File        ",
    "ZModem Skip File   ", "ZModem Nak         ", "ZModem Abort       ", "ZModem Fin         ",
    "ZModem Rpos        ", "ZModem Data        ", "ZModem End Off File", "ZModem Ferror      ",
    "ZModem CRC         ", "ZModem Challenge   ", "ZModem Completed   ", "ZModem Cancel      ",
    "ZModem FreeCnt     ", "ZModem Command     ", "ZModem StdError    ", "ZModem Stream      ",
};

enum FieldRow {
    NAME_ROW = 1,
    SIZE_ROW,
    BLOCKS_ROW,
    CHECK_ROW,
    TIME_ROW,
    BYTE_ROW,
    BLOCK_ROW,
    ERRORS_ROW,
    FRAME_ROW
};

void SetColours(int foreground, int background) {
    platform::SetTextColor(foreground);
    platform::SetTextBackground(background);
}

// Every field is written padded with blanks to its width, so that a shorter value does not
// keep the tail of a longer one ("7000128" for 70001 after 3000128), then the cursor waits
// at the start of the status line. One write, so a terminal never shows the field blank.
// Values are written as cells: a control character in a received name shows as its glyph
// instead of moving the cursor out of the field.
void WriteField(int row, const std::string& text) {
    platform::MoveCursor(FIELD_COLUMN, row);
    std::string cells = text.substr(0, FIELD_WIDTH);
    cells.resize(FIELD_WIDTH, ' ');
    platform::WriteCells(cells);
    platform::MoveCursor(1, STATUS_ROW);
}

int32_t BlockCount(int32_t value) {
    return value / BLOCK_SIZE + (value % BLOCK_SIZE != 0 ? 1 : 0);
}

std::string StripLeadingBlanks(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

uint8_t* ScreenRow(int row) {
    uint16_t columns =
        platform::PeekWord(platform::BIOS_DATA_SEGMENT, platform::BDA_SCREEN_COLUMNS);
    return platform::Far(StatusWindow.ScreenSegment,
                         static_cast<uint16_t>(StatusWindow.AreaOffset + row * columns * 2));
}

void SaveConsoleState() {
    StatusWindow.SavedCursorX = static_cast<uint8_t>(platform::CursorColumn());
    StatusWindow.SavedCursorY = static_cast<uint8_t>(platform::CursorRow());
    StatusWindow.SavedAttribute = platform::TextAttribute();
    StatusWindow.SavedWindowMin =
        static_cast<uint16_t>(platform::WindowLeft() | (platform::WindowTop() << 8));
    StatusWindow.SavedWindowMax =
        static_cast<uint16_t>(platform::WindowRight() | (platform::WindowBottom() << 8));
}

void SaveStatusArea() {
    const StatusWindowLayout& layout = STATUS_LAYOUT;
    StatusWindow.AreaWidth = layout.Right - layout.Left + 1;
    StatusWindow.AreaHeight = layout.Bottom - layout.Top + 1;
    bool mono =
        platform::PeekByte(platform::BIOS_DATA_SEGMENT, platform::BDA_VIDEO_MODE) == BIOS_MONO_MODE;
    StatusWindow.ScreenSegment = mono ? platform::MONO_TEXT_SEGMENT : platform::COLOUR_TEXT_SEGMENT;
    uint16_t columns =
        platform::PeekWord(platform::BIOS_DATA_SEGMENT, platform::BDA_SCREEN_COLUMNS);
    StatusWindow.AreaOffset =
        static_cast<uint16_t>(((layout.Left - 1) + (layout.Top - 1) * columns) * 2);
    StatusWindow.SaveSize =
        static_cast<uint16_t>(StatusWindow.AreaWidth * StatusWindow.AreaHeight * 2);
    StatusWindow.SaveBuffer = static_cast<uint8_t*>(platform::HeapAllocate(StatusWindow.SaveSize));
    if (StatusWindow.SaveBuffer == nullptr) return;
    uint16_t rowBytes = static_cast<uint16_t>(StatusWindow.AreaWidth * 2);
    for (int row = 0; row < StatusWindow.AreaHeight; ++row) {
        CopyFromScreen(ScreenRow(row), StatusWindow.SaveBuffer + row * rowBytes, rowBytes);
    }
}

void DrawLabelsAndHint() {
    const StatusWindowLayout& layout = STATUS_LAYOUT;
    platform::SetTextWindow(layout.Left + 1, layout.Top + 1, layout.Right - 1, layout.Bottom - 1);
    SetColours(layout.LabelColor, layout.LabelBackground);
    platform::ClearWindow();
    platform::MoveCursor(1, 1);
    for (const char* label : LABELS)
        platform::WriteLine(label);
    SetColours(layout.AreaColor, layout.AreaBackground);
    platform::MoveCursor(1, HINT_ROW);
    platform::ClearToEndOfLine();
    int hintLength = static_cast<int>(std::strlen(HINT));
    platform::MoveCursor((StatusWindow.AreaWidth - hintLength - 2) / 2 + 1, HINT_ROW);
    platform::WriteText(HINT);
}

}  // namespace

void ResetStatusWindow() {
    if (StatusWindow.SaveBuffer != nullptr) {
        platform::HeapFree(StatusWindow.SaveBuffer, StatusWindow.SaveSize);
    }
    StatusWindow = StatusWindowState{};
}

const char* OpenStatusWindow(const std::string& title) {
    const StatusWindowLayout& layout = STATUS_LAYOUT;
    StatusWindow.Title = title;
    // Text goes through the video BIOS from now on, without waiting for the retrace.
    platform::SetDirectVideo(false);
    platform::SetRetraceWait(false);
    SaveConsoleState();
    platform::SetTextWindow(layout.Left, layout.Top, layout.Right, layout.Bottom);
    SetColours(layout.AreaColor, layout.AreaBackground);
    SaveStatusArea();
    platform::ClearWindow();
    std::string shown = title.substr(0, StatusWindow.AreaWidth - 2);
    StatusWindow.IsOpen = true;

    SetColours(BLACK, BLACK);
    const char* problem =
        OpenWindow(SHADOW_LEFT, SHADOW_TOP, SHADOW_RIGHT, SHADOW_BOTTOM, SHADOW_STYLE);
    SetColours(YELLOW, BLUE);
    if (problem == nullptr)
        problem = OpenWindow(BOX_LEFT, BOX_TOP, BOX_RIGHT, BOX_BOTTOM, FRAME_DOUBLE);
    if (problem != nullptr) {
        // What was taken is given back, so that the program can say why and end.
        CloseStatusWindow();
        return problem;
    }
    // Centred on the status area's width, not the box's: the title sits where it always has.
    int titleLength = static_cast<int>(shown.size());
    platform::MoveCursor((StatusWindow.AreaWidth - titleLength - 2) / 2 + 1, 1);
    platform::WriteCells(shown);

    DrawLabelsAndHint();
    SetColours(WHITE, BLUE);
    return nullptr;
}

void CloseStatusWindow() {
    if (!StatusWindow.IsOpen) return;
    uint16_t min = StatusWindow.SavedWindowMin;
    uint16_t max = StatusWindow.SavedWindowMax;
    platform::SetTextAttribute(StatusWindow.SavedAttribute);
    platform::SetTextWindow((min & 0xFF) + 1, (min >> 8) + 1, (max & 0xFF) + 1, (max >> 8) + 1);
    platform::MoveCursor(StatusWindow.SavedCursorX, StatusWindow.SavedCursorY);
    if (StatusWindow.SaveBuffer != nullptr) {
        uint16_t rowBytes = static_cast<uint16_t>(StatusWindow.AreaWidth * 2);
        for (int row = 0; row < StatusWindow.AreaHeight; ++row) {
            CopyToScreen(StatusWindow.SaveBuffer + row * rowBytes, ScreenRow(row), rowBytes);
        }
        platform::HeapFree(StatusWindow.SaveBuffer, StatusWindow.SaveSize);
        StatusWindow.SaveBuffer = nullptr;
    }
    StatusWindow.IsOpen = false;
    platform::FlushScreen();
}

void ShowFileName(const std::string& name) {
    WriteField(NAME_ROW, NameForScreen(name, MAX_NAME_LENGTH));
}

void ShowFileSize(int32_t size) {
    WriteField(SIZE_ROW, FormatInt(size, NUMBER_WIDTH));
    WriteField(BLOCKS_ROW, FormatInt(BlockCount(size), NUMBER_WIDTH));
}

void ShowBlockCheck(bool crc32) {
    WriteField(CHECK_ROW,
               crc32 ? "32 Bits Cyclic Redundany Checking " : "16 Bits Cyclic Redundany Checking ");
}

namespace {

std::string TransferTimeText(int32_t size, int32_t speed) {
    double tenths = static_cast<double>(size) * 10;
    if (tenths == 0 || speed <= 0) return "0 Minutes .";
    return FormatReal(tenths / speed / 60, 10, 2) + " Minutes .";
}

}  // namespace

void ShowTransferTime(int32_t size, int32_t speed) {
    WriteField(TIME_ROW, TransferTimeText(size, speed));
}

void ShowTransferTimeAndSpeed(int32_t size, int32_t speed) {
    std::string text = TransferTimeText(size, speed);
    if (speed > 0) text += "  at " + std::to_string(speed) + " bit/s";
    WriteField(TIME_ROW, text);
}

void ShowCurrentByte(int32_t position) {
    WriteField(BYTE_ROW, FormatInt(position, NUMBER_WIDTH));
    WriteField(BLOCK_ROW, FormatInt(BlockCount(position), NUMBER_WIDTH));
}

void ShowErrorCount(uint16_t count) {
    WriteField(ERRORS_ROW, FormatInt(count, NUMBER_WIDTH));
}

void ShowLastFrame(int16_t code) {
    int index = (code < MIN_FRAME_CODE || code > MAX_FRAME_CODE) ? MAX_FRAME_CODE : code;
    WriteField(FRAME_ROW, FRAME_NAMES[index - MIN_FRAME_CODE]);
}

void ShowStatus(const std::string& text) {
    platform::MoveCursor(1, STATUS_ROW);
    platform::WriteCells(text.substr(0, MAX_STATUS_LENGTH));
    // Not cleared first, as designed: a short message leaves the tail of a longer one on
    // the screen ("Timeout" over "Initializing Remote ..."); the log says what was said.
    platform::LogCursorRowAs(text.substr(0, MAX_STATUS_LENGTH));
    platform::WriteText("\r");
}

std::string Padded(const std::string& text, size_t length) {
    if (text.size() >= length) return text;
    return text + std::string(length - text.size(), ' ');
}

std::string NameForScreen(const std::string& name, size_t cells) {
    std::string shown;
    size_t pos = 0;
    while (pos < name.size() && shown.size() < cells) {
        char32_t character = 0;
        int length = platform::cp437::DecodeUtf8(name, pos, character);
        uint8_t byte = static_cast<uint8_t>(name[pos]);
        if (length <= 0 || byte < 0x80) {
            // ASCII, or a byte that is not UTF-8 (a name from a PC peer in its own code
            // page): the byte is the cell.
            shown.push_back(static_cast<char>(byte));
            ++pos;
            continue;
        }
        int code = platform::cp437::FromUnicode(character);
        shown.push_back(code > 0 ? static_cast<char>(code) : '?');
        pos += static_cast<size_t>(length);
    }
    return shown;
}

std::string FormatInt(int32_t value, int16_t width) {
    char text[32];
    std::snprintf(text, sizeof text, "%*d", width > 0 ? width : 0, value);
    return StripLeadingBlanks(text);
}

std::string FormatReal(double value, int16_t width, int16_t decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals > 0 ? decimals : 0)
         << std::setw(width > 0 ? width : 0) << value;
    return StripLeadingBlanks(text.str());
}

namespace {

void CopyCells(const uint8_t* source, uint8_t* destination, uint16_t count) {
    size_t cells = count / 2;
    if (cells == 0) return;
    if (reinterpret_cast<uintptr_t>(source) > reinterpret_cast<uintptr_t>(destination)) {
        for (size_t i = 0; i < cells; ++i)
            std::memcpy(destination + 2 * i, source + 2 * i, 2);
    } else {
        for (size_t i = cells; i-- > 0;)
            std::memcpy(destination + 2 * i, source + 2 * i, 2);
    }
}

}  // namespace

void CopyFromScreen(const uint8_t* source, uint8_t* destination, uint16_t count) {
    CopyCells(source, destination, count);
}

void CopyToScreen(const uint8_t* source, uint8_t* destination, uint16_t count) {
    CopyCells(source, destination, count);
}
