#include "platform/machine/uart8250.h"

#include "platform/lines/tap.h"

namespace platform {

using namespace uart;

uint8_t UartPendingCause(uint8_t ier, bool lineStatus, bool dataReady, bool thrEmpty,
                         bool modemDelta) {
    if ((ier & IER_LINE_STATUS) && lineStatus) return IIR_LINE_STATUS;
    if ((ier & IER_RECEIVED_DATA) && dataReady) return IIR_RECEIVED_DATA;
    if ((ier & IER_THR_EMPTY) && thrEmpty) return IIR_THR_EMPTY;
    if ((ier & IER_MODEM_STATUS) && modemDelta) return IIR_MODEM_STATUS;
    return IIR_NONE_PENDING;
}

namespace {

// How far behind the host's clock the transmitter still catches up. Each host wait leaves
// it a few tens of milliseconds behind, and those characters go out together after it.
// But a host that held the program much longer (a scheduler, a slow disk) would have it
// write all that time's characters at once: the far end's buffer takes them and carries
// them at the line's pace, so everything sent after waits behind them from then on, and
// a peer's request to go back is met that much later. The time beyond this is the line's
// idle time instead, as it was for the far side.
constexpr int64_t TX_CATCH_UP_US = 50000;

uint8_t Cause(const Uart8250& u) {
    return UartPendingCause(u.Ier, u.Lsr & LSR_OVERRUN, u.Lsr & LSR_DATA_READY, u.ThrePending,
                            u.Msr & MSR_CHANGES);
}

void StartCharacter(Uart8250& u, int64_t startUs) {
    u.Shift = u.Thr;
    u.ThrFull = false;
    u.ShiftBusy = true;
    int64_t ticks = UartCharacterTicks(u) + u.TxRemainder;
    u.TxDoneUs = startUs + ticks / UartTicksPerUs(u);
    u.TxRemainder = ticks % UartTicksPerUs(u);
    u.Lsr = static_cast<uint8_t>((u.Lsr | LSR_THR_EMPTY) & ~LSR_TRANSMITTER_EMPTY);
    u.ThrePending = true;
}

void LineFormatChanged(Uart8250& u) {
    if (u.Lcr & LCR_DLAB) return;
    LineFormat format = UartLineFormat(u);
    ApplyLineFormat(u.Line, format);
    TapLineFormat(u.Com, format);
}

int64_t RxDoneUs(Uart8250& u) {
    int64_t arrival;
    if (!PeekInput(u.Line, arrival)) return -1;
    int64_t start = arrival > u.RxFreeUs ? arrival : u.RxFreeUs;
    if (arrival > u.RxFreeUs) u.RxRemainder = 0;  // the line was idle: a fresh start
    return start + (UartCharacterTicks(u) + u.RxRemainder) / UartTicksPerUs(u);
}

}  // namespace

bool UartInterruptLine(const Uart8250& u) {
    return u.Present && (u.Mcr & MCR_OUT2) && Cause(u) != IIR_NONE_PENDING;
}

int64_t UartCharacterTicks(const Uart8250& u) {
    uint32_t divisor = static_cast<uint32_t>(u.Dll | (u.Dlm << 8));
    if (divisor == 0) divisor = 65536;
    int bits = 1 + 5 + (u.Lcr & LCR_WORD_LENGTH) + ((u.Lcr & LCR_PARITY_ENABLE) ? 1 : 0) +
               ((u.Lcr & LCR_TWO_STOP_BITS) ? 2 : 1);
    return static_cast<int64_t>(bits) * 1000000LL * divisor;
}

int64_t UartTicksPerUs(const Uart8250& u) {
    return int64_t{DIVISOR_CLOCK} * (u.Clock > 0 ? u.Clock : 1);
}

int64_t UartCharacterUs(const Uart8250& u) {
    return UartCharacterTicks(u) / UartTicksPerUs(u);
}

LineFormat UartLineFormat(const Uart8250& u) {
    LineFormat f;
    uint32_t divisor = static_cast<uint32_t>(u.Dll | (u.Dlm << 8));
    if (divisor == 0) divisor = 65536;
    f.BitsPerSecond = static_cast<int32_t>(UartTicksPerUs(u) / divisor);
    f.DataBits = 5 + (u.Lcr & LCR_WORD_LENGTH);
    f.StopBits = (u.Lcr & LCR_TWO_STOP_BITS) ? 2 : 1;
    if (!(u.Lcr & LCR_PARITY_ENABLE)) {
        f.Parity = 'N';
    } else if (u.Lcr & LCR_STICK_PARITY) {
        f.Parity = (u.Lcr & LCR_EVEN_PARITY) ? 'S' : 'M';
    } else {
        f.Parity = (u.Lcr & LCR_EVEN_PARITY) ? 'E' : 'O';
    }
    return f;
}

uint8_t UartRead(Uart8250& u, uint16_t offset, int64_t nowUs) {
    (void)nowUs;
    bool dlab = u.Lcr & LCR_DLAB;
    switch (offset) {
        case RBR:
            if (dlab) return u.Dll;
            u.Lsr &= static_cast<uint8_t>(~LSR_DATA_READY);
            return u.Rbr;
        case IER:
            return dlab ? u.Dlm : u.Ier;
        case IIR: {
            uint8_t cause = Cause(u);
            if (cause == IIR_THR_EMPTY) u.ThrePending = false;
            return cause;
        }
        case LCR:
            return u.Lcr;
        case MCR:
            return u.Mcr;
        case LSR: {
            uint8_t value = u.Lsr;
            u.Lsr &= static_cast<uint8_t>(~LSR_OVERRUN);
            return value;
        }
        case MSR: {
            uint8_t value = u.Msr;
            u.Msr &= static_cast<uint8_t>(~MSR_CHANGES);
            return value;
        }
        default:
            return u.Scr;
    }
}

void UartWrite(Uart8250& u, uint16_t offset, uint8_t value, int64_t nowUs) {
    bool dlab = u.Lcr & LCR_DLAB;
    switch (offset) {
        case THR:
            if (dlab) {
                u.Dll = value;
                return;
            }
            u.Thr = value;
            u.ThrFull = true;
            u.ThrePending = false;
            u.Lsr &= static_cast<uint8_t>(~(LSR_THR_EMPTY | LSR_TRANSMITTER_EMPTY));
            if (!u.ShiftBusy) {
                u.TxRemainder = 0;  // the line was idle: a fresh start
                StartCharacter(u, nowUs);
            }
            return;
        case IER:
            if (dlab) {
                u.Dlm = value;
                return;
            }
            u.Ier = value & IER_ALL;
            // Enabling the THR-empty interrupt while THR is empty raises it at once; the
            // driver's transmit kick depends on that.
            if ((u.Ier & IER_THR_EMPTY) && !u.ThrFull) u.ThrePending = true;
            return;
        case LCR: {
            bool breakBefore = u.Lcr & LCR_BREAK;
            u.Lcr = value;
            bool breakNow = u.Lcr & LCR_BREAK;
            if (breakBefore != breakNow) ApplyBreak(u.Line, breakNow);
            LineFormatChanged(u);
            return;
        }
        case MCR:
            u.Mcr = value & MCR_WRITABLE;
            ApplyModemControl(u.Line, u.Mcr & MCR_DTR, u.Mcr & MCR_RTS);
            return;
        case SCR:
            u.Scr = value;
            return;
        default:
            return;  // LSR, MSR and IIR are read only
    }
}

int64_t UartNextEventUs(Uart8250& u) {
    if (!u.Present) return -1;
    int64_t next = u.ShiftBusy ? u.TxDoneUs : -1;
    int64_t rx = RxDoneUs(u);
    if (rx >= 0 && (next < 0 || rx < next)) next = rx;
    return next;
}

void UartLimitCatchUp(Uart8250& u, int64_t nowUs) {
    if (u.ShiftBusy && u.TxDoneUs < nowUs - TX_CATCH_UP_US) u.TxDoneUs = nowUs - TX_CATCH_UP_US;
}

bool UartStep(Uart8250& u, int64_t nowUs) {
    if (!u.Present) return false;
    int64_t rx = RxDoneUs(u);
    bool txDue = u.ShiftBusy && u.TxDoneUs <= nowUs;
    bool rxDue = rx >= 0 && rx <= nowUs;
    if (txDue && (!rxDue || u.TxDoneUs <= rx)) {
        if (OutputBacklogged(u.Line)) {
            // The host cannot take more: the character waits, as behind a held line.
            PumpEndpoint(u.Line, nowUs);
            if (OutputBacklogged(u.Line)) {
                u.TxDoneUs = nowUs + UartCharacterUs(u);
                return false;
            }
        }
        SendOutput(u.Line, u.Shift, u.TxDoneUs);
        TapByte(u.Com, true, u.Shift, u.TxDoneUs);
        if (u.ThrFull) {
            StartCharacter(u, u.TxDoneUs);
        } else {
            u.ShiftBusy = false;
            u.Lsr |= LSR_TRANSMITTER_EMPTY;
        }
        return true;
    }
    if (rxDue) {
        uint8_t byte = TakeInput(u.Line);
        TapByte(u.Com, false, byte, rx);
        // A character that arrives while RBR is still full overwrites it: overrun.
        if (u.Lsr & LSR_DATA_READY) u.Lsr |= LSR_OVERRUN;
        u.Rbr = byte;
        u.Lsr |= LSR_DATA_READY;
        u.RxRemainder = (UartCharacterTicks(u) + u.RxRemainder) % UartTicksPerUs(u);
        u.RxFreeUs = rx;
        return true;
    }
    return false;
}

bool UartPump(Uart8250& u, int64_t nowUs, bool catchUp) {
    return u.Present && PumpEndpoint(u.Line, nowUs, catchUp ? UartCharacterUs(u) : 0);
}

void UartPollCarrier(Uart8250& u, int64_t nowUs) {
    if (!u.Present) return;
    bool carrier = EndpointCarrier(u.Line, nowUs);
    bool before = u.Msr & MSR_DCD;
    if (carrier != before) {
        u.Msr =
            static_cast<uint8_t>((u.Msr & ~MSR_DCD) | (carrier ? MSR_DCD : 0) | MSR_DCD_CHANGED);
    }
}

}  // namespace platform
