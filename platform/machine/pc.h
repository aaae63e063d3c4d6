// The PC's hardware as the serial driver sees it: an I/O port space with four 8250/16450
// UARTs (0x3F8, 0x2F8, 0x3E8, 0x2E8) and the two 8259 interrupt controllers (0x20/0x21,
// 0xA0/0xA1), interrupt vectors, the processor's interrupt flag, and the BIOS services
// that go with them. An address with no device reads 0xFF.
//
// Interrupts are cooperative: devices advance, and a pending unmasked IRQ is delivered by
// calling the handler on its vector, only inside PortIn, PortOut and DelayMs (and when
// EnableInterrupts lets held interrupts through). The handler must end with an EOI.
#pragma once

#include <cstdint>

namespace platform {

using InterruptHandler = void (*)();

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

// CLI / STI. Interrupts are on at start.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();

// Interrupt vectors 0..255; a vector nobody set holds nullptr.
InterruptHandler GetVector(uint8_t vector);
void SetVector(uint8_t vector, InterruptHandler handler);

// BIOS interrupt 14h, function 0: initialise serial port portIndex (0 = COM1) from the
// byte: bits 7-5 speed code (110..9600), bits 4-3 parity, bit 2 two stop bits, bits 1-0
// data bits - 5. Returns line status in the high byte and modem status in the low byte.
uint16_t BiosSerialInit(uint16_t portIndex, uint8_t init);
// The speed in bits per second that serial port portIndex (0 = COM1) runs at as now
// programmed: its card's clock (a setting of the wiring, see ParseEndpointSetting) over
// the divisor. What the program asked for is the same only on a card with the PC's clock.
// 0 when the port has no UART.
uint32_t SerialLineSpeed(uint16_t portIndex);
// BIOS interrupt 11h: the equipment word.
uint16_t BiosEquipment();
// The tick count at 0040:006C, about 18.2 a second, brought up to date from the clock.
uint32_t BiosTickCount();

// A fresh machine for tests: memory and BIOS data area reset, UARTs disconnected from
// their endpoints, PIC masks as DOS leaves them (master 0xB8: IRQ 3 and 4 masked; slave
// 0xBD), vectors cleared, interrupts on.
void ResetMachine();

}  // namespace platform
