// The text console of the emulated PC: 80x25 cells of video memory (character and
// attribute, code page 437) and the console operations over them: a text window with
// cursor addressing relative to it, colours, clearing, writing with wrap and scroll inside
// the window, typed-line input and the keyboard.
//
// Output is kept in video memory (segment 0xB800, or 0xB000 when the video mode byte is 7)
// and shown by FlushScreen: on a terminal as ANSI/UTF-8, only the cells that changed; when
// standard output is not a terminal, as plain text lines. Keys come from the terminal in
// raw mode, or from keys a test pushes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Starts the console: finds the terminal (standard output, or /dev/tty when standard
// input and output are the serial line), puts it in raw mode and arranges for its modes,
// cursor and colours to be put back at every exit. Ctrl-C ends the program with 255.
void StartConsole();
// Puts the terminal back (modes, cursor, colours); the last screen stays visible. Runs at
// every exit; safe to call more than once.
void StopConsole();
// The console is where the host side's notices (platform/host/notice.h) are shown, from
// its start on: the plain log shows each at once as one line. A terminal never has one
// drawn over the screen: an important one is printed below the last screen when the
// console stops, others are left out. A headless console gives them to standard error.
// A line of the program's own that stays after the last screen, whole however long (what
// a run did). Given as code page 437 cells, like the screen's text, it is shown in UTF-8
// with control characters as their glyphs. The plain log prints it at once as one line; a
// terminal gets it below the last screen when the console stops, after the notices kept
// for then. alsoOnStandardError: written to standard error too when the screen is neither
// a terminal nor standard error itself. Headless, it is kept (LinesBelowScreen) and goes
// only there.
void ShowLineBelowScreen(const std::string& cells, bool alsoOnStandardError);
// The lines given so far since the console last started, as UTF-8 (for tests).
const std::vector<std::string>& LinesBelowScreen();
// Tests: a console with no terminal at all; output only in video memory, keys and typed
// lines only from PushKeys / PushTypedInput. Also clears the screen and state.
void StartHeadlessConsole();
// StartConsole with the descriptors given: the screen goes to outputFd (drawn when it is a
// terminal, plain text otherwise), keys come from keyboardFd (read raw when it is a
// terminal; -1: no keyboard), typed lines from typedFd (-1: input has ended). Tests use
// it with pseudo-terminals and pipes; the descriptors stay the caller's.
void StartConsoleOn(int outputFd, int keyboardFd, int typedFd);

// Text window, 1-based inclusive corners on the screen; the cursor goes to its top-left
// cell. Invalid corners (outside 1..80 x 1..25, or right < left, bottom < top) are ignored.
void SetTextWindow(int left, int top, int right, int bottom);
// Current text window, 0-based (as the PC's WindMin/WindMax hold it).
int WindowLeft();
int WindowTop();
int WindowRight();
int WindowBottom();

// Colours: foreground 0..15, background 0..7; the attribute is background*16 + foreground.
void SetTextColor(int foreground);
void SetTextBackground(int background);
uint8_t TextAttribute();
void SetTextAttribute(uint8_t attribute);

// Cursor, 1-based, relative to the text window; a position outside the window is ignored.
void MoveCursor(int column, int row);
int CursorColumn();
int CursorRow();

void ClearWindow();       // blanks in the current attribute; cursor to (1,1)
void ClearToEndOfLine();  // from the cursor to the window's right edge
// Writes text at the cursor in the current attribute. CR moves to column 1, LF down a row
// (scrolling the window at its bottom), BS back one column, BEL is ignored; every other
// byte is put in a cell. Writing past the right edge wraps to the next row.
void WriteText(const std::string& text);
void WriteLine(const std::string& text = "");  // text, then CR LF
// Writes each byte of text as a cell at the cursor, control characters included (they show
// as their glyphs), wrapping and scrolling as WriteText does. For text that came from
// outside (a received file name): it can neither move the cursor nor break a frame.
void WriteCells(const std::string& text);
// Puts one character in the current attribute at a position of the text window (1-based),
// as the video BIOS writes a character: the cursor does not move and nothing wraps or
// scrolls, even in the window's last cell. Outside the window nothing is written.
void PutCell(int column, int row, uint8_t character);

// Console output through direct screen writes, or through the video BIOS; and the wait
// for the display's retrace. Both only affect speed on the PC; they are kept as flags.
void SetDirectVideo(bool direct);
bool DirectVideo();
void SetRetraceWait(bool wait);
bool RetraceWait();

// The plain log shows the cursor's row as these cells (trailing blanks dropped) for as long
// as the row's cells stay as they are now: for a short message written over the tail of a
// longer one, which the screen shows as it is and the log as what was said. Call it after
// writing the row, before the next flush. No effect on a terminal.
void LogCursorRowAs(const std::string& cells);

// Shows the screen as it stands (terminal or plain text). Called by the console after
// each operation that changed it; cheap when nothing changed. Code that writes video
// memory directly calls it when done.
void FlushScreen();

// Keyboard, never waiting for a key. Escape is 27; extended keys (arrows, function keys)
// come as 0 followed by their scan code, never as 27; sequences we do not know are dropped.
// When a terminal has sent only part of a sequence, its rest is awaited for at most 30 ms
// before what came counts as it stands (a lone ESC is the Escape key).
bool KeyWaiting();
int ReadKey();  // -1 when no key is waiting
// Whether key is among the keys waiting, which all stay waiting.
bool KeyQueued(int key);

// Typed-line input, as a DOS program reads its standard input: a line is typed (echoed)
// and ended with Enter; reads take from the typed line and type a new one when it is used up.
// ReadTypedChar: one character; the rest of the line stays for the next read (the line end
//   comes back as CR).
// ReadTypedNumber: skips blanks and line ends, takes characters up to the next blank or
//   control character; when they are not a decimal number (within 32 bits) it says so on
//   the screen ("Not a number: ...") and gives false, value unchanged. The rest of the line
//   stays either way.
// ReadTypedLine: the rest of the typed line (at most 255 characters, blanks kept); the
//   line end stays for the next read.
// DiscardTypedLine: drops the rest of the typed line (nothing when it is used up).
// When input has ended (end of file, or nothing pushed in a headless console), a line is
// typed empty: ReadTypedChar gives CR, ReadTypedNumber says no number was typed and gives
// false.
// Typed bytes are kept as they came (UTF-8 from a terminal); the echo shows them as cells.
char ReadTypedChar();
bool ReadTypedNumber(int32_t& value);
std::string ReadTypedLine();
void DiscardTypedLine();

// Tests: keys and typed input fed to the console.
void PushKeys(const std::string& keys);
void PushTypedInput(const std::string& text);

}  // namespace platform
