// Code page 437, the PC's character set, and UTF-8: what a screen cell shows on a modern
// terminal, and what a key typed there stands for on the PC.
#pragma once

#include <cstdint>
#include <string>

namespace platform::cp437 {

// The glyph of a screen cell's character. Codes 0x01-0x1F and 0x7F have glyphs of their
// own on the PC (☺ ☻ ♥ ... ⌂) and map to them, never to a control character; 0x00 shows
// as a blank.
char32_t ToUnicode(uint8_t code);
// The code page 437 code of a character, or -1 when the PC cannot show it. Printable
// ASCII maps to itself; control characters map to nothing.
int FromUnicode(char32_t character);

void AppendUtf8(std::string& out, char32_t character);
// The glyph of a cell, as UTF-8.
std::string GlyphUtf8(uint8_t code);

// Decodes the UTF-8 sequence starting at text[pos]. Returns its length in bytes and sets
// character; 0 when the sequence is cut short at the end of text (more bytes may follow);
// -1 for a byte that cannot start or continue a sequence (the caller drops one byte).
int DecodeUtf8(const std::string& text, size_t pos, char32_t& character);

}  // namespace platform::cp437
