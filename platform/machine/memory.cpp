#include "platform/machine/memory.h"

#include <cstring>

namespace platform {
namespace {

constexpr uint32_t MEMORY_SIZE = 0x100000;
constexpr uint32_t GUARD_SIZE = 0x10000;

// Equipment word of the machine we emulate: bits 4-5 = 10 (80x25 colour), bit 0 (diskette
// present), bits 9-11 = 4 serial ports.
constexpr uint16_t EQUIPMENT_80X25_COLOUR = 0x0020 | 0x0001 | (4 << 9);
constexpr uint8_t VIDEO_MODE_COLOUR_TEXT = 3;

// Static and zero: the host supplies its pages as they are first touched, instead of
// clearing a megabyte at every start.
uint8_t memory[MEMORY_SIZE + GUARD_SIZE];

bool biosDataSet = false;

void SetBiosData() {
    biosDataSet = true;
    PokeWord(BIOS_DATA_SEGMENT, BDA_EQUIPMENT, EQUIPMENT_80X25_COLOUR);
    PokeByte(BIOS_DATA_SEGMENT, BDA_VIDEO_MODE, VIDEO_MODE_COLOUR_TEXT);
    PokeWord(BIOS_DATA_SEGMENT, BDA_SCREEN_COLUMNS, SCREEN_COLUMNS);
    // A blank screen in light grey on black, as DOS leaves it.
    for (int i = 0; i < SCREEN_COLUMNS * SCREEN_ROWS; ++i) {
        PokeByte(COLOUR_TEXT_SEGMENT, static_cast<uint16_t>(i * 2), ' ');
        PokeByte(COLOUR_TEXT_SEGMENT, static_cast<uint16_t>(i * 2 + 1), 0x07);
        PokeByte(MONO_TEXT_SEGMENT, static_cast<uint16_t>(i * 2), ' ');
        PokeByte(MONO_TEXT_SEGMENT, static_cast<uint16_t>(i * 2 + 1), 0x07);
    }
}

}  // namespace

uint8_t* Far(uint16_t segment, uint16_t offset) {
    if (!biosDataSet) SetBiosData();
    uint32_t linear = ((static_cast<uint32_t>(segment) << 4) + offset) % MEMORY_SIZE;
    return memory + linear;
}

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    return *Far(segment, offset);
}

uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    const uint8_t* p = Far(segment, offset);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    *Far(segment, offset) = value;
}

void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    uint8_t* p = Far(segment, offset);
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void ResetMemory() {
    std::memset(memory, 0, sizeof memory);
    SetBiosData();
}

}  // namespace platform
