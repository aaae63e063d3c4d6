// The 8250/16450 UART model. One read/write dispatcher handles DLAB aliasing and the read
// side effects; UartPendingCause works out the IIR from IER and the pending causes.
// Characters are paced at the programmed speed and format. Inside the machine only.
#pragma once

#include <cstdint>

#include "platform/lines/endpoint.h"

namespace platform {

namespace uart {
// Register offsets from the base address.
constexpr uint16_t RBR = 0, THR = 0, DLL = 0;  // receive / transmit; divisor low with DLAB
constexpr uint16_t IER = 1, DLM = 1;           // interrupt enable; divisor high with DLAB
constexpr uint16_t IIR = 2;                    // interrupt identification (read only)
constexpr uint16_t LCR = 3;                    // line control
constexpr uint16_t MCR = 4;                    // modem control
constexpr uint16_t LSR = 5;                    // line status
constexpr uint16_t MSR = 6;                    // modem status
constexpr uint16_t SCR = 7;                    // scratch
// IER: 0x01 data ready, 0x02 THR empty, 0x04 line status, 0x08 modem status
constexpr uint8_t IER_RDA = 0x01, IER_THRE = 0x02, IER_RLS = 0x04, IER_MS = 0x08;
// IIR: bit 0 set = nothing pending; bits 1-2 the cause; bits 3-7 read 0
constexpr uint8_t IIR_NONE = 0x01, IIR_RLS = 0x06, IIR_RDA = 0x04, IIR_THRE = 0x02, IIR_MS = 0x00;
// LCR: bits 0-1 data bits - 5, 0x04 two stop bits, 0x08 parity, 0x10 even, 0x20 stick,
// 0x40 break, 0x80 DLAB
constexpr uint8_t LCR_STOP2 = 0x04, LCR_PARITY = 0x08, LCR_EVEN = 0x10, LCR_STICK = 0x20,
                  LCR_BREAK = 0x40, LCR_DLAB = 0x80;
// MCR: 0x01 DTR, 0x02 RTS, 0x04 OUT1, 0x08 OUT2 (gates the interrupt line)
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT2 = 0x08;
// LSR: 0x01 data ready, 0x02 overrun, 0x20 THR empty, 0x40 transmitter empty
constexpr uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_THRE = 0x20, LSR_TEMT = 0x40;
// MSR: 0x08 delta DCD, 0x80 DCD (and CTS/DSR/RI, which we report as CTS and DSR on)
constexpr uint8_t MSR_DDCD = 0x08, MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_DCD = 0x80;
}  // namespace uart

struct Uart8250 {
    int Com = 0;  // 1..4
    uint16_t Base = 0;
    bool Probed = false;   // the endpoint has been connected (or failed to)
    bool Present = false;  // an endpoint is connected: registers answer
    Endpoint Line;
    // The card's clock as a multiple of the PC's 1.8432 MHz crystal (a setting of the
    // wiring): the same divisor gives this many times the speed.
    int Clock = 1;

    uint8_t Rbr = 0, Thr = 0, Ier = 0, Lcr = 0, Mcr = 0, Lsr = uart::LSR_THRE | uart::LSR_TEMT;
    uint8_t Msr = 0, Dll = 0x0C, Dlm = 0, Scr = 0;
    bool ThrFull = false;
    bool ThrePending = false;  // THR-empty interrupt condition
    bool ShiftBusy = false;
    uint8_t Shift = 0;
    int64_t TxDoneUs = 0;  // when the character in the shift register is on the line
    int64_t RxFreeUs = 0;  // the receiver can finish no character before this
    // Character times are rarely whole microseconds (173.6 at 57600): the remainders, in
    // 1/(115200 * Clock) us, are carried so that the line keeps its exact rate.
    int64_t TxRemainder = 0;
    int64_t RxRemainder = 0;
};

// The IIR value for these conditions.
uint8_t UartPendingCause(uint8_t ier, bool lineStatus, bool dataReady, bool thrEmpty,
                         bool modemDelta);
// The level of the UART's interrupt output (already gated by OUT2).
bool UartInterruptLine(const Uart8250& u);

uint8_t UartRead(Uart8250& u, uint16_t offset, int64_t nowUs);
void UartWrite(Uart8250& u, uint16_t offset, uint8_t value, int64_t nowUs);

// The earliest event of this UART not yet processed (-1: none).
int64_t UartNextEventUs(Uart8250& u);
// Processes the earliest event if it is due by nowUs; false when none was.
bool UartStep(Uart8250& u, int64_t nowUs);
// Moves bytes between the endpoint and the host (system calls: not for every character).
// With catchUp, input read now is due at the times it came in, possibly already past (the
// caller then catches up); true when input was read.
bool UartPump(Uart8250& u, int64_t nowUs, bool catchUp = false);
// Follows the carrier of the endpoint into MSR (cheap enough for every event).
void UartPollCarrier(Uart8250& u, int64_t nowUs);

int64_t UartCharacterUs(const Uart8250& u);
// The same in 1/UartTicksPerUs microseconds, exactly.
int64_t UartCharacterTicks(const Uart8250& u);
// 115200 * Clock: the speed at divisor 1.
int64_t UartTicksPerUs(const Uart8250& u);
LineFormat UartLineFormat(const Uart8250& u);

}  // namespace platform
