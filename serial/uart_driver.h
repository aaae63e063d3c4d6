// The interrupt-driven 8250/16450 UART driver that does the link operations: a receive ring
// filled by the interrupt handler, a transmit ring drained by it, XON/XOFF flow control in
// both directions without the program's help, and the taking over and giving back of a
// COM port (registers, interrupt-controller mask, interrupt vector).
//
// Sharing between the program and the handler. The handler runs between any two steps of
// the program while a port is open (here: inside any port access or delay). While a port
// is open only the handler writes ReceiveRing.Head, TransmitRing.Tail, StoppedAtTick,
// HeardSinceXoff, XoffSlot, XoffAfterStoredByte, LastByteStored and XoffPending, and sets
// TransmitStopped; only the program writes ReceiveRing.Tail and TransmitRing.Head. The program
// clears a stale TransmitStopped, and opens the XON slot (XonSlotOpen, XonSlot, XonSlotTick),
// with interrupts held off; the handler closes the slot. XoffSent is set by the handler and
// cleared by the program, ReceiveRunning cleared by the handler and set by the program,
// InputOverrun set and cleared by the handler and cleared by the program. The handler adds to
// ReceiveCount, the program subtracts with interrupts held off, and PurgeOutput moves
// TransmitRing.Head with interrupts held off. A queued byte is in its slot before the new Head
// is published.
#pragma once

#include <cstdint>

#include "platform/machine/pc.h"
#include "platform/machine/uart_registers.h"
#include "serial/link.h"

// The 8250/16450's registers and bits, as the machine's model of the chip knows them.
namespace uart = platform::uart;

// 8259 interrupt controllers: command ports take the EOI, mask ports hold one bit per IRQ
// (bit set: IRQ masked).
namespace pic {
constexpr uint16_t MASTER_COMMAND = 0x20;
constexpr uint16_t MASTER_MASK = 0x21;
constexpr uint16_t SLAVE_COMMAND = 0xA0;
constexpr uint16_t SLAVE_MASK = 0xA1;
constexpr uint8_t EOI = 0x20;  // non-specific end of interrupt
constexpr uint16_t FIRST_SLAVE_IRQ = 8;
}  // namespace pic

// BIOS serial initialisation byte (interrupt 14h, function 0, AL): 7-5 speed code |
// 4-3 parity (01 odd, 11 even) | 2 two stop bits | 1-0 data bits - 5.
namespace bios {
constexpr uint8_t SERIAL_PARITY_ODD = 0x08;
constexpr uint8_t SERIAL_PARITY_EVEN = 0x18;
constexpr uint8_t SERIAL_TWO_STOP_BITS = 0x04;
constexpr uint8_t SERIAL_EIGHT_DATA_BITS = 0x03;
}  // namespace bios

// Software flow control bytes. Only these exact values act; 0x91 and 0x93 are data.
namespace flow {
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
}  // namespace flow

// Limits and defaults of the driver.
constexpr uint32_t MIN_SPEED = 110;
constexpr uint32_t MAX_SPEED = 57600;
constexpr uint32_t DIVISOR_LATCH_SPEED = 19200;  // from here on the divisor is set directly
constexpr uint16_t DEFAULT_BREAK_LENGTH = 500;   // units of 10 ms
constexpr uint16_t TRANSMIT_WAIT_LIMIT = 500;    // one-millisecond periods
constexpr uint32_t XOFF_HOLD_TICKS = 182;        // about 10 s of 18.2 Hz timer ticks
constexpr uint16_t XOFF_STREAM_BYTES = 128;      // bytes after a remote XOFF that lift it
constexpr uint32_t XON_SLOT_TICKS = 2;           // about 0.1 s for a header's XON to come
constexpr int16_t DEFAULT_RECEIVE_LAST = 4095;
constexpr int16_t DEFAULT_TRANSMIT_LAST = 1131;

// A ring of Last + 1 slots. Empty when Head == Tail, full when the slot after Head is
// Tail, so it holds at most Last bytes.
struct ByteRing {
    uint8_t* Data = nullptr;  // heap block of Last + 1 bytes; nullptr when not allocated
    int16_t Last = 0;         // highest slot index
    uint16_t Head = 0;        // next slot to be written
    uint16_t Tail = 0;        // next slot to be read
};

// The values OpenUart found and RestoreUart writes back, in the order they are read.
struct SavedUartState {
    uint8_t PicMask = 0;
    uint8_t Lcr = 0;
    uint8_t Mcr = 0;
    uint8_t Ier = 0;
    uint8_t Dll = 0;
    uint8_t Dlm = 0;
    platform::InterruptHandler Vector = nullptr;
};

