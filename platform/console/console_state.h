// The console's one state record, shared by its parts: the screen operations
// (console.cpp), the terminal view and keyboard (console_terminal.cpp), the plain-text view
// (console_plain.cpp) and typed-line input (console_input.cpp). Not for use outside them.
#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>
#include <string>

namespace platform::console {

constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr int CELL_COUNT = COLUMNS * ROWS;
constexpr uint8_t BLANK = ' ';
constexpr uint8_t NORMAL_ATTRIBUTE = 0x07;  // light grey on black, as DOS leaves the screen
constexpr size_t MAX_TYPED_LINE = 255;
constexpr int BIOS_MONO_MODE = 7;

// Where the screen goes: nowhere (tests, or after the console stopped), a terminal drawn
// with escape sequences, or plain lines of text.
enum class View { Headless, Terminal, Plain };

struct TerminalView {
    uint16_t Shadow[CELL_COUNT] = {};  // what the terminal shows: character | attribute << 8
    bool ShadowValid = false;
    int Rows = ROWS;
    int Columns = COLUMNS;
    int ShownCursorX = -1, ShownCursorY = -1;
};

struct PlainView {
    std::string Printed[ROWS];  // each row's text as last printed
    std::string Held[ROWS];     // a counter's newer value, held back to keep the log short
    bool HasHeld[ROWS] = {};
    int64_t PrintedAtMs[ROWS] = {};
    uint8_t Snapshot[CELL_COUNT * 2] = {};
    bool SnapshotValid = false;
    int SnapshotCursorX = -1, SnapshotCursorY = -1;
    int PartialRow = -1;  // a prompt printed without its line end
    std::string PartialText;
    // A row the log shows as a text of its own while its cells stay as they were then (a
    // short status message written over the tail of a longer one).
    int LabelRow = -1;
    std::string LabelText;
    uint8_t LabelCells[COLUMNS * 2] = {};
};

struct ConsoleState {
    View Output = View::Headless;
    // Text window, 0-based inclusive, and the cursor in screen coordinates (0-based).
    int WindowLeft = 0, WindowTop = 0, WindowRight = COLUMNS - 1, WindowBottom = ROWS - 1;
    int CursorX = 0, CursorY = 0;
    uint8_t Attribute = NORMAL_ATTRIBUTE;
    bool DirectVideo = true;
    bool RetraceWait = true;

    // Descriptors: the screen, the keyboard (a terminal read raw), typed lines.
    int OutputFd = -1;
    int KeyboardFd = -1;
    int TypedFd = -1;
    int OwnedTtyFd = -1;  // /dev/tty when we opened it
    bool KeyboardRaw = false;
    bool KeyboardClosed = false;
    termios KeyboardSaved = {};

    std::deque<int> Keys;
    std::string KeyBytes;  // bytes from the keyboard not yet made into keys

    std::string TypedLine;  // the line being read, ended by CR
    size_t TypedPos = 0;
    bool TypedEnded = false;
    std::string TypedBytes;  // bytes read from a pipe or a cooked terminal, not yet a line
    std::string Pushed;      // tests: typed input still to come

    TerminalView Terminal;
    PlainView Plain;
};

extern ConsoleState Console;

// The cells of the text screen in emulated video memory (character, attribute pairs).
uint8_t* ScreenCells();

// console_terminal.cpp
void StartTerminalView();
void StopTerminalView();
void DrawTerminal();
void SetKeyboardRaw(bool raw);
// Takes what the keyboard has sent into Console.Keys; waits at most waitMs for the first
// byte (0: never waits).
void PumpKeyboard(int waitMs);

// console_plain.cpp
void FlushPlain(bool final);
void ShowPromptPlain();
void BeforeScrollPlain();
void LabelRowForLog(const std::string& cells);
// One line of its own in the log, ending a prompt that is waiting for its answer.
void WriteLinePlain(const std::string& text);

// console_input.cpp
void ResetTypedInput();

}  // namespace platform::console
