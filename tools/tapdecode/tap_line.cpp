#include "tap_line.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace tapdecode {

namespace {

int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseLineStart(std::istringstream& in, TapLine& out) {
    std::string time, com, dir;
    if (!(in >> time >> com >> dir)) return false;
    char* end = nullptr;
    out.Time = std::strtod(time.c_str(), &end);
    if (end == time.c_str() || *end != '\0' || !std::isfinite(out.Time)) return false;
    if (com.size() < 4 || com.size() > 6 || com.compare(0, 3, "COM") != 0) return false;
    out.Com = 0;
    for (size_t i = 3; i < com.size(); ++i) {
        if (com[i] < '0' || com[i] > '9') return false;
        out.Com = out.Com * 10 + (com[i] - '0');
    }
    if (dir != "TX" && dir != "RX") return false;
    out.Tx = dir == "TX";
    return true;
}

}  // namespace

bool ParseTapLine(const std::string& text, TapLine& out) {
    std::istringstream in(text);
    if (!ParseLineStart(in, out)) return false;
    std::string token;
    while (in >> token) {
        int high = token.size() == 2 ? HexNibble(token[0]) : -1;
        int low = token.size() == 2 ? HexNibble(token[1]) : -1;
        if (high < 0 || low < 0) {
            out.Damaged = true;
            break;
        }
        out.Bytes.push_back(uint8_t(high * 16 + low));
    }
    return true;
}

}  // namespace tapdecode
