/*
 * Turns raw bytes into short ASCII text in two layers. SummarizeBytes and QuotedText choose how
 * bytes are shown and escape them through AppendQuoted and Format; Printable then works on
 * finished text and leaves backslashes alone, so earlier escapes are not doubled.
 */
#include "show_bytes.h"

#include <cstdarg>
#include <cstdio>

namespace tapdecode {

namespace {
constexpr uint8_t CR = 0x0D, LF = 0x0A;

// Takes only bytes that pass IsTexty; escaping the backslash keeps a literal \x41 in the data
// distinct from an escaped byte.
void AppendQuoted(std::string& out, uint8_t b) {
    if (b == CR)
        out += "\\r";
    else if (b == LF)
        out += "\\n";
    else if (b == '"' || b == '\\')
        out += Format("\\%c", b);
    else
        out += char(b);
}
}  // namespace

std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Counted(long n, const char* what) {
    return Format("%ld %s%s", n, what, n == 1 ? "" : "s");
}

bool IsTexty(uint8_t b) {
    return (b >= 0x20 && b < 0x7F) || b == CR || b == LF;
}

std::string SummarizeBytes(const std::vector<uint8_t>& bytes, size_t total) {
    std::string out;
    size_t i = 0;
    while (i < bytes.size() && out.size() < 60) {
        size_t run = i;
        while (run < bytes.size() && bytes[run] == bytes[i])
            ++run;
        size_t text = i;
        while (text < bytes.size() && IsTexty(bytes[text]))
            ++text;
        if (!out.empty()) out += ' ';
        // A run wins over text only where it starts an item: "aaaa" gives 61 x4, but "baaaa" stays
        // one quoted string.
        if (run - i >= 4) {
            out += Format("%02x x%zu", bytes[i], run - i);
            i = run;
        } else if (text - i >= 2) {
            out += '"';
            // Stopping at 70 also ends the outer loop, whose limit is 60.
            for (; i < text && out.size() < 70; ++i)
                AppendQuoted(out, bytes[i]);
            out += '"';
        } else {
            out += Format("%02x", bytes[i++]);
        }
    }
    // With 48 bytes held of 200, this marks the rest even when all 48 were shown.
    if (i < total) out += " ...";
    return out;
}

std::string QuotedText(const std::vector<uint8_t>& bytes, size_t from, size_t to, size_t max) {
    std::string out = "\"";
    for (size_t i = from; i < to && i < from + max; ++i) {
        if (IsTexty(bytes[i]))
            AppendQuoted(out, bytes[i]);
        else
            out += Format("\\x%02x", bytes[i]);
    }
    if (to > from + max) out += "...";
    return out + "\"";
}

std::string QuotedText(const std::string& bytes, size_t max) {
    std::vector<uint8_t> all(bytes.begin(), bytes.end());
    return QuotedText(all, 0, all.size(), max);
}

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, 0xE9 would otherwise print as ffffffe9.
        auto b = static_cast<uint8_t>(c);
        if (b >= 0x20 && b < 0x7F)
            out += c;
        else
            out += Format("\\x%02x", b);
    }
    return out;
}

}  // namespace tapdecode
