// Conventional memory of the emulated PC: the BIOS data area and the text screen live
// here at their real segment:offset addresses.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t BDA_EQUIPMENT = 0x10;       // word: equipment list (int 11h)
constexpr uint16_t BDA_VIDEO_MODE = 0x49;      // byte: current video mode (3 colour, 7 mono)
constexpr uint16_t BDA_SCREEN_COLUMNS = 0x4A;  // word: columns on the screen
constexpr uint16_t BDA_TICK_COUNT = 0x6C;      // dword: timer ticks since midnight

constexpr uint16_t COLOUR_TEXT_SEGMENT = 0xB800;
constexpr uint16_t MONO_TEXT_SEGMENT = 0xB000;
constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;

// Address of a byte of the emulated 1 MiB memory (segment * 16 + offset, wrapped at 1 MiB;
// 64 KiB beyond the end are kept so that a word or a screen row never runs off the end).
uint8_t* Far(uint16_t segment, uint16_t offset);
uint8_t PeekByte(uint16_t segment, uint16_t offset);
uint16_t PeekWord(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);

// Clears memory and sets the BIOS data area of a colour PC in 80x25 text mode (mode 3,
// 80 columns, equipment word for 80x25 colour, one diskette, four serial ports).
void ResetMemory();

}  // namespace platform
