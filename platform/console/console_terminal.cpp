// The screen on a terminal (ANSI sequences, UTF-8, only the cells that changed) and the
// keyboard read raw from it.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/console/console_cp437.h"
#include "platform/console/console_state.h"

namespace platform::console {
namespace {

// PC colour numbers in the order of the ANSI colours: the PC counts blue as 1 and red as
// 4, ANSI the other way round.
constexpr int ANSI_OF_PC_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Scan codes of the PC keyboard for the keys a terminal sends as escape sequences.
namespace scan {
constexpr int F1 = 59, F6 = 64, F11 = 133, F12 = 134;
constexpr int HOME = 71, UP = 72, PAGE_UP = 73, LEFT = 75, RIGHT = 77, END = 79;
constexpr int DOWN = 80, PAGE_DOWN = 81, INSERT = 82, DELETE = 83, SHIFT_TAB = 15;
}  // namespace scan

constexpr uint8_t ESC = 0x1B;
constexpr int ESCAPE_KEY = 27;
constexpr int BACKSPACE_KEY = 8;
// How long the rest of an escape sequence may take to follow its ESC before the ESC
// counts as the Escape key.
constexpr int SEQUENCE_WAIT_MS = 30;

volatile sig_atomic_t ResizePending = 0;
struct sigaction PreviousResizeAction = {};

void OnResize(int) {
    ResizePending = 1;
}

void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the terminal went away; nothing more to show
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void AppendNumber(std::string& out, int value) {
    out += std::to_string(value);
}

void AppendCursorMove(std::string& out, int x, int y) {
    out += "\x1b[";
    AppendNumber(out, y + 1);
    out += ';';
    AppendNumber(out, x + 1);
    out += 'H';
}

void AppendColours(std::string& out, uint8_t attribute) {
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;  // bit 7 is blink, not shown
    out += "\x1b[0;";
    AppendNumber(out, (foreground >= 8 ? 90 : 30) + ANSI_OF_PC_COLOUR[foreground & 7]);
    out += ';';
    AppendNumber(out, 40 + ANSI_OF_PC_COLOUR[background]);
    out += 'm';
}

void QueryTerminalSize() {
    winsize size = {};
    TerminalView& view = Console.Terminal;
    if (ioctl(Console.OutputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        view.Rows = size.ws_row;
        view.Columns = size.ws_col;
    } else {
        view.Rows = ROWS;
        view.Columns = COLUMNS;
    }
}

// Appends the cells that differ from what the terminal shows; returns whether any did.
bool AppendChangedCells(std::string& out) {
    TerminalView& view = Console.Terminal;
    const uint8_t* cells = ScreenCells();
    int rows = view.Rows < ROWS ? view.Rows : ROWS;
    int columns = view.Columns < COLUMNS ? view.Columns : COLUMNS;
    int attribute = -1, atX = -1, atY = -1;
    bool changed = false;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            int index = y * COLUMNS + x;
            uint16_t cell = static_cast<uint16_t>(cells[index * 2] | (cells[index * 2 + 1] << 8));
            if (view.ShadowValid && view.Shadow[index] == cell) continue;
            if (!changed) out += "\x1b[?25l";
            changed = true;
            if (x != atX || y != atY) AppendCursorMove(out, x, y);
            if ((cell >> 8) != attribute) {
                attribute = cell >> 8;
                AppendColours(out, static_cast<uint8_t>(attribute));
            }
            cp437::AppendUtf8(out, cp437::ToUnicode(static_cast<uint8_t>(cell & 0xFF)));
            view.Shadow[index] = cell;
            atX = x + 1;
            atY = y;
        }
    }
    view.ShadowValid = true;
    return changed;
}

void PushExtended(int scanCode) {
    Console.Keys.push_back(0);
    Console.Keys.push_back(scanCode);
}

int FunctionKeyOfTilde(int number) {
    switch (number) {
        case 1:
        case 7:
            return scan::HOME;
        case 2:
            return scan::INSERT;
        case 3:
            return scan::DELETE;
        case 4:
        case 8:
            return scan::END;
        case 5:
            return scan::PAGE_UP;
        case 6:
            return scan::PAGE_DOWN;
        case 23:
            return scan::F11;
        case 24:
            return scan::F12;
        default:
            break;
    }
    if (number >= 11 && number <= 15) return scan::F1 + number - 11;
    if (number >= 17 && number <= 21) return scan::F6 + number - 17;
    return -1;
}

// The final letter of CSI or SS3 sequences for cursor and F1-F4 keys.
int KeyOfFinalLetter(uint8_t letter) {
    switch (letter) {
        case 'A':
            return scan::UP;
        case 'B':
            return scan::DOWN;
        case 'C':
            return scan::RIGHT;
        case 'D':
            return scan::LEFT;
        case 'H':
            return scan::HOME;
        case 'F':
            return scan::END;
        case 'Z':
            return scan::SHIFT_TAB;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return scan::F1 + (letter - 'P');
        default:
            return -1;
    }
}

// Parses the CSI sequence starting at pos (ESC '['); returns its length, or 0 when it
// is not complete yet. Keys we do not know are swallowed.
size_t ParseCsi(const std::string& bytes, size_t pos) {
    size_t i = pos + 2;
    while (i < bytes.size() && static_cast<uint8_t>(bytes[i]) >= 0x20 &&
           static_cast<uint8_t>(bytes[i]) <= 0x3F) {
        ++i;
    }
    if (i >= bytes.size()) return 0;
    uint8_t final = static_cast<uint8_t>(bytes[i]);
    if (final < 0x20) return i - pos;  // broken off by a control byte: drop what came before
    if (final == '[') {                // the Linux console's F1-F5: ESC [ [ A..E
        if (i + 1 >= bytes.size()) return 0;
        uint8_t letter = static_cast<uint8_t>(bytes[i + 1]);
        if (letter >= 'A' && letter <= 'E') PushExtended(scan::F1 + (letter - 'A'));
        return i + 2 - pos;
    }
    int key = -1;
    if (final == '~') {
        key = FunctionKeyOfTilde(std::atoi(bytes.c_str() + pos + 2));
    } else {
        key = KeyOfFinalLetter(final);
    }
    if (key >= 0) PushExtended(key);
    return i + 1 - pos;
}

// Parses an escape at pos; returns the bytes used, or 0 when more must come first.
size_t ParseEscape(const std::string& bytes, size_t pos, bool final) {
    if (pos + 1 >= bytes.size()) {
        if (!final) return 0;
        Console.Keys.push_back(ESCAPE_KEY);
        return 1;
    }
    uint8_t next = static_cast<uint8_t>(bytes[pos + 1]);
    size_t used = 0;
    if (next == '[') {
        used = ParseCsi(bytes, pos);
    } else if (next == 'O') {
        if (pos + 2 < bytes.size()) {
            int key = KeyOfFinalLetter(static_cast<uint8_t>(bytes[pos + 2]));
            if (key >= 0) PushExtended(key);
            used = 3;
        }
    } else {
        // Escape, then an ordinary key (or Alt with a key): Escape is a key of its own.
        Console.Keys.push_back(ESCAPE_KEY);
        return 1;
    }
    if (used == 0 && final) return bytes.size() - pos;  // a sequence cut short: dropped
    return used;
}

// Makes keys of the bytes received; stops at a sequence that is not complete unless final.
void ParseKeyBytes(bool final) {
    std::string& bytes = Console.KeyBytes;
    size_t pos = 0;
    while (pos < bytes.size()) {
        uint8_t b = static_cast<uint8_t>(bytes[pos]);
        size_t used = 1;
        if (b == ESC) {
            used = ParseEscape(bytes, pos, final);
        } else if (b == 0x7F) {
            Console.Keys.push_back(BACKSPACE_KEY);  // the terminal's Backspace is the PC's BS
        } else if (b < 0x80) {
            Console.Keys.push_back(b);
        } else {
            char32_t character = 0;
            int length = cp437::DecodeUtf8(bytes, pos, character);
            if (length == 0) {
                used = final ? bytes.size() - pos : 0;
            } else if (length < 0) {
                used = 1;
            } else {
                int code = cp437::FromUnicode(character);
                if (code >= 0) Console.Keys.push_back(code);
                used = static_cast<size_t>(length);
            }
        }
        if (used == 0) break;
        pos += used;
    }
    bytes.erase(0, pos);
}

// Reads what the keyboard has, waiting at most waitMs for it; false when nothing came.
bool ReadKeyboardBytes(int waitMs) {
    pollfd poller = {Console.KeyboardFd, POLLIN, 0};
    if (poll(&poller, 1, waitMs) <= 0) return false;
    if ((poller.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
    char buffer[256];
    ssize_t n = read(Console.KeyboardFd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        Console.KeyboardClosed = true;  // hung up: no more keys will come
        return false;
    }
    if (n < 0) return false;
    Console.KeyBytes.append(buffer, static_cast<size_t>(n));
    return true;
}

}  // namespace

void StartTerminalView() {
    QueryTerminalSize();
    ResizePending = 0;
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnResize;
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &PreviousResizeAction);
    // Autowrap off, so that drawing the last cell of a row or of the screen never moves
    // or scrolls anything. The lines already on the terminal are scrolled up into its
    // history rather than erased; then the screen is ours.
    std::string out = "\x1b[0m\x1b[?7l";
    AppendCursorMove(out, 0, Console.Terminal.Rows - 1);
    for (int i = 0; i < Console.Terminal.Rows; ++i)
        out += '\n';
    out += "\x1b[H\x1b[2J";
    WriteAll(Console.OutputFd, out.data(), out.size());
    Console.Terminal.ShadowValid = false;
}

// Runs from exit hooks, also inside signal handlers: it builds its text in a fixed buffer.
namespace {

// The last row with a character on it (-1 for a blank screen); colours alone do not count.
int LowestWrittenRow() {
    const uint8_t* cells = ScreenCells();
    for (int y = ROWS - 1; y >= 0; --y) {
        for (int x = 0; x < COLUMNS; ++x) {
            uint8_t ch = cells[(y * COLUMNS + x) * 2];
            if (ch != BLANK && ch != 0) return y;
        }
    }
    return -1;
}

}  // namespace

void StopTerminalView() {
    char out[64];
    size_t length = 0;
    auto add = [&out, &length](const char* text) {
        while (*text != '\0' && length < sizeof out)
            out[length++] = *text++;
    };
    auto addNumber = [&add](int value) {
        char digits[12];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && n < 11);
        char text[12];
        for (int i = 0; i < n; ++i)
            text[i] = digits[n - 1 - i];
        text[n] = '\0';
        add(text);
    };
    // The shell's prompt goes below everything on the screen: after the closing message
    // that is where the cursor is; after Ctrl-C in a session it is below the status window,
    // never inside it.
    int row = Console.CursorY, column = Console.CursorX;
    int lowest = LowestWrittenRow();
    if (lowest > row) {
        row = lowest + 1;
        column = 0;
    }
    bool pastBottom = row >= ROWS;
    if (pastBottom) row = ROWS - 1;
    add("\x1b[0m\x1b[?7h\x1b[?25h\x1b[");
    addNumber(row + 1);
    add(";");
    addNumber(pastBottom ? COLUMNS : column + 1);
    add("H");
    // The shell's prompt starts on a line of its own, below what the program wrote last.
    if (column != 0 || pastBottom) add("\r\n");
    WriteAll(Console.OutputFd, out, length);
    sigaction(SIGWINCH, &PreviousResizeAction, nullptr);
}

