// The 8250/16450 UART's registers, as offsets from a port's base address, and their bits:
// one map for the emulated chip (uart8250) and for the driver that programs it.
#pragma once

#include <cstdint>

namespace platform::uart {

// RBR (read) / THR (write), DLAB clear: the received byte / the byte to send.
constexpr uint16_t RBR = 0;
constexpr uint16_t THR = 0;
// DLL / DLM, DLAB set: divisor latch low and high byte; speed = DIVISOR_CLOCK / divisor.
constexpr uint16_t DLL = 0;
constexpr uint16_t DLM = 1;
constexpr uint32_t DIVISOR_CLOCK = 115200;  // the PC's 1.8432 MHz crystal over 16
// IER: 0 received data | 1 THR empty | 2 line status | 3 modem status | 4-7 always 0.
constexpr uint16_t IER = 1;
constexpr uint8_t IER_RECEIVED_DATA = 0x01;
constexpr uint8_t IER_THR_EMPTY = 0x02;
constexpr uint8_t IER_LINE_STATUS = 0x04;
constexpr uint8_t IER_MODEM_STATUS = 0x08;
constexpr uint8_t IER_ALL = 0x0F;
// IIR (read only): 0 nothing pending | 1-2 the cause pending with the highest priority (11
// line status, 10 received data, 01 THR empty, 00 modem status) | 3-7 always 0, so that an
// address with no UART, which reads 0xFF, tells itself apart.
constexpr uint16_t IIR = 2;
constexpr uint8_t IIR_NONE_PENDING = 0x01;
constexpr uint8_t IIR_CAUSE = 0x06;
constexpr uint8_t IIR_LINE_STATUS = 0x06;
constexpr uint8_t IIR_RECEIVED_DATA = 0x04;
constexpr uint8_t IIR_THR_EMPTY = 0x02;
constexpr uint8_t IIR_MODEM_STATUS = 0x00;
constexpr uint8_t IIR_ALWAYS_CLEAR = 0xF8;
// LCR: 0-1 data bits - 5 | 2 two stop bits | 3 parity enable | 4 even parity | 5 stick
// parity | 6 break | 7 DLAB (divisor latch access).
constexpr uint16_t LCR = 3;
constexpr uint8_t LCR_WORD_LENGTH = 0x03;
constexpr uint8_t LCR_TWO_STOP_BITS = 0x04;
constexpr uint8_t LCR_PARITY_ENABLE = 0x08;
constexpr uint8_t LCR_EVEN_PARITY = 0x10;
constexpr uint8_t LCR_STICK_PARITY = 0x20;
constexpr uint8_t LCR_BREAK = 0x40;
constexpr uint8_t LCR_DLAB = 0x80;
// MCR: 0 DTR | 1 RTS | 2 OUT1 | 3 OUT2 (gates the UART's interrupt onto the bus) | 4 loop |
// 5-7 always 0.
constexpr uint16_t MCR = 4;
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT2 = 0x08;
constexpr uint8_t MCR_WRITABLE = 0x1F;
// LSR (read only): 0 data ready | 1 overrun | 2 parity error | 3 framing error | 4 break |
// 5 THR empty | 6 transmitter empty (THR and shift register) | 7 always 0.
constexpr uint16_t LSR = 5;
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_OVERRUN = 0x02;
constexpr uint8_t LSR_THR_EMPTY = 0x20;
constexpr uint8_t LSR_TRANSMITTER_EMPTY = 0x40;
// MSR (read only): 0-3 changed since the last read: CTS, DSR, ring ended, DCD | 4 CTS |
// 5 DSR | 6 ring | 7 DCD (carrier).
constexpr uint16_t MSR = 6;
constexpr uint8_t MSR_CHANGES = 0x0F;
constexpr uint8_t MSR_DCD_CHANGED = 0x08;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_DCD = 0x80;
// SCR: a scratch byte, kept and read back.
constexpr uint16_t SCR = 7;

}  // namespace platform::uart
