// The working half of the UART driver: the two rings, the interrupt handler that fills and
// drains them, and XON/XOFF flow control in both directions.
#include <algorithm>

#include "platform/host/process.h"
#include "platform/machine/clock.h"
#include "platform/machine/heap.h"
#include "platform/machine/pc.h"
#include "serial/uart_driver.h"

UartState Uart;

namespace {

constexpr int16_t NOTHING_RECEIVED = 256;
constexpr uint32_t PERIODS_PER_WAIT_FACTOR = 1024;
constexpr uint32_t LONGEST_RECEIVE_WAIT = 65536;  // periods, for a wait factor of 0
constexpr uint16_t LONGEST_WAIT_FACTOR = 0;       // about 65 s

uint16_t NextSlot(const ByteRing& ring, uint16_t index) {
    return index + 1 > ring.Last ? 0 : static_cast<uint16_t>(index + 1);
}

bool RingEmpty(const ByteRing& ring) {
    return ring.Head == ring.Tail;
}

bool RingFull(const ByteRing& ring) {
    return NextSlot(ring, ring.Head) == ring.Tail;
}

// CLI/STI that put the interrupt flag back as it was, so that a caller running with
// interrupts off does not have them let on behind its back.
bool HoldInterrupts() {
    bool wereOn = platform::InterruptsEnabled();
    platform::DisableInterrupts();
    return wereOn;
}

void ReleaseInterrupts(bool wereOn) {
    if (wereOn) platform::EnableInterrupts();
}

// The driver's waits are counted in one-millisecond periods. A period is the machine
// clock's millisecond, not a loop timed against the processor: the clock is what lets the
// devices and the handler run while the program waits.
void WaitOnePeriod() {
    platform::DelayMs(1);
}

void FreeRing(ByteRing& ring) {
    if (ring.Data != nullptr) platform::HeapFree(ring.Data, static_cast<uint32_t>(ring.Last) + 1);
    ring.Data = nullptr;
}

bool AllocateRing(ByteRing& ring) {
    ring.Data = static_cast<uint8_t*>(platform::HeapAllocate(static_cast<uint32_t>(ring.Last) + 1));
    return ring.Data != nullptr;
}

void ResetFlowState() {
    Uart.PortOpen = false;
    Uart.XoffSent = false;
    Uart.TransmitStopped = false;
    Uart.HeardSinceXoff = 0;
    Uart.XoffSlot = 0;
    Uart.XoffAfterStoredByte = false;
    Uart.LastByteStored = false;
    Uart.XonSlotOpen = false;
    Uart.XonSlot = 0;
    Uart.XoffPending = false;
    Uart.ReceiveRunning = false;
    Uart.InputOverrun = false;
    Uart.ReceiveCount = 0;
    Uart.ReceiveRing.Head = Uart.ReceiveRing.Tail = 0;
    Uart.TransmitRing.Head = Uart.TransmitRing.Tail = 0;
    Uart.TransmitWaitLimit = TRANSMIT_WAIT_LIMIT;
}

void SetRingSizesAndThresholds(int16_t receiveSize, int16_t transmitSize, int16_t highWater,
                               int16_t criticalLevel, int16_t lowWater) {
    Uart.ReceiveRing.Last =
        receiveSize > 0 ? static_cast<int16_t>(receiveSize - 1) : DEFAULT_RECEIVE_LAST;
    Uart.TransmitRing.Last =
        transmitSize > 0 ? static_cast<int16_t>(transmitSize - 1) : DEFAULT_TRANSMIT_LAST;
    int16_t last = Uart.ReceiveRing.Last;
    Uart.LowWater = lowWater > 0 ? lowWater : static_cast<int16_t>(last / 4);
    Uart.HighWater = highWater > 0 ? highWater : static_cast<int16_t>((last / 4) * 3);
    Uart.CriticalLevel = criticalLevel > 0 ? criticalLevel : static_cast<int16_t>((last / 10) * 9);
}

bool WaitForReceivedByte(uint16_t waitFactor) {
    uint32_t periods =
        waitFactor == 0 ? LONGEST_RECEIVE_WAIT : waitFactor * PERIODS_PER_WAIT_FACTOR;
    for (uint32_t period = 0; RingEmpty(Uart.ReceiveRing); ++period) {
        if (period == periods) return false;
        WaitOnePeriod();
    }
    return true;
}

// Periods waited at a time for room in a full transmit ring: as many as the transmitter
// takes at most to send a quarter of the ring at the line's speed (the highest the driver
// programs, or more on a card with a faster clock), at most 20. A byte's worth of room comes
// within a millisecond, but waking every millisecond to add a few bytes costs the host a
// wake-up each time; the line does not notice, as plenty stays queued (at 57600 bit/s the
// ring holds 196 ms, and 20 ms of it is about a tenth).
uint16_t FullRingWaitPeriods() {
    constexpr uint32_t MOST = 20;
    uint32_t speed = Uart.LineSpeed > MAX_SPEED ? Uart.LineSpeed : MAX_SPEED;
    uint32_t charactersPerMs = (speed + 9999) / 10000;
    uint32_t quarter = static_cast<uint32_t>(Uart.TransmitRing.Last) / 4;
    return static_cast<uint16_t>(std::clamp<uint32_t>(quarter / charactersPerMs, 1, MOST));
}

// A remote that sent XOFF and then little or nothing for a long time may only have been hit
// by noise that turned a byte into an XOFF at the end of what it had to send (a stream that
// goes on lifts the hold by itself, see NoteByteAfterXoff). No XON follows, and what the
// program sends (a request to repeat the damaged data) would be held for good: after
// XOFF_HOLD_TICKS the hold is lifted as soon as the program queues more.
void ReleaseStaleXoff() {
    bool wereOn = HoldInterrupts();
    if (Uart.TransmitStopped && platform::BiosTickCount() - Uart.StoppedAtTick >= XOFF_HOLD_TICKS)
        Uart.TransmitStopped = false;
    ReleaseInterrupts(wereOn);
}

// A remote's XOFF that holds is a receiver asking for a pause (a slow disk, a busy host): a
// byte dropped then would be data lost for no fault of the line. So while it holds, the
// carrier is there and the remote is quiet, the wait does not count towards TransmitWaitLimit;
// the hold itself ends with the remote's XON or, at the latest, at the stale-XOFF limit.
bool HeldByRemote() {
    if (!Uart.TransmitStopped) return false;
    ReleaseStaleXoff();
    if (!Uart.TransmitStopped) {
        if (Uart.PortOpen) KickTransmitter();  // the ring goes out again from here
        return false;
    }
    return Uart.PortOpen && CarrierPresent();
}

bool WaitForTransmitRoom() {
    for (uint16_t period = 0; RingFull(Uart.TransmitRing);) {
        // A program asked to stop sends only its last words to the peer, and a line that
        // takes nothing must not hold it past its user's patience: they go or are dropped.
        if (platform::BreakRequested()) return false;
        if (HeldByRemote()) {
            // What the remote says may end the hold (a header whose XON noise damaged, see
            // ResumeAfterHexHeader), and the program reads it only once it has room: the byte
            // goes now, as on any full ring.
            if (CharReady()) return false;
            platform::DelayMs(FullRingWaitPeriods());
            continue;
        }
        if (period >= Uart.TransmitWaitLimit) return false;
        uint16_t step = std::min<uint16_t>(FullRingWaitPeriods(),
                                           static_cast<uint16_t>(Uart.TransmitWaitLimit - period));
        // What the remote says now (a sender's receiver asking for data again) is read only
        // between bytes queued: the wait ends with its first byte, and while it waits
        // unread, room is looked for at every period, so the program comes to it within a
        // few characters' time rather than after the rest of the step, every character
        // queued meanwhile to be dropped.
        const int64_t began = platform::Now();
        if (CharReady()) {
            WaitOnePeriod();
        } else {
            platform::DelayMsUntil(step, CharReady);
        }
        const int64_t waited = std::max<int64_t>(platform::Now() - began, 1);
        period = static_cast<uint16_t>(std::min<int64_t>(period + waited, UINT16_MAX));
    }
    return true;
}

// The remote is released only through here: once the program has taken the ring down far
// enough. The XON joins the queue behind the bytes already waiting, and only follows an
// XOFF that actually went out. An XOFF still waiting for the transmitter is withdrawn:
// sent now, it would stop the remote with no XON ever to follow.
void ReleaseRemote() {
    if (Uart.ReceiveRunning || Uart.ReceiveCount > Uart.LowWater) return;
    bool wereOn = HoldInterrupts();
    Uart.XoffPending = false;
    ReleaseInterrupts(wereOn);
    if (Uart.XoffSent) {
        SendByte(flow::XON);
        Uart.XoffSent = false;
    }
    Uart.ReceiveRunning = true;
}

void ThrottleRemote() {
    if (Uart.ReceiveCount < Uart.HighWater) return;
    if (!Uart.XoffSent || Uart.ReceiveCount == Uart.CriticalLevel) {
        Uart.XoffPending = true;
        KickTransmitter();
        Uart.ReceiveRunning = false;
    }
}

// A remote short of room reads nothing, and a ZMODEM peer that reads nothing has nothing to
// say beyond the answer it was making when it stopped (a header, an attention string: a few
// dozen bytes). A remote that goes on streaming well past its XOFF is a sender that never
// stopped: the XOFF was one of its data bytes turned over by noise, and holding our output
// until the XON at the end of its stream (or the 10 s stale limit) would hold the request
// to repeat the damaged data just as long. So XOFF_STREAM_BYTES received after an XOFF lift
// it; a real stop, with the remote quiet or nearly so, holds until its XON as ever.
void NoteByteAfterXoff() {
    if (!Uart.TransmitStopped) return;
    if (++Uart.HeardSinceXoff < XOFF_STREAM_BYTES) return;
    Uart.TransmitStopped = false;
    KickTransmitter();
}

// An XOFF in the place of the XON that ends a hex header the program has just read (see
// ResumeAfterHexHeader): the XON, one bit damaged.
bool XoffFillsXonSlot() {
    if (!Uart.XonSlotOpen || !Uart.LastByteStored || Uart.ReceiveRing.Head != Uart.XonSlot)
        return false;
    return platform::BiosTickCount() - Uart.XonSlotTick <= XON_SLOT_TICKS;
}

void ReleaseTransmitter() {
    Uart.TransmitStopped = false;
    KickTransmitter();
}

void HoldTransmitter() {
    Uart.TransmitStopped = true;
    Uart.StoppedAtTick = platform::BiosTickCount();
    Uart.HeardSinceXoff = 0;  // a repeated XOFF insists: the count starts again
    Uart.XoffSlot = Uart.ReceiveRing.Head;
    Uart.XoffAfterStoredByte = Uart.LastByteStored;
}

// XON and XOFF act and are never stored; the slot a header's XON was awaited in is closed by
// whatever byte comes first.
void ServeFlowByte(uint8_t c) {
    bool slotFilled = c == flow::XOFF && XoffFillsXonSlot();
    Uart.XonSlotOpen = false;
    if (c == flow::XON || slotFilled) {
        ReleaseTransmitter();
    } else {
        HoldTransmitter();
    }
    Uart.LastByteStored = false;
}

void ServeReceivedData() {
    KickTransmitter();  // a held or idle transmitter is looked at again at every byte
    uint8_t c = ReadUartRegister(uart::RBR);
    if (c == flow::XON || c == flow::XOFF) {
        ServeFlowByte(c);
        return;
    }
    Uart.XonSlotOpen = false;
    Uart.LastByteStored = false;
    NoteByteAfterXoff();  // counted even when the byte is then lost to an overrun
    if (Uart.InputOverrun) return;
    ByteRing& ring = Uart.ReceiveRing;
    uint16_t next = NextSlot(ring, ring.Head);
    if (next == ring.Tail) {
        Uart.InputOverrun = true;
        return;
    }
    ring.Data[ring.Head] = c;
    ring.Head = next;
    Uart.LastByteStored = true;
    Uart.ReceiveCount = static_cast<int16_t>(Uart.ReceiveCount + 1);
    ThrottleRemote();
}

// The driver's own XOFF goes first, ahead of every queued byte and regardless of a remote
// XOFF; ring bytes follow one per event.
void ServeTransmitterEmpty() {
    if (Uart.XoffPending) {
        WriteUartRegister(uart::THR, flow::XOFF);
        Uart.XoffPending = false;
        Uart.XoffSent = true;
        return;
    }
    ByteRing& ring = Uart.TransmitRing;
    if (RingEmpty(ring) || Uart.TransmitStopped) {
        uint8_t ier = ReadUartRegister(uart::IER);
        WriteUartRegister(uart::IER, static_cast<uint8_t>(ier & ~uart::IER_THR_EMPTY));
        return;
    }
    WriteUartRegister(uart::THR, ring.Data[ring.Tail]);
    ring.Tail = NextSlot(ring, ring.Tail);
}

// An overrun throws away what arrives until the program next takes a byte, so that the
// protocol sees one gap rather than scattered losses. With the ring empty the program has
// nothing to take and would never end the gap, so there the lost byte is all that is lost
// and storing goes straight on.
void ServeLineStatus() {
    uint8_t lsr = ReadUartRegister(uart::LSR);
    bool lost = (lsr & uart::LSR_OVERRUN) != 0;
    Uart.InputOverrun = lost && !RingEmpty(Uart.ReceiveRing);
    if (lost) Uart.LastByteStored = false;  // the next byte does not follow the last one stored
}

void ServeModemStatus() {
    ReadUartRegister(uart::MSR);  // reading acknowledges the event
    KickTransmitter();
}

}  // namespace

