// The line tap: with DORVAK_TAP=FILE, every byte that crosses an emulated line, each way,
// is written to FILE with its time, a line of text per burst ("SECONDS COMn TX|RX hex...").
// tapdecode reads it back as frames.
#pragma once

#include <cstdint>

namespace platform {

// One byte: fromUart for what the UART sent (TX), else what it received (RX). The file is
// opened at the first byte; without DORVAK_TAP nothing is written.
void TapByte(int com, bool fromUart, uint8_t byte, int64_t timeUs);
// Ends the last line and closes the file. Safe to call more than once.
void CloseTap();

}  // namespace platform
