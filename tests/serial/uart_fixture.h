// A fresh emulated PC on the virtual clock with the four COM ports wired to in-memory
// wires, for register-level tests of the UART driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/machine/pc.h"
#include "platform/machine/wiring.h"

namespace uart_test {

using ByteList = std::vector<uint8_t>;

constexpr uint16_t COM_BASES[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t COM_VECTORS[5] = {0, 0x0C, 0x0B, 0x0C, 0x0B};

// What taking a port over changes and giving it back must restore.
struct PortSnapshot {
    uint8_t PicMask = 0;
    uint8_t Lcr = 0;
    uint8_t Mcr = 0;
    uint8_t Ier = 0;
    uint16_t Divisor = 0;
    platform::InterruptHandler Vector = nullptr;
    bool operator==(const PortSnapshot&) const = default;
};
void PrintTo(const PortSnapshot& s, std::ostream* out);

// Registers of COM port com, read without side effects on the data path.
PortSnapshot Snapshot(int com);
uint16_t ReadDivisor(int com);
uint8_t ReadRegister(int com, uint16_t offset);
void WriteRegister(int com, uint16_t offset, uint8_t value);
// Programs COM port com directly, as another program might have left it.
void PresetPort(int com, uint8_t lcr, uint16_t divisor, uint8_t mcr, uint8_t ier);

// A handler that stands for whatever held the vector before the driver.
void ForeignHandler();

// `count` bytes that are neither XON nor XOFF, numbered from `first`.
ByteList DataBytes(size_t count, size_t first = 0);

class UartTest : public ::testing::Test {
protected:
    void SetUp() override { StartMachine(); }
    void TearDown() override { StopMachine(); }
    void StartMachine();
    void StopMachine();

    // Puts bytes on the far side of COM port com now; the UART takes them at line pace.
    void Feed(const ByteList& bytes, int com = 1);
    void FeedAt(int64_t timeMs, uint8_t byte, int com = 1);
    // Lets virtual time run.
    void Run(uint32_t ms);
    // Bytes that went out on the line of COM port com.
    ByteList Sent(int com = 1) const;
    // Takes n received bytes (each must be there).
    ByteList Take(size_t n);
    size_t CountSent(uint8_t byte, int com = 1) const;

    platform::MemoryWire Wires[5];
};

}  // namespace uart_test