bool InitBuffers(int16_t receiveSize, int16_t transmitSize, int16_t highWater,
                 int16_t criticalLevel, int16_t lowWater) {
    RestoreUart(false);  // the handler must never see its rings replaced
    FreeRings();
    ResetFlowState();
    SetRingSizesAndThresholds(receiveSize, transmitSize, highWater, criticalLevel, lowWater);
    if (!AllocateRing(Uart.ReceiveRing) || !AllocateRing(Uart.TransmitRing)) {
        FreeRings();
        return false;
    }
    return true;
}

void SendByte(uint8_t b) {
    ByteRing& ring = Uart.TransmitRing;
    if (ring.Data != nullptr && WaitForTransmitRoom()) {
        uint16_t next = NextSlot(ring, ring.Head);
        ring.Data[ring.Head] = b;
        ring.Head = next;  // published only once the byte is in its slot
        ++Uart.OutputCount;
    }
    if (Uart.TransmitStopped) ReleaseStaleXoff();  // a plain read: the common case stays cheap
    if (Uart.PortOpen) KickTransmitter();
}

void ResumeAfterHexHeader() {
    bool wereOn = HoldInterrupts();
    uint16_t slot = Uart.ReceiveRing.Tail;  // just after the byte the program took last
    if (Uart.TransmitStopped && Uart.XoffAfterStoredByte && Uart.XoffSlot == slot) {
        // Came already. A ring that filled all the way round since would have lifted the hold
        // long before (XOFF_STREAM_BYTES), so the slot cannot belong to another XOFF.
        ReleaseTransmitter();
    } else if (Uart.ReceiveRing.Head == slot && Uart.LastByteStored) {
        Uart.XonSlotOpen = true;  // nothing since the byte taken: the XON is still to come
        Uart.XonSlotTick = platform::BiosTickCount();
        Uart.XonSlot = slot;
    }
    ReleaseInterrupts(wereOn);
}

