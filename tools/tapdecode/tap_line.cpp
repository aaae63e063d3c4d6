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

bool ParseRateComment(const std::string& text, int& com, long& bps, double& charsPerSecond) {
    std::istringstream in(text);
    std::string hash, port, line, units, format;
    long speed = 0;
    if (!(in >> hash >> port >> line >> speed >> units >> format)) return false;
    if (hash != "#" || line != "line" || units != "bit/s" || speed <= 0) return false;
    if (port.size() < 4 || port.size() > 6 || port.compare(0, 3, "COM") != 0) return false;
    char* end = nullptr;
    long number = std::strtol(port.c_str() + 3, &end, 10);
    if (*end != '\0' || number < 0) return false;
    bool formatGood = format.size() == 3 && format[0] >= '5' && format[0] <= '8' &&
                      std::string("NOEMS").find(format[1]) != std::string::npos &&
                      (format[2] == '1' || format[2] == '2');
    if (!formatGood) return false;
    int bits = 1 + (format[0] - '0') + (format[1] != 'N') + (format[2] - '0');
    com = int(number);
    bps = speed;
    charsPerSecond = double(speed) / bits;
    return true;
}

}  // namespace tapdecode
