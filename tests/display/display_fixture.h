// A fresh machine with a headless console, an empty window stack and a closed status
// window, and helpers to read screen cells (1-based columns and rows, as on the screen).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "display/status_window.h"
#include "display/window_stack.h"
#include "platform/console/console.h"
#include "platform/machine/heap.h"
#include "platform/machine/memory.h"
#include "platform/machine/pc.h"

inline uint8_t* ScreenCell(int column, int row) {
    return platform::Far(platform::COLOUR_TEXT_SEGMENT,
                         static_cast<uint16_t>(((row - 1) * 80 + (column - 1)) * 2));
}
inline uint8_t CharAt(int column, int row) {
    return ScreenCell(column, row)[0];
}
inline uint8_t AttrAt(int column, int row) {
    return ScreenCell(column, row)[1];
}

inline std::string TextAt(int column, int row, int length) {
    std::string text;
    for (int i = 0; i < length; ++i)
        text.push_back(static_cast<char>(CharAt(column + i, row)));
    return text;
}

// Every cell different, so that a restore that is off by one cell or one row shows.
inline void FillScreenWithPattern() {
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ScreenCell(column, row)[0] = static_cast<uint8_t>('!' + (row * 7 + column) % 90);
            ScreenCell(column, row)[1] = static_cast<uint8_t>((row + column) & 0x7F);
        }
    }
}

inline void FreshDisplay() {
    ResetStatusWindow();
    ResetWindowStack();
    platform::ResetHeap();
    platform::ResetMachine();
    platform::StartHeadlessConsole();
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override { FreshDisplay(); }
    void TearDown() override { FreshDisplay(); }
    static void Fresh() { FreshDisplay(); }
};