void DrawTerminal() {
    TerminalView& view = Console.Terminal;
    std::string out;
    if (ResizePending) {
        ResizePending = 0;
        QueryTerminalSize();
        view.ShadowValid = false;
        out += "\x1b[0m\x1b[2J";
    }
    bool changed = AppendChangedCells(out);
    int x = Console.CursorX < view.Columns ? Console.CursorX : view.Columns - 1;
    int y = Console.CursorY < view.Rows ? Console.CursorY : view.Rows - 1;
    if (changed) out += "\x1b[0m";
    if (changed || x != view.ShownCursorX || y != view.ShownCursorY) {
        AppendCursorMove(out, x, y);
        view.ShownCursorX = x;
        view.ShownCursorY = y;
    }
    if (changed) out += "\x1b[?25h";
    if (!out.empty()) WriteAll(Console.OutputFd, out.data(), out.size());
}

void SetKeyboardRaw(bool raw) {
    int fd = Console.KeyboardFd;
    if (fd < 0 || raw == Console.KeyboardRaw || !isatty(fd)) return;
    if (!raw) {
        tcsetattr(fd, TCSANOW, &Console.KeyboardSaved);
        Console.KeyboardRaw = false;
        return;
    }
    if (tcgetattr(fd, &Console.KeyboardSaved) != 0) return;
    termios modes = Console.KeyboardSaved;
    // Keys one at a time, unechoed, Ctrl-S/Ctrl-Q and Ctrl-Z as keys. ISIG stays: Ctrl-C is
    // the break key and reaches us as SIGINT. Output processing stays, so a plain line end
    // written by anyone still starts the next line at its left.
    modes.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP);
    modes.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
    modes.c_lflag |= ISIG;
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &modes) == 0) Console.KeyboardRaw = true;
}

void PumpKeyboard(int waitMs) {
    if (Console.Output == View::Headless || Console.KeyboardFd < 0 || Console.KeyboardClosed) {
        return;
    }
    if (!ReadKeyboardBytes(waitMs) && Console.KeyBytes.empty()) return;
    while (ReadKeyboardBytes(0)) {
    }
    ParseKeyBytes(false);
    if (Console.KeyBytes.empty()) return;
    // A sequence is not complete: its rest normally follows at once. If it does not,
    // what came is taken as it stands (a lone ESC is the Escape key).
    if (ReadKeyboardBytes(SEQUENCE_WAIT_MS)) ParseKeyBytes(false);
    if (!Console.KeyBytes.empty()) ParseKeyBytes(true);
}

}  // namespace platform::console