void LiftXoffAmidTaken(uint16_t count) {
    bool wereOn = HoldInterrupts();
    const ByteRing& ring = Uart.ReceiveRing;
    const uint32_t size = static_cast<uint32_t>(ring.Last) + 1;
    // Bytes taken since the XOFF's slot; one still unread puts it far round the ring.
    uint32_t takenSince = (ring.Tail + size - Uart.XoffSlot) % size;
    if (Uart.TransmitStopped && takenSince <= count) ReleaseTransmitter();
    ReleaseInterrupts(wereOn);
}

int16_t ReceiveByteWithin(uint16_t waitFactor) {
    int16_t result = NOTHING_RECEIVED;
    if (WaitForReceivedByte(waitFactor)) {
        ByteRing& ring = Uart.ReceiveRing;
        result = ring.Data[ring.Tail];
        ring.Tail = NextSlot(ring, ring.Tail);
        bool wereOn = HoldInterrupts();
        Uart.ReceiveCount = static_cast<int16_t>(Uart.ReceiveCount - 1);
        ReleaseInterrupts(wereOn);
        ReleaseRemote();
    }
    Uart.InputOverrun = false;
    return result;
}

uint8_t ReceiveByte() {
    return static_cast<uint8_t>(ReceiveByteWithin(LONGEST_WAIT_FACTOR) & 0xFF);
}

