// One line of a tap: "<seconds> COM<n> <TX|RX> <hex bytes...>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tapdecode {

struct TapLine {
    double Time = 0;
    int Com = 0;
    bool Tx = false;
    std::vector<uint8_t> Bytes;
    bool Damaged = false;  // a token that was no byte ended the line early
};

// False when the line does not begin with a finite time, COM and a number of at most three
// digits, and TX or RX; `out` is then partly filled. A token after those that is no two-digit
// hex byte ends the bytes and sets Damaged.
bool ParseTapLine(const std::string& text, TapLine& out);

// A comment "# COMn line BPS bit/s 8N1" (data bits, parity N/O/E/M/S, stop bits), which the
// tap writes when a port's format changes. False for any other line.
bool ParseRateComment(const std::string& text, int& com, long& bps, double& charsPerSecond);

}  // namespace tapdecode
