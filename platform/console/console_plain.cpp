// The screen as plain lines of text, for when standard output is a file or a pipe: a row
// is printed once it is complete and has changed, so that a transfer's log reads as a
// list of what appeared: the prompts with their answers, one line per status message and
// per field change ("File name .....: README.TXT"), no escape sequences.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console/console_cp437.h"
#include "platform/console/console_state.h"
#include "platform/machine/clock.h"

namespace platform::console {
namespace {

// A row whose change is only in its digits (a byte counter) is printed at most this often;
// its last value is printed before the row shows anything else.
constexpr int64_t COUNTER_INTERVAL_MS = 1000;

bool IsBlank(uint8_t code) {
    return code == ' ' || code == 0x00 || code == 0xFF;
}
// The single and double box-drawing characters of code page 437.
bool IsFrame(uint8_t code) {
    return code >= 0xB3 && code <= 0xDA;
}

// A row's characters from column 0 up to end, without frames and the blanks around them,
// and without trailing blanks. Leading blanks stay unless a frame was stripped with them,
// so that indented text keeps its indent.
std::string RowCodes(int y, int end) {
    const uint8_t* cells = ScreenCells() + y * COLUMNS * 2;
    std::string codes;
    for (int x = 0; x < end; ++x)
        codes.push_back(static_cast<char>(cells[x * 2]));
    auto at = [&codes](size_t i) { return static_cast<uint8_t>(codes[i]); };
    size_t first = 0;
    bool framed = false;
    while (first < codes.size() && (IsBlank(at(first)) || IsFrame(at(first)))) {
        framed = framed || IsFrame(at(first));
        ++first;
    }
    if (!framed) first = 0;
    size_t last = codes.size();
    while (last > first && (IsBlank(at(last - 1)) || IsFrame(at(last - 1))))
        --last;
    return codes.substr(first, last - first);
}

std::string ToUtf8(const std::string& codes) {
    std::string text;
    for (char code : codes)
        cp437::AppendUtf8(text, cp437::ToUnicode(static_cast<uint8_t>(code)));
    return text;
}

std::string RowText(int y) {
    const PlainView& view = Console.Plain;
    if (y == view.LabelRow &&
        std::memcmp(view.LabelCells, ScreenCells() + y * COLUMNS * 2, COLUMNS * 2) == 0)
        return view.LabelText;
    return ToUtf8(RowCodes(y, COLUMNS));
}

// The row with each run of digits as one '#': two texts with the same skeleton differ in
// their numbers only.
std::string Skeleton(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (!digit) {
            out.push_back(text[i]);
        } else if (i == 0 || !(text[i - 1] >= '0' && text[i - 1] <= '9')) {
            out.push_back('#');
        }
    }
    return out;
}

void Write(const std::string& text) {
    const char* data = text.data();
    size_t length = text.size();
    while (length > 0) {
        ssize_t n = write(Console.OutputFd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void PrintRow(int y, const std::string& text) {
    PlainView& view = Console.Plain;
    if (view.PartialRow >= 0) {
        const std::string& prompt = view.PartialText;
        bool sameRow = view.PartialRow == y;
        view.PartialRow = -1;
        if (sameRow && text.compare(0, prompt.size(), prompt) == 0) {
            Write(text.substr(prompt.size()) + "\n");
            return;
        }
        std::string trimmed = prompt.substr(0, prompt.find_last_not_of(' ') + 1);
        if (sameRow && text == trimmed) {
            Write("\n");
            return;
        }
        Write("\n");
    }
    Write(text + "\n");
}

// Held counter values are printed before any other news, so the log keeps the order in
// which things appeared.
void PrintHeldRows(int64_t now) {
    PlainView& view = Console.Plain;
    for (int y = 0; y < ROWS; ++y) {
        if (!view.HasHeld[y]) continue;
        PrintRow(y, view.Held[y]);
        view.Printed[y] = view.Held[y];
        view.PrintedAtMs[y] = now;
        view.HasHeld[y] = false;
    }
}

void UpdateRow(int y, const std::string& text, int64_t now, bool final) {
    PlainView& view = Console.Plain;
    if (text == view.Printed[y]) {
        view.HasHeld[y] = false;
        return;
    }
    // The cursor on a row means it is still being written, unless the row shows a value
    // that was complete when it was held back.
    bool held = view.HasHeld[y] && text == view.Held[y];
    bool writing = y == Console.CursorY && Console.CursorX != Console.WindowLeft && !held;
    if (text.empty()) {
        // Blanked: nothing new to print, but a held value is the last one the row showed.
        PrintHeldRows(now);
        view.Printed[y].clear();
        return;
    }
    if (writing && !final) return;
    bool counter = !view.Printed[y].empty() && Skeleton(text) == Skeleton(view.Printed[y]);
    if (counter && !final && now - view.PrintedAtMs[y] < COUNTER_INTERVAL_MS) {
        view.Held[y] = text;
        view.HasHeld[y] = true;
        return;
    }
    view.HasHeld[y] = false;
    if (!counter) PrintHeldRows(now);
    PrintRow(y, text);
    view.Printed[y] = text;
    view.PrintedAtMs[y] = now;
}

bool AnyHeld() {
    for (bool held : Console.Plain.HasHeld) {
        if (held) return true;
    }
    return false;
}

}  // namespace

void FlushPlain(bool final) {
    PlainView& view = Console.Plain;
    const uint8_t* cells = ScreenCells();
    bool same = view.SnapshotValid &&
                std::memcmp(view.Snapshot, cells, sizeof view.Snapshot) == 0 &&
                view.SnapshotCursorX == Console.CursorX && view.SnapshotCursorY == Console.CursorY;
    if (same && !final && !AnyHeld()) return;
    int64_t now = Now();
    // Only rows that can print something are looked at: a status window changes one field
    // at a time, many times a second, and rebuilding every row's text each time cost more
    // than the transfer it shows. A row whose cells are as last seen prints nothing unless
    // it holds a counter back or the cursor (which marks a row still being written) is or
    // was on it.
    for (int y = 0; y < ROWS; ++y) {
        size_t row = static_cast<size_t>(y) * COLUMNS * 2;
        bool changed =
            !view.SnapshotValid || std::memcmp(view.Snapshot + row, cells + row, COLUMNS * 2) != 0;
        if (changed || final || view.HasHeld[y] || y == Console.CursorY ||
            y == view.SnapshotCursorY)
            UpdateRow(y, RowText(y), now, final);
    }
    if (final && view.PartialRow >= 0) {
        view.PartialRow = -1;
        Write("\n");
    }
    std::memcpy(view.Snapshot, cells, sizeof view.Snapshot);
    view.SnapshotValid = true;
    view.SnapshotCursorX = Console.CursorX;
    view.SnapshotCursorY = Console.CursorY;
}

void ShowPromptPlain() {
    if (Console.Output != View::Plain) return;
    FlushPlain(false);
    PlainView& view = Console.Plain;
    int y = Console.CursorY;
    // The prompt up to the cursor, its trailing blank kept, so the answer follows it.
    const uint8_t* cells = ScreenCells() + y * COLUMNS * 2;
    std::string codes;
    for (int x = 0; x < Console.CursorX; ++x)
        codes.push_back(static_cast<char>(cells[x * 2]));
    if (codes.find_first_not_of(' ') == std::string::npos) return;
    std::string prompt = ToUtf8(codes);
    if (view.PartialRow >= 0) Write("\n");
    Write(prompt);
    view.PartialRow = y;
    view.PartialText = prompt;
}

void WriteLinePlain(const std::string& text) {
    FlushPlain(false);
    PlainView& view = Console.Plain;
    if (view.PartialRow >= 0) Write("\n");
    view.PartialRow = -1;
    Write(text + "\n");
}

void LabelRowForLog(const std::string& cells) {
    PlainView& view = Console.Plain;
    int y = Console.CursorY;
    view.LabelRow = y;
    size_t first = cells.find_first_not_of(' ');
    size_t last = cells.find_last_not_of(' ');
    std::string codes = first == std::string::npos ? "" : cells.substr(first, last - first + 1);
    view.LabelText = ToUtf8(codes);
    std::memcpy(view.LabelCells, ScreenCells() + y * COLUMNS * 2, COLUMNS * 2);
}

void BeforeScrollPlain() {
    if (Console.Output != View::Plain) return;
    // Whatever is on the window's rows is complete now: print it before it moves.
    FlushPlain(true);
    if (Console.WindowLeft != 0 || Console.WindowRight != COLUMNS - 1) return;
    // A full-width window scrolls whole rows: what was printed moves up with them, so the
    // rows that only moved are not printed a second time.
    PlainView& view = Console.Plain;
    for (int y = Console.WindowTop; y < Console.WindowBottom; ++y) {
        view.Printed[y] = view.Printed[y + 1];
        view.PrintedAtMs[y] = view.PrintedAtMs[y + 1];
        view.Held[y] = view.Held[y + 1];
        view.HasHeld[y] = view.HasHeld[y + 1];
    }
    view.Printed[Console.WindowBottom].clear();
    view.HasHeld[Console.WindowBottom] = false;
    view.SnapshotValid = false;
}

}  // namespace platform::console
