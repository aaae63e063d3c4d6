#include "display/window_stack.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/host/process.h"
#include "platform/machine/heap.h"
#include "platform/machine/memory.h"
#include "platform/machine/pc.h"

WindowStackState Windows;

namespace {

constexpr int SCREEN_WIDTH = 80;
constexpr int SCREEN_HEIGHT = 25;
constexpr int ROW_BYTES = SCREEN_WIDTH * 2;
// Equipment word bits 4-5: the initial video mode; both set is 80x25 monochrome.
constexpr uint16_t EQUIPMENT_VIDEO_MASK = 0x0030;
constexpr uint16_t EQUIPMENT_VIDEO_MONO = 0x0030;

struct FrameCharacters {
    uint8_t TopLeft, TopRight, BottomLeft, BottomRight, Side, TopBottom;
};

constexpr FrameCharacters SINGLE_FRAME = {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4};
constexpr FrameCharacters DOUBLE_FRAME = {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD};

void DrawFrame(int left, int top, int right, int bottom, const FrameCharacters& frame) {
    // Written with the whole screen as the text window, so positions are absolute.
    platform::PutCell(left, top, frame.TopLeft);
    platform::PutCell(right, top, frame.TopRight);
    platform::PutCell(left, bottom, frame.BottomLeft);
    platform::PutCell(right, bottom, frame.BottomRight);
    for (int row = top + 1; row < bottom; ++row) {
        platform::PutCell(left, row, frame.Side);
        platform::PutCell(right, row, frame.Side);
    }
    for (int column = left + 1; column < right; ++column) {
        platform::PutCell(column, top, frame.TopBottom);
        platform::PutCell(column, bottom, frame.TopBottom);
    }
}

}  // namespace

uint8_t* SavedAreaCells(SavedArea* area) {
    return reinterpret_cast<uint8_t*>(area) + sizeof(SavedArea);
}

uint32_t SavedAreaSize(const SavedArea* area) {
    uint32_t width = static_cast<uint32_t>(area->Right - area->Left + 1);
    uint32_t height = static_cast<uint32_t>(area->Bottom - area->Top + 1);
    return width * height * 2 + sizeof(SavedArea);
}

void StartWindowStack() {
    Windows.WindowCount = 0;
}

void ResetWindowStack() {
    for (int i = 0; i < Windows.WindowCount; ++i) {
        SavedArea* area = Windows.WindowStack[i];
        platform::HeapFree(area, SavedAreaSize(area));
        Windows.WindowStack[i] = nullptr;
    }
    Windows.WindowCount = 0;
}

uint16_t VideoSegment() {
    bool mono = (platform::BiosEquipment() & EQUIPMENT_VIDEO_MASK) == EQUIPMENT_VIDEO_MONO;
    return mono ? platform::MONO_TEXT_SEGMENT : platform::COLOUR_TEXT_SEGMENT;
}

const char* SaveScreenArea(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    if (!(right > left && bottom > top && right <= SCREEN_WIDTH && left >= 1 && top >= 1 &&
          bottom <= SCREEN_HEIGHT)) {
        return BAD_RECTANGLE;
    }
    if (Windows.WindowCount >= MAX_WINDOWS) return TOO_MANY_WINDOWS;
    uint32_t width = static_cast<uint32_t>(right - left + 1);
    uint32_t size = static_cast<uint32_t>(bottom - top + 1) * width * 2 + sizeof(SavedArea);
    if (size > platform::LargestFreeBlock()) return OUT_OF_MEMORY;
    uint16_t segment = VideoSegment();
    auto* area = static_cast<SavedArea*>(platform::HeapAllocate(size));
    if (area == nullptr) return OUT_OF_MEMORY;

    *area = SavedArea{left,
                      top,
                      right,
                      bottom,
                      static_cast<uint8_t>(platform::CursorColumn()),
                      static_cast<uint8_t>(platform::CursorRow()),
                      static_cast<uint8_t>(platform::WindowLeft()),
                      static_cast<uint8_t>(platform::WindowTop()),
                      static_cast<uint8_t>(platform::WindowRight()),
                      static_cast<uint8_t>(platform::WindowBottom())};
    uint8_t* cells = SavedAreaCells(area);
    for (int row = top; row <= bottom; ++row) {
        uint16_t offset = static_cast<uint16_t>((row - 1) * ROW_BYTES + (left - 1) * 2);
        std::memcpy(cells, platform::Far(segment, offset), width * 2);
        cells += width * 2;
    }
    Windows.WindowStack[Windows.WindowCount] = area;
    ++Windows.WindowCount;
    return nullptr;
}

void DrawWindowFrame(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t style) {
    platform::SetTextWindow(left, top, right, bottom);
    platform::ClearWindow();
    platform::SetTextWindow(1, 1, SCREEN_WIDTH, SCREEN_HEIGHT);
    if (style == FRAME_SINGLE) DrawFrame(left, top, right, bottom, SINGLE_FRAME);
    if (style == FRAME_DOUBLE) DrawFrame(left, top, right, bottom, DOUBLE_FRAME);
    platform::SetTextWindow(left, top, right, bottom);
    platform::MoveCursor(2, 2);
}

const char* OpenWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t style) {
    if (const char* problem = SaveScreenArea(left, top, right, bottom)) return problem;
    DrawWindowFrame(left, top, right, bottom, style);
    return nullptr;
}
