// Turning bytes into short readable text: quoted strings, runs and hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tapdecode {

// printf into a string of at most 511 characters.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...);

// "1 header", "3 headers".
std::string Counted(long n, const char* what);

// Printable ASCII, CR or LF.
bool IsTexty(uint8_t b);

// A short summary of stray bytes, of which `bytes` holds the first ones of `total`: text in
// quotes, runs of one byte as "08 x10", the rest in hex; " ..." when not all of them fit.
std::string SummarizeBytes(const std::vector<uint8_t>& bytes, size_t total);

// bytes[from, to) in double quotes, at most `max` of them, other bytes as \xNN.
std::string QuotedText(const std::vector<uint8_t>& bytes, size_t from, size_t to, size_t max);
// The same for a string of bytes from the line.
std::string QuotedText(const std::string& bytes, size_t max);

// The text with every byte a terminal could act on (controls, DEL, bytes above 0x7E) as \xNN:
// the last guard before a line of the report reaches the terminal.
std::string Printable(const std::string& text);

}  // namespace tapdecode
