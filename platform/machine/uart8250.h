// The 8250/16450 UART model. One read/write dispatcher handles DLAB aliasing and the read
// side effects; UartPendingCause works out the IIR from IER and the pending causes.
// Characters are paced at the programmed speed and format. Inside the machine only.
#pragma once

#include <cstdint>

#include "platform/lines/endpoint.h"
#include "platform/machine/uart_registers.h"

namespace platform {

struct Uart8250 {
    int Com = 0;  // 1..4
    uint16_t Base = 0;
    bool Probed = false;   // the endpoint has been connected (or failed to)
    bool Present = false;  // an endpoint is connected: registers answer
    Endpoint Line;
    // The card's clock as a multiple of the PC's 1.8432 MHz crystal (a setting of the
    // wiring): the same divisor gives this many times the speed.
    int Clock = 1;

    uint8_t Rbr = 0, Thr = 0, Ier = 0, Lcr = 0, Mcr = 0,
            Lsr = uart::LSR_THR_EMPTY | uart::LSR_TRANSMITTER_EMPTY;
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
// Before the events due by nowUs are caught up after the host held the program: a
// character still in the shift register ends no earlier than a short spell before nowUs,
// so that the transmitter catches up that much at most (see TX_CATCH_UP_US).
void UartLimitCatchUp(Uart8250& u, int64_t nowUs);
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
