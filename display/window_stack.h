// A stack of framed text windows on the 80x25 screen. Opening a window saves the cells
// under its rectangle (with the cursor and text window of that moment) in a heap block,
// clears the rectangle in the current colours, draws a single or double frame along its
// edge and makes the rectangle the console's text window. Nothing takes an entry off: the
// saved areas stay until the program ends; the status window gives the screen back from
// its own copy.
//
// A bad rectangle, an eleventh window or a heap too small for the save area is a failure of
// the program: the call returns its message (" Foutieve schermdimensies ", " Teveel
// schermen ", " Memory overflow ") and saves and draws nothing; the program decides how to
// end (it writes the message below the last screen and ends with exit code 1).
#pragma once

#include <cstdint>

constexpr int MAX_WINDOWS = 10;

constexpr uint8_t FRAME_NONE = 0;
constexpr uint8_t FRAME_SINGLE = 1;
constexpr uint8_t FRAME_DOUBLE = 2;

constexpr const char* BAD_RECTANGLE = " Foutieve schermdimensies ";
constexpr const char* TOO_MANY_WINDOWS = " Teveel schermen ";
constexpr const char* OUT_OF_MEMORY = " Memory overflow ";

// The header of a saved area's heap block; the cells (character, attribute pairs, row
// after row) follow it in the same block, which is cell count * 2 + 10 bytes long.
struct SavedArea {
    uint8_t Left, Top, Right, Bottom;                          // the rectangle, 1-based
    uint8_t CursorColumn, CursorRow;                           // relative to the text window below
    uint8_t WindowLeft, WindowTop, WindowRight, WindowBottom;  // text window, 0-based
};
static_assert(sizeof(SavedArea) == 10, "the header is ten bytes");

uint8_t* SavedAreaCells(SavedArea* area);
uint32_t SavedAreaSize(const SavedArea* area);

struct WindowStackState {
    SavedArea* WindowStack[MAX_WINDOWS] = {};  // entries 1..WindowCount in [0..WindowCount-1]
    uint8_t WindowCount = 0;
};

extern WindowStackState Windows;

// At program start: no windows yet.
void StartWindowStack();
// Tests: frees the saved areas and empties the stack.
void ResetWindowStack();

// SaveScreenArea, then DrawWindowFrame with the same rectangle; the problem, or nullptr.
const char* OpenWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t style);
// Checks the rectangle (right > left, bottom > top, inside 1..80 x 1..25), the stack and
// the heap, then saves the cells under the rectangle and pushes them. Returns the problem
// (see above) or nullptr when the area was saved.
const char* SaveScreenArea(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
// Clears the rectangle in the current colours, draws the frame (FRAME_SINGLE or
// FRAME_DOUBLE; any other style draws none) on its outer cells, makes the rectangle the
// text window and puts the cursor at column 2, row 2 of it.
void DrawWindowFrame(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t style);
// The text screen's segment: 0xB000 when the equipment word says the display started in
// 80x25 monochrome, else 0xB800.
uint16_t VideoSegment();
