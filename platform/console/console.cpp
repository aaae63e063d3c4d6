#include "platform/console/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console/console_state.h"
#include "platform/host/notice.h"
#include "platform/host/process.h"
#include "platform/machine/memory.h"
#include "platform/machine/wiring.h"

namespace platform {
namespace console {

ConsoleState Console;

uint8_t* ScreenCells() {
    uint8_t mode = PeekByte(BIOS_DATA_SEGMENT, BDA_VIDEO_MODE);
    return Far(mode == BIOS_MONO_MODE ? MONO_TEXT_SEGMENT : COLOUR_TEXT_SEGMENT, 0);
}

}  // namespace console

namespace {

using namespace console;

constexpr uint8_t CR = 13, LF = 10, BS = 8, BEL = 7;

uint8_t* CellAt(int x, int y) {
    return ScreenCells() + (y * COLUMNS + x) * 2;
}

void FillCells(int left, int right, int y, uint8_t attribute) {
    for (int x = left; x <= right; ++x) {
        uint8_t* cell = CellAt(x, y);
        cell[0] = BLANK;
        cell[1] = attribute;
    }
}

// Moves the window's rows up by one and blanks its bottom row, as the video BIOS scrolls.
void ScrollWindowUp() {
    BeforeScrollPlain();
    int width = (Console.WindowRight - Console.WindowLeft + 1) * 2;
    for (int y = Console.WindowTop; y < Console.WindowBottom; ++y) {
        std::memmove(CellAt(Console.WindowLeft, y), CellAt(Console.WindowLeft, y + 1), width);
    }
    FillCells(Console.WindowLeft, Console.WindowRight, Console.WindowBottom, Console.Attribute);
}

void LineFeed() {
    if (Console.CursorY < Console.WindowBottom) {
        ++Console.CursorY;
    } else {
        ScrollWindowUp();
    }
}

void PutGlyph(uint8_t ch) {
    uint8_t* cell = CellAt(Console.CursorX, Console.CursorY);
    cell[0] = ch;
    cell[1] = Console.Attribute;
    if (++Console.CursorX > Console.WindowRight) {
        Console.CursorX = Console.WindowLeft;
        LineFeed();
    }
}

void PutCharacter(uint8_t ch) {
    switch (ch) {
        case CR:
            Console.CursorX = Console.WindowLeft;
            return;
        case LF:
            LineFeed();
            return;
        case BS:
            if (Console.CursorX > Console.WindowLeft) --Console.CursorX;
            return;
        case BEL:
            return;
        default:
            PutGlyph(ch);
            return;
    }
}

void ResetScreenState() {
    Console.WindowLeft = 0;
    Console.WindowTop = 0;
    Console.WindowRight = COLUMNS - 1;
    Console.WindowBottom = ROWS - 1;
    Console.CursorX = 0;
    Console.CursorY = 0;
    Console.Attribute = NORMAL_ATTRIBUTE;
    Console.DirectVideo = true;
    Console.RetraceWait = true;
    Console.Keys.clear();
    Console.KeyBytes.clear();
    Console.KeyboardClosed = false;
    Console.Terminal = TerminalView{};
    Console.Plain = PlainView{};
    ResetTypedInput();
}

void InstallNoticeSink();

// After a fault: the terminal's modes, cursor and colours back with what was saved at the
// start, nothing else (this runs inside a signal handler).
void RestoreConsoleInSignalHandler() {
    if (Console.Output == View::Terminal) StopTerminalView();
    if (Console.KeyboardRaw && Console.KeyboardFd >= 0)
        tcsetattr(Console.KeyboardFd, TCSANOW, &Console.KeyboardSaved);
}

}  // namespace

void StartConsoleOn(int outputFd, int keyboardFd, int typedFd) {
    if (Console.Output != View::Headless) StopConsole();
    InstallNoticeSink();
    InstallSignalHandlers();
    RegisterExitHook(StopConsole);
    RegisterFaultHook(RestoreConsoleInSignalHandler);
    ResetScreenState();
    Console.OutputFd = outputFd;
    Console.KeyboardFd = keyboardFd;
    Console.TypedFd = typedFd;
    Console.Output = isatty(outputFd) ? View::Terminal : View::Plain;
    SetKeyboardRaw(true);
    if (Console.Output == View::Terminal) StartTerminalView();
    FlushScreen();
}

void StartConsole() {
    int tty = -1;
    if (StdioIsLine()) {
        // Standard input and output carry the serial line: the user is on /dev/tty, and
        // with no terminal at all the screen goes to standard error as plain text.
        tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        StartConsoleOn(tty >= 0 ? tty : STDERR_FILENO, tty, tty);
    } else {
        int keyboard = STDIN_FILENO;
        if (!isatty(STDIN_FILENO)) {
            // Typed lines come from the pipe; keys, if anywhere, from the terminal we draw on.
            if (isatty(STDOUT_FILENO)) tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            keyboard = tty;
        }
        StartConsoleOn(STDOUT_FILENO, keyboard, STDIN_FILENO);
    }
    Console.OwnedTtyFd = tty;
}

namespace {
// Notices kept for the terminal, printed below the last screen at the end.
std::vector<std::string> heldNotices;

void WriteHeldNotices(int fd) {
    for (const std::string& notice : heldNotices) {
        std::string line = notice + "\r\n";
        ssize_t written = write(fd, line.data(), line.size());
        (void)written;
    }
    heldNotices.clear();
}

void ShowNoticeOnConsole(const std::string& text, bool important) {
    switch (Console.Output) {
        case View::Plain:
            WriteLinePlain(text);
            break;
        case View::Terminal:
            if (important) heldNotices.push_back(text);
            break;
        case View::Headless: {
            std::string line = text + "\n";
            ssize_t written = write(STDERR_FILENO, line.data(), line.size());
            (void)written;
            break;
        }
    }
}

void InstallNoticeSink() {
    SetNoticeSink({ShowNoticeOnConsole, StopConsole});
}
}  // namespace

void StopConsole() {
    if (Console.Output == View::Terminal) {
        StopTerminalView();
        WriteHeldNotices(Console.OutputFd);
    } else if (Console.Output == View::Plain) {
        FlushPlain(true);
    }
    SetKeyboardRaw(false);
    if (Console.OwnedTtyFd >= 0) close(Console.OwnedTtyFd);
    Console.OwnedTtyFd = -1;
    Console.Output = View::Headless;
    Console.OutputFd = Console.KeyboardFd = Console.TypedFd = -1;
}

void StartHeadlessConsole() {
    if (Console.Output != View::Headless) StopConsole();
    InstallNoticeSink();
    ResetScreenState();
    Console.Pushed.clear();
    for (int y = 0; y < ROWS; ++y)
        FillCells(0, COLUMNS - 1, y, NORMAL_ATTRIBUTE);
}

void SetTextWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > COLUMNS || bottom > ROWS) return;
    if (left > right || top > bottom) return;
    Console.WindowLeft = left - 1;
    Console.WindowTop = top - 1;
    Console.WindowRight = right - 1;
    Console.WindowBottom = bottom - 1;
    Console.CursorX = Console.WindowLeft;
    Console.CursorY = Console.WindowTop;
    FlushScreen();
}

