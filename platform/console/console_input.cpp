// Typed-line input, as a DOS program reads its standard input: the user types a line and
// ends it with Enter; reads take from that line and a new one is typed when it is used up.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/console/console.h"
#include "platform/console/console_cp437.h"
#include "platform/console/console_state.h"
#include "platform/host/process.h"

namespace platform {
namespace {

using namespace console;

constexpr char LINE_END = '\r';
constexpr int POLL_MS = 100;
constexpr int ENTER_KEY = 13, BACKSPACE_KEY = 8, ESCAPE_KEY = 27, DELETE_CODE = 127;

bool IsSkipped(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// How a typed line shows on the screen: its UTF-8 characters as code page 437 cells.
std::string ScreenForm(const std::string& line) {
    std::string cells;
    for (size_t pos = 0; pos < line.size();) {
        char32_t character = 0;
        int length = cp437::DecodeUtf8(line, pos, character);
        if (length <= 0) {
            cells.push_back(line[pos]);  // not UTF-8: the byte is the PC's own character
            ++pos;
            continue;
        }
        int code = cp437::FromUnicode(character);
        cells.push_back(code >= 0 ? static_cast<char>(code) : '?');
        pos += static_cast<size_t>(length);
    }
    return cells;
}

bool TakePushedLine(std::string& line) {
    std::string& pushed = Console.Pushed;
    if (pushed.empty()) return false;
    size_t end = pushed.find('\n');
    line = pushed.substr(0, end);
    pushed.erase(0, end == std::string::npos ? pushed.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// A line from a pipe, a file or a terminal in its own line mode. False at the end of
// input with nothing typed. Waits in short polls so the break key is seen.
bool ReadStreamLine(std::string& line) {
    std::string& bytes = Console.TypedBytes;
    for (;;) {
        size_t end = bytes.find('\n');
        if (end != std::string::npos) {
            line = bytes.substr(0, end);
            bytes.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        CheckBreak();
        pollfd poller = {Console.TypedFd, POLLIN, 0};
        if (poll(&poller, 1, POLL_MS) <= 0) continue;
        char buffer[512];
        ssize_t n = read(Console.TypedFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            line = bytes;
            bytes.clear();
            return !line.empty();
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

void EraseLastCharacter(std::string& line) {
    while (!line.empty() && (static_cast<uint8_t>(line.back()) & 0xC0) == 0x80)
        line.pop_back();
    if (!line.empty()) line.pop_back();
    WriteText("\b \b");
}

// Line editing on our own raw terminal: characters are echoed as cells as they are typed,
// Backspace takes one back, Escape the whole line, Enter ends it.
bool EditLine(std::string& line) {
    for (;;) {
        CheckBreak();
        FlushScreen();
        if (Console.Keys.empty()) {
            if (Console.KeyboardClosed) return !line.empty();
            PumpKeyboard(POLL_MS);
            continue;
        }
        int key = Console.Keys.front();
        Console.Keys.pop_front();
        if (key == 0) {  // an extended key and its scan code: nothing to type
            if (!Console.Keys.empty()) Console.Keys.pop_front();
        } else if (key == ENTER_KEY || key == '\n') {
            WriteText("\r\n");
            return true;
        } else if (key == BACKSPACE_KEY) {
            if (!line.empty()) EraseLastCharacter(line);
        } else if (key == ESCAPE_KEY) {
            while (!line.empty())
                EraseLastCharacter(line);
        } else if (key >= ' ' && key != DELETE_CODE && line.size() + 4 <= MAX_TYPED_LINE) {
            cp437::AppendUtf8(line, cp437::ToUnicode(static_cast<uint8_t>(key)));
            WriteText(std::string(1, static_cast<char>(key)));
        }
    }
}

// Types the next line: shows the prompt, reads, echoes. The line ends with CR; false when
// input has ended (the line is then empty, as if Enter alone was pressed).
bool FetchLine() {
    Console.TypedLine.clear();
    Console.TypedPos = 0;
    std::string line;
    bool typed = false;
    bool echoed = false;
    if (Console.Output == View::Headless) {
        typed = TakePushedLine(line);
    } else if (!Console.TypedEnded && Console.TypedFd >= 0) {
        ShowPromptPlain();
        FlushScreen();
        bool sameTerminal = Console.TypedFd == Console.KeyboardFd && Console.KeyboardRaw;
        if (sameTerminal && Console.Output == View::Terminal) {
            typed = EditLine(line);
            echoed = typed;
        } else {
            // The terminal's own line editing and echo while the line is typed.
            if (sameTerminal) SetKeyboardRaw(false);
            typed = ReadStreamLine(line);
            if (sameTerminal) SetKeyboardRaw(true);
        }
        Console.TypedEnded = !typed;
    }
    if (!echoed) WriteText(ScreenForm(line) + "\r\n");
    Console.TypedLine = line + LINE_END;
    return typed;
}

// The decimal number in text; false when text is not one or does not fit 32 bits.
bool ParseNumber(const std::string& text, int32_t& value) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) return false;
    int64_t number = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9') return false;
        number = number * 10 + (text[pos] - '0');
        if (number > 2147483648LL) return false;
    }
    if (negative) number = -number;
    if (number > INT32_MAX || number < INT32_MIN) return false;
    value = static_cast<int32_t>(number);
    return true;
}

}  // namespace

namespace console {

void ResetTypedInput() {
    Console.TypedLine.clear();
    Console.TypedPos = 0;
    Console.TypedEnded = false;
    Console.TypedBytes.clear();
}

}  // namespace console

char ReadTypedChar() {
    CheckBreak();
    if (Console.TypedPos >= Console.TypedLine.size()) FetchLine();
    return Console.TypedLine[Console.TypedPos++];
}

bool ReadTypedNumber(int32_t& value) {
    CheckBreak();
    std::string& line = Console.TypedLine;
    size_t& pos = Console.TypedPos;
    for (bool more = true;;) {
        if (pos >= line.size()) more = FetchLine();
        while (pos < line.size() && IsSkipped(line[pos]))
            ++pos;
        if (pos < line.size() || !more) break;
    }
    std::string token;
    while (pos < line.size() && static_cast<uint8_t>(line[pos]) > ' ' &&
           static_cast<uint8_t>(line[pos]) != DELETE_CODE) {
        token.push_back(line[pos++]);
    }
    if (ParseNumber(token, value)) return true;
    WriteLine(token.empty() ? "No number was typed: input has ended."
                            : "Not a number: " + ScreenForm(token));
    return false;
}

std::string ReadTypedLine() {
    CheckBreak();
    if (Console.TypedPos >= Console.TypedLine.size()) FetchLine();
    std::string& line = Console.TypedLine;
    size_t end = line.find(LINE_END, Console.TypedPos);
    size_t length = std::min(end - Console.TypedPos, MAX_TYPED_LINE);
    std::string text = line.substr(Console.TypedPos, length);
    Console.TypedPos += length;
    return text;
}

void DiscardTypedLine() {
    Console.TypedPos = Console.TypedLine.size();
}

}  // namespace platform