// The driver's one state record; it serves one port at a time.
struct UartState {
    ByteRing ReceiveRing;   // the handler writes Head, the program reads at Tail
    ByteRing TransmitRing;  // the program writes Head, the handler reads at Tail
    int16_t ReceiveCount = 0;
    int16_t LowWater = 0;          // a throttled remote is released at or below this
    int16_t HighWater = 0;         // the remote is throttled from this count on
    int16_t CriticalLevel = 0;     // a second XOFF is requested at exactly this count
    bool ReceiveRunning = false;   // the remote may send
    bool XoffPending = false;      // an XOFF goes out at the next THR-empty event
    bool XoffSent = false;         // an XOFF went out and no XON followed
    bool TransmitStopped = false;  // the remote sent XOFF: ring transmission held
    uint32_t StoppedAtTick = 0;    // BIOS tick count when that XOFF came
    uint16_t HeardSinceXoff = 0;   // bytes the remote sent after that XOFF, up to the limit
    // Where that XOFF came in the byte stream: the receive ring's Head then, and whether the
    // byte just before it was stored (not a flow byte, not lost to an overrun). Together they
    // say the XOFF came directly after the stored byte in the slot before XoffSlot.
    uint16_t XoffSlot = 0;
    bool XoffAfterStoredByte = false;
    bool LastByteStored = false;  // the last byte the handler served was stored
    // The program has taken the end of a hex header whose XON is still to come: an XOFF that
    // comes in its place, next and soon, is that XON damaged (ResumeAfterHexHeader).
    bool XonSlotOpen = false;
    uint16_t XonSlot = 0;       // the receive ring's Head the XON is awaited at
    uint32_t XonSlotTick = 0;   // BIOS tick count when the slot was opened
    bool InputOverrun = false;  // received bytes are discarded until the next take
    uint32_t LineSpeed = 0;     // bits per second the open port really runs at
    uint32_t OutputCount = 0;   // bytes put in the transmit ring, less those purged from it
    uint16_t TransmitWaitLimit = TRANSMIT_WAIT_LIMIT;

    bool PortOpen = false;  // a port is taken over and Saved is valid
    uint16_t BaseAddress = 0;
    uint16_t Irq = 0;
    uint16_t Vector = 0;
    uint16_t PicMaskPort = 0;
    uint8_t PicBit = 0;
    uint16_t BreakLength = DEFAULT_BREAK_LENGTH;  // units of 10 ms
    SavedUartState Saved;
};

extern UartState Uart;

// The port's registers, at Uart.BaseAddress + offset.
inline uint8_t ReadUartRegister(uint16_t offset) {
    return platform::PortIn(static_cast<uint16_t>(Uart.BaseAddress + offset));
}
inline void WriteUartRegister(uint16_t offset, uint8_t value) {
    platform::PortOut(static_cast<uint16_t>(Uart.BaseAddress + offset), value);
}

// --- Rings, interrupt service and flow control ---------------------------------------

// Resets the state, allocates both rings and sets the flow thresholds. A size of 0 or less
// takes the default (4096 receive, 1132 transmit slots); a threshold of 0 or less takes
// its default from the receive ring: low Last/4, high (Last/4)*3, critical (Last/10)*9
// (511, 1533 and 1836 for 2048 slots).
// A port still open is first given back (RestoreUart keeping DTR), and rings left from an
// earlier call are freed, so the handler never sees a ring being replaced.
// False when the heap cannot supply both rings: then neither is allocated, the port is
// closed and nothing of the hardware has been touched.
bool InitBuffers(int16_t receiveSize, int16_t transmitSize, int16_t highWater,
                 int16_t criticalLevel, int16_t lowWater);
// Gives both rings back to the heap (those allocated) and leaves them without storage.
void FreeRings();
// The oldest received byte (0..255). With the ring empty it waits up to factor * 1024
// one-millisecond periods (factor 0: 65536) and gives 256 when nothing came. Taking may
// queue an XON behind the waiting output: when the remote was throttled, an XOFF went out
// and ReceiveCount fell to LowWater or below. Clears InputOverrun on every return.
int16_t ReceiveByteWithin(uint16_t waitFactor);
// Makes sure a THR-empty event comes: when IER's THR-empty bit is clear, sets it (the 8250
// then raises the event at once if THR is empty).
void KickTransmitter();
// The handler on the port's interrupt vector: serves every pending cause (line status,
// received data, THR empty, modem status), then sends the EOI.
void UartInterruptHandler();

// --- Port setup and restore ---------------------------------------------------------

// Driver start-up, once at program start: BreakLength := 500.
void StartUartDriver();
// Tests: frees the rings (if any) and puts the whole record back to its start-up state.
// Touches no hardware: call it on a fresh machine.
void ResetUartDriver();