int WindowLeft() {
    return Console.WindowLeft;
}
int WindowTop() {
    return Console.WindowTop;
}
int WindowRight() {
    return Console.WindowRight;
}
int WindowBottom() {
    return Console.WindowBottom;
}

void SetTextColor(int foreground) {
    Console.Attribute = static_cast<uint8_t>((Console.Attribute & 0xF0) | (foreground & 0x0F));
}

void SetTextBackground(int background) {
    Console.Attribute = static_cast<uint8_t>((Console.Attribute & 0x8F) | ((background & 7) << 4));
}

uint8_t TextAttribute() {
    return Console.Attribute;
}
void SetTextAttribute(uint8_t attribute) {
    Console.Attribute = attribute;
}

void MoveCursor(int column, int row) {
    int x = Console.WindowLeft + column - 1;
    int y = Console.WindowTop + row - 1;
    if (column < 1 || row < 1 || x > Console.WindowRight || y > Console.WindowBottom) return;
    Console.CursorX = x;
    Console.CursorY = y;
    FlushScreen();
}

int CursorColumn() {
    return Console.CursorX - Console.WindowLeft + 1;
}
int CursorRow() {
    return Console.CursorY - Console.WindowTop + 1;
}

void ClearWindow() {
    CheckBreak();
    for (int y = Console.WindowTop; y <= Console.WindowBottom; ++y) {
        FillCells(Console.WindowLeft, Console.WindowRight, y, Console.Attribute);
    }
    Console.CursorX = Console.WindowLeft;
    Console.CursorY = Console.WindowTop;
    FlushScreen();
}

void ClearToEndOfLine() {
    FillCells(Console.CursorX, Console.WindowRight, Console.CursorY, Console.Attribute);
    FlushScreen();
}

void WriteText(const std::string& text) {
    CheckBreak();
    for (char ch : text)
        PutCharacter(static_cast<uint8_t>(ch));
    FlushScreen();
}

void WriteLine(const std::string& text) {
    WriteText(text + "\r\n");
}

void WriteCells(const std::string& text) {
    CheckBreak();
    for (char ch : text)
        PutGlyph(static_cast<uint8_t>(ch));
    FlushScreen();
}

void PutCell(int column, int row, uint8_t character) {
    int x = Console.WindowLeft + column - 1;
    int y = Console.WindowTop + row - 1;
    if (column < 1 || row < 1 || x > Console.WindowRight || y > Console.WindowBottom) return;
    uint8_t* cell = CellAt(x, y);
    cell[0] = character;
    cell[1] = Console.Attribute;
    FlushScreen();
}

void SetDirectVideo(bool direct) {
    Console.DirectVideo = direct;
}
bool DirectVideo() {
    return Console.DirectVideo;
}
void SetRetraceWait(bool wait) {
    Console.RetraceWait = wait;
}
bool RetraceWait() {
    return Console.RetraceWait;
}

void FlushScreen() {
    switch (Console.Output) {
        case View::Terminal:
            DrawTerminal();
            break;
        case View::Plain:
            FlushPlain(false);
            break;
        case View::Headless:
            break;
    }
}

bool KeyWaiting() {
    CheckBreak();
    PumpKeyboard(0);
    return !Console.Keys.empty();
}

int ReadKey() {
    CheckBreak();
    PumpKeyboard(0);
    if (Console.Keys.empty()) return -1;
    int key = Console.Keys.front();
    Console.Keys.pop_front();
    return key;
}

bool KeyQueued(int key) {
    CheckBreak();
    PumpKeyboard(0);
    return std::find(Console.Keys.begin(), Console.Keys.end(), key) != Console.Keys.end();
}

void PushKeys(const std::string& keys) {
    for (char ch : keys)
        Console.Keys.push_back(static_cast<uint8_t>(ch));
}

void PushTypedInput(const std::string& text) {
    Console.Pushed += text;
}

}  // namespace platform