void FreeRings() {
    FreeRing(Uart.ReceiveRing);
    FreeRing(Uart.TransmitRing);
}

bool SendQueueEmpty() {
    return RingEmpty(Uart.TransmitRing);
}

uint16_t SendQueueLength() {
    const ByteRing& ring = Uart.TransmitRing;
    int32_t slots = ring.Last + 1;
    return static_cast<uint16_t>(((ring.Head - ring.Tail) % slots + slots) % slots);
}

bool CharReady() {
    return !RingEmpty(Uart.ReceiveRing);
}

void PurgeOutput() {
    bool wereOn = HoldInterrupts();
    Uart.OutputCount -= SendQueueLength();
    Uart.TransmitRing.Head = Uart.TransmitRing.Tail;
    ReleaseInterrupts(wereOn);
}

uint32_t OutputCount() {
    return Uart.OutputCount;
}

bool KeepOutputThrough(const uint32_t* ends, size_t count, uint16_t most, uint32_t& kept) {
    bool wereOn = HoldInterrupts();
    const uint16_t queued = SendQueueLength();
    const uint32_t handed = Uart.OutputCount - queued;
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
        // Differences, not values: the count wraps after 4 GiB.
        const uint32_t ahead = ends[i] - handed;
        if (ahead > queued) continue;  // handed already, or not queued yet
        found = ahead <= most;
        if (!found) break;  // the first end the line has still to reach is too far
        kept = ends[i];
        ByteRing& ring = Uart.TransmitRing;
        ring.Head =
            static_cast<uint16_t>((ring.Tail + ahead) % (static_cast<uint32_t>(ring.Last) + 1));
        Uart.OutputCount = ends[i];
    }
    ReleaseInterrupts(wereOn);
    return found;
}

void KickTransmitter() {
    uint8_t ier = ReadUartRegister(uart::IER);
    if ((ier & uart::IER_THR_EMPTY) == 0) {
        WriteUartRegister(uart::IER, static_cast<uint8_t>(ier | uart::IER_THR_EMPTY));
    }
}

void UartInterruptHandler() {
    platform::EnableInterrupts();  // let the timer and keyboard in while we work
    for (;;) {
        uint8_t iir = ReadUartRegister(uart::IIR);
        if ((iir & uart::IIR_NONE_PENDING) != 0) break;
        switch (iir & uart::IIR_CAUSE) {
            case uart::IIR_LINE_STATUS:
                ServeLineStatus();
                break;
            case uart::IIR_RECEIVED_DATA:
                ServeReceivedData();
                break;
            case uart::IIR_THR_EMPTY:
                ServeTransmitterEmpty();
                break;
            default:
                ServeModemStatus();
                break;
        }
    }
    if (Uart.Irq >= pic::FIRST_SLAVE_IRQ) platform::PortOut(pic::SLAVE_COMMAND, pic::EOI);
    platform::PortOut(pic::MASTER_COMMAND, pic::EOI);
}