// Takes COM port `port` over (clamped to 1..4), after InitBuffers: saves the PIC mask, LCR,
// MCR, IER, DLL, DLM and the interrupt vector, installs UartInterruptHandler, programs
// speed and format (SetLineParameters) and enables the interrupts. A port already open is
// given back first. False when no UART answers (IIR bits 3-7 not all clear): then nothing
// of the port, the PIC or the vector has been written and PortOpen stays false.
bool OpenUart(int16_t port, uint32_t speed, char parity, int16_t dataBits, int16_t stopBits);
// Programs speed (clamped to 110..57600) and format through the BIOS, and the divisor
// latch directly from 19200 on; mark and space parity are written to LCR directly. Then
// sets ReceiveRunning and enables the interrupts. `port` must be 1..4. LineSpeed becomes
// the speed the line really runs at: on a card with a faster clock, a multiple of the one
// programmed.
void SetLineParameters(int16_t port, uint32_t speed, char parity, int16_t dataBits,
                       int16_t stopBits);
// The BIOS initialisation byte for a speed and format: the speed code of the clamped
// speed when it is one of the BIOS speeds 110..38400, else 0xE0; parity E or O (either
// case; other letters none); data bits 5..8 (others 8); two stop bits only for exactly 2.
uint8_t LineInitByte(uint32_t speed, char parity, int16_t dataBits, int16_t stopBits);
// Speed clamped to MIN_SPEED..MAX_SPEED.
uint32_t ClampSpeed(uint32_t speed);
// BIOS serial service 14h, function 0, for the 0-based port index; the result is ignored.
void BiosInitPort(uint16_t portIndex, uint8_t initByte);
// Unmasks the IRQ, raises DTR, RTS and OUT2, enables all four UART causes and clears any
// stale in-service state with an EOI, with processor interrupts held off throughout.
void EnableUartInterrupts();
// Writes every saved value back (PIC mask, divisor, LCR, IER, MCR, vector) with
// interrupts held off; DTR is left raised unless dropDtr. Does nothing when no port is
// open. First a remote our XOFF stopped is sent an XON (waiting at most two characters'
// time for THR, and as long again for it to leave) and an XOFF not yet sent is withdrawn;
// queued output is not sent. Afterwards PortOpen, XoffSent and ReceiveRunning are false.
void RestoreUart(bool dropDtr);
// How long SendBreak holds the line in break, in units of 10 ms.
void SetBreakLength(uint16_t tensOfMs);

// --- The link operations --------------------------------------------------------------

// Every operation of serial/link.h but OpenPort and PurgeInput is the driver's own function
// (uart_ring.cpp, uart_setup.cpp). In the driver's terms:
// SendByte queues the byte behind those already queued and kicks the transmitter. When the
//   ring is full it waits up to TransmitWaitLimit one-millisecond periods for room, then
//   drops the byte without a report (the transmitter is kicked all the same). While the
//   remote holds us with XOFF and is quiet (carrier present, nothing received waiting) the
//   time is not counted: that wait ends with its XON or the stale-XOFF limit
//   (XOFF_HOLD_TICKS), and the byte is queued; with received bytes waiting under a hold, it
//   is dropped at once, so that the program gets to read them. With no port open the byte
//   is only queued: a port that was given back is never written to. Without rings
//   (InitBuffers failed) the byte is dropped.
// CharReady: the receive ring is not empty.
// ReceiveByte: ReceiveByteWithin(0) in eight bits, so 0 when nothing came.
// ResumeAfterHexHeader: the program has just taken the last byte of a hex header (its line
//   feed) from a remote that sends XON right after every such header but ZACK and ZFIN, and
//   the header was one of those: the remote was ready to take data when it sent it. That
//   XON, damaged into an XOFF by one flipped bit, must not hold what the program sends next:
//   a hold by an XOFF that came directly after the byte just taken is lifted; when nothing
//   has come after that byte yet, an XOFF that comes next, within XON_SLOT_TICKS, acts as an
//   XON. Nothing else changes: an XOFF that came anywhere else (after the XON, after any
//   other byte) holds as ever, and so does every later one.
// LiftXoffAmidTaken: the program has just found the hex header it took damaged, the last
//   `count` bytes taken being the header's own. A hold by an XOFF that came among them, or
//   directly after the last, is lifted: a digit one bit from an XOFF, not a stop. One that
//   came before them, or after a byte still unread, holds as ever.
// SendQueueEmpty: the transmit ring is empty.
// OutputCount, KeepOutputThrough: the bytes that went to the UART are the output count less
//   what the ring holds; keeping through an end moves the ring's head back to it.
// PurgeOutput drops every byte waiting in the transmit ring; a byte already in the UART is
//   finished and a pending XOFF still goes out.
// CarrierPresent: the port's MSR shows DCD.
// SendBreak holds the line in break for BreakLength * 10 ms, then writes LCR back as it
//   was. Queued output is not waited for.
// LineSpeed: Uart.LineSpeed while a port is open, else 0.
// ClosePort: RestoreUart keeping DTR if a port is still open, then frees both rings.
