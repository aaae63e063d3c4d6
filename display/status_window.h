// The transfer status window: a double-framed box with a shadow and a title, nine labelled
// fields, a hint line and a status line. Opened once per session and closed once; the
// field operations are meant for the time it is open (called otherwise they write at the
// same window positions of whatever text window is current, and nothing breaks).
//
// The screen under the status area (columns 10-70, rows 5-17) is saved when it opens and
// given back when it closes, with the cursor, colours and text window of before. When the
// heap has no room for that save buffer the window is drawn all the same, and closing then
// gives back only the console state. The box and shadow go through the window stack;
// when it is full, opening fails (see OpenStatusWindow).
#pragma once

#include <cstdint>
#include <string>

constexpr int FIELD_COLUMN = 18;
constexpr int STATUS_ROW = 11;
constexpr int MAX_NAME_LENGTH = 14;
constexpr int MAX_STATUS_LENGTH = 31;

// Where the status area lies and its colours (PC colour numbers).
struct StatusWindowLayout {
    uint8_t Left, Right, Top, Bottom;
    uint8_t LabelColor, LabelBackground;
    uint8_t AreaColor, AreaBackground;
};
constexpr StatusWindowLayout STATUS_LAYOUT = {10, 70, 5, 17, 14, 1, 14, 1};

// What opening keeps for closing.
struct StatusWindowState {
    bool IsOpen = false;
    std::string Title;
    uint8_t SavedCursorX = 0, SavedCursorY = 0;  // relative to the text window of before
    uint8_t SavedAttribute = 0;
    uint16_t SavedWindowMin = 0, SavedWindowMax = 0;  // column | row << 8, 0-based
    uint16_t AreaWidth = 0, AreaHeight = 0, SaveSize = 0;
    uint16_t ScreenSegment = 0;
    uint16_t AreaOffset = 0;
    uint8_t* SaveBuffer = nullptr;  // nullptr when the heap had no room
};

extern StatusWindowState StatusWindow;

// Tests: frees the save buffer and forgets the window.
void ResetStatusWindow();

// Draws the window. When the window stack cannot take its box, nothing stays drawn or held
// and the stack's message is returned; nullptr when the window is open.
const char* OpenStatusWindow(const std::string& title);
void CloseStatusWindow();
// The name's first MAX_NAME_LENGTH characters. A UTF-8 name is shown character by
// character in code page 437: what the PC has (é, ü, ñ, box lines) as itself, anything
// else as '?'. Bytes that are not UTF-8 are shown as the cells they are.
void ShowFileName(const std::string& name);
void ShowFileSize(int32_t size);
void ShowBlockCheck(bool crc32);
// The estimated time at speed bits per second: "0 Minutes ." for size 0 and for a speed of
// 0 or less (no estimate can be made then).
void ShowTransferTime(int32_t size, int32_t speed);
// The same estimate followed by the line's speed ("0.52 Minutes .  at 57600 bit/s"), the
// field padded with blanks to the window's edge so that no older value shows behind it.
// The speed is what the line really runs at, which a card with a faster clock makes a
// multiple of what the program was asked for.
void ShowTransferTimeAndSpeed(int32_t size, int32_t speed);
void ShowCurrentByte(int32_t position);
void ShowErrorCount(uint16_t count);
void ShowLastFrame(int16_t code);
// The text's first MAX_STATUS_LENGTH characters on the status line, which is not cleared
// first, as designed: a short message leaves the tail of a longer one (see Padded).
void ShowStatus(const std::string& text);
// A status message stored with trailing blanks to `length`, so that it covers the previous
// message on the status line.
std::string Padded(const std::string& text, size_t length);

// The code page 437 cells that show name, at most cells of them (see ShowFileName).
std::string NameForScreen(const std::string& name, size_t cells);

// The value in decimal (fixed-point with that many decimals), right-aligned in width and
// then stripped of its leading blanks.
std::string FormatInt(int32_t value, int16_t width);
std::string FormatReal(double value, int16_t width, int16_t decimals);

// Copy count / 2 cells (two bytes each) between screen memory and a buffer. When the
// source lies at a higher address than the destination the copy runs from the first cell
// up, otherwise from the last cell down, so overlapping areas copy correctly.
void CopyFromScreen(const uint8_t* source, uint8_t* destination, uint16_t count);
void CopyToScreen(const uint8_t* source, uint8_t* destination, uint16_t count);
