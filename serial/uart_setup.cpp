// The setup half of the UART driver: taking a COM port over, programming speed and format,
// and giving the port back exactly as it was found.
#include "platform/host/process.h"
#include "platform/machine/clock.h"
#include "platform/machine/pc.h"
#include "serial/uart_driver.h"

namespace {

struct PortRow {
    uint16_t Base;
    uint16_t Irq;
    uint8_t Vector;
};

// COM1..COM4 as the PC wires them: two IRQs shared by four ports.
constexpr PortRow PORT_TABLE[] = {
    {0x3F8, 4, 0x0C},
    {0x2F8, 3, 0x0B},
    {0x3E8, 4, 0x0C},
    {0x2E8, 3, 0x0B},
};
constexpr int16_t FIRST_PORT = 1;
constexpr int16_t LAST_PORT = 4;

struct SpeedRow {
    uint32_t Speed;
    uint8_t BiosBits;
};

// The BIOS knows speeds up to 9600; the rows above it share the 9600 code and get their
// divisor written directly afterwards.
constexpr SpeedRow SPEED_TABLE[] = {
    {110, 0x00},  {150, 0x20},  {300, 0x40},   {600, 0x60},   {1200, 0x80},  {2400, 0xA0},
    {4800, 0xC0}, {9600, 0xE0}, {19200, 0xE0}, {38400, 0xE0}, {57600, 0xE0},
};
constexpr int SPEED_ROWS_LOOKED_UP = 10;  // 110..38400; anything else takes the last row
constexpr int LAST_SPEED_ROW = 10;

constexpr int16_t MIN_DATA_BITS = 5;
constexpr int16_t TWO_STOP_BITS = 2;
constexpr uint8_t MARK_PARITY = uart::LCR_PARITY_ENABLE | uart::LCR_STICK_PARITY;
constexpr uint8_t SPACE_PARITY =
    uart::LCR_PARITY_ENABLE | uart::LCR_EVEN_PARITY | uart::LCR_STICK_PARITY;
constexpr uint8_t MCR_OPEN = uart::MCR_DTR | uart::MCR_RTS | uart::MCR_OUT2;
constexpr uint32_t MS_PER_BREAK_UNIT = 10;

int16_t ClampPort(int16_t port) {
    if (port < FIRST_PORT) return FIRST_PORT;
    if (port > LAST_PORT) return LAST_PORT;
    return port;
}

char UpperCase(char letter) {
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

uint8_t DataBitsCode(int16_t dataBits) {
    int code = dataBits - MIN_DATA_BITS;
    return code >= 0 && code <= uart::LCR_WORD_LENGTH ? static_cast<uint8_t>(code)
                                                      : uart::LCR_WORD_LENGTH;
}

// The program ends with the port open (break key, fatal error, signal): give it back.
void RestoreUartAtExit() {
    RestoreUart(false);
}

void ChoosePort(int16_t port) {
    const PortRow& row = PORT_TABLE[ClampPort(port) - 1];
    Uart.BaseAddress = row.Base;
    Uart.Irq = row.Irq;
    Uart.Vector = row.Vector;
    if (row.Irq < pic::FIRST_SLAVE_IRQ) {
        Uart.PicMaskPort = pic::MASTER_MASK;
        Uart.PicBit = static_cast<uint8_t>(1u << row.Irq);
    } else {
        Uart.PicMaskPort = pic::SLAVE_MASK;
        Uart.PicBit = static_cast<uint8_t>(1u << (row.Irq - pic::FIRST_SLAVE_IRQ));
    }
}

// Saves what the open changes, keeping the IRQ masked so that the handler cannot run on a
// half-configured port, and installs the handler.
void SavePortState() {
    SavedUartState& saved = Uart.Saved;
    saved.PicMask = platform::PortIn(Uart.PicMaskPort);
    platform::PortOut(Uart.PicMaskPort, static_cast<uint8_t>(saved.PicMask | Uart.PicBit));
    saved.Lcr = ReadUartRegister(uart::LCR);
    saved.Mcr = ReadUartRegister(uart::MCR);
    saved.Ier = ReadUartRegister(uart::IER);
    WriteUartRegister(uart::LCR, uart::LCR_DLAB);
    saved.Dll = ReadUartRegister(uart::DLL);
    saved.Dlm = ReadUartRegister(uart::DLM);
    saved.Vector = platform::GetVector(Uart.Vector);
    platform::SetVector(Uart.Vector, UartInterruptHandler);
}

void WriteDivisor(uint16_t divisor) {
    uint8_t lcr = ReadUartRegister(uart::LCR);
    WriteUartRegister(uart::LCR, static_cast<uint8_t>(lcr | uart::LCR_DLAB));
    WriteUartRegister(uart::DLL, static_cast<uint8_t>(divisor & 0xFF));
    WriteUartRegister(uart::DLM, 0);
    lcr = ReadUartRegister(uart::LCR);
    WriteUartRegister(uart::LCR, static_cast<uint8_t>(lcr & ~uart::LCR_DLAB));
}

void SendEndOfInterrupt() {
    if (Uart.Irq >= pic::FIRST_SLAVE_IRQ) platform::PortOut(pic::SLAVE_COMMAND, pic::EOI);
    platform::PortOut(pic::MASTER_COMMAND, pic::EOI);
}

// Waits, with the handler held off, until LSR shows every bit of `bits`, for at most what two
// characters of the slowest format take at the line's speed. False when the line never
// took them (a host that takes nothing more).
bool WaitForLineStatus(uint8_t bits) {
    constexpr uint32_t MOST_BITS_PER_CHARACTER = 12;
    uint32_t speed = Uart.LineSpeed > 0 ? Uart.LineSpeed : MIN_SPEED;
    uint32_t limitMs = 2 * MOST_BITS_PER_CHARACTER * 1000 / speed + 2;
    for (uint32_t waited = 0; (ReadUartRegister(uart::LSR) & bits) != bits; ++waited) {
        if (waited >= limitMs) return false;
        platform::DelayMs(1);
    }
    return true;
}

// A remote we stopped with XOFF stays stopped until it hears XON, however long after we are
// gone: a sender whose terminal line obeys XON/XOFF is held in its write for good, and never
// reads the cancel waiting in its input. So before the port goes back an XOFF that went out
// is answered with an XON, straight into THR (queued output is dropped all the same), and
// one still waiting for the transmitter is withdrawn. Called with interrupts held off, so
// that the handler sends nothing in between.
void ReleaseRemoteAtClose() {
    Uart.XoffPending = false;
    if (!Uart.XoffSent) return;
    uint8_t lcr = ReadUartRegister(uart::LCR);
    if (lcr & uart::LCR_DLAB)
        WriteUartRegister(uart::LCR, static_cast<uint8_t>(lcr & ~uart::LCR_DLAB));
    if (WaitForLineStatus(uart::LSR_THR_EMPTY)) {
        WriteUartRegister(uart::THR, flow::XON);
        // Out on the line before the old format comes back, which would reshape it.
        WaitForLineStatus(uart::LSR_TRANSMITTER_EMPTY);
    }
    Uart.XoffSent = false;
}

}  // namespace

void StartUartDriver() {
    Uart.BreakLength = DEFAULT_BREAK_LENGTH;
}

void ResetUartDriver() {
    FreeRings();
    Uart = UartState{};
}

uint32_t ClampSpeed(uint32_t speed) {
    if (speed < MIN_SPEED) return MIN_SPEED;
    if (speed > MAX_SPEED) return MAX_SPEED;
    return speed;
}

uint8_t LineInitByte(uint32_t speed, char parity, int16_t dataBits, int16_t stopBits) {
    uint32_t clamped = ClampSpeed(speed);
    uint8_t init = SPEED_TABLE[LAST_SPEED_ROW].BiosBits;
    for (int row = 0; row < SPEED_ROWS_LOOKED_UP; ++row) {
        if (SPEED_TABLE[row].Speed == clamped) {
            init = SPEED_TABLE[row].BiosBits;
            break;
        }
    }
    char letter = UpperCase(parity);
    if (letter == 'E') init |= bios::SERIAL_PARITY_EVEN;
    if (letter == 'O') init |= bios::SERIAL_PARITY_ODD;
    init |= DataBitsCode(dataBits);
    if (stopBits == TWO_STOP_BITS) init |= bios::SERIAL_TWO_STOP_BITS;
    return init;
}

bool OpenUart(int16_t port, uint32_t speed, char parity, int16_t dataBits, int16_t stopBits) {
    if (Uart.PortOpen) RestoreUart(false);
    ChoosePort(port);
    if ((ReadUartRegister(uart::IIR) & uart::IIR_ALWAYS_CLEAR) != 0) return false;  // no UART
    platform::RegisterExitHook(RestoreUartAtExit);
    SavePortState();
    SetLineParameters(ClampPort(port), speed, parity, dataBits, stopBits);
    Uart.PortOpen = true;
    return true;
}

void SetLineParameters(int16_t port, uint32_t speed, char parity, int16_t dataBits,
                       int16_t stopBits) {
    uint32_t clamped = ClampSpeed(speed);
    BiosInitPort(static_cast<uint16_t>(ClampPort(port) - 1),
                 LineInitByte(clamped, parity, dataBits, stopBits));
    if (clamped >= DIVISOR_LATCH_SPEED) {
        WriteDivisor(static_cast<uint16_t>(uart::DIVISOR_CLOCK / clamped));
    }
    char letter = UpperCase(parity);
    if (letter == 'M' || letter == 'S') {
        uint8_t lcr = DataBitsCode(dataBits);
        if (stopBits == TWO_STOP_BITS) lcr |= uart::LCR_TWO_STOP_BITS;
        lcr |= letter == 'M' ? MARK_PARITY : SPACE_PARITY;
        WriteUartRegister(uart::LCR, lcr);
    }
    Uart.LineSpeed = platform::SerialLineSpeed(static_cast<uint16_t>(ClampPort(port) - 1));
    Uart.ReceiveRunning = true;
    EnableUartInterrupts();
}

void BiosInitPort(uint16_t portIndex, uint8_t initByte) {
    platform::BiosSerialInit(portIndex, initByte);
}

void EnableUartInterrupts() {
    platform::DisableInterrupts();
    uint8_t lcr = ReadUartRegister(uart::LCR);
    WriteUartRegister(uart::LCR, static_cast<uint8_t>(lcr & ~uart::LCR_DLAB));
    ReadUartRegister(uart::LSR);  // clears a line-status condition left from before
    uint8_t mask = platform::PortIn(Uart.PicMaskPort);
    platform::PortOut(Uart.PicMaskPort, static_cast<uint8_t>(mask & ~Uart.PicBit));
    uint8_t mcr = ReadUartRegister(uart::MCR);
    WriteUartRegister(uart::MCR, static_cast<uint8_t>(mcr | MCR_OPEN));
    WriteUartRegister(uart::IER, uart::IER_ALL);
    SendEndOfInterrupt();
    platform::EnableInterrupts();
}

void RestoreUart(bool dropDtr) {
    if (!Uart.PortOpen) return;
    const SavedUartState& saved = Uart.Saved;
    platform::DisableInterrupts();
    ReleaseRemoteAtClose();
    platform::PortOut(Uart.PicMaskPort, saved.PicMask);
    WriteUartRegister(uart::LCR, uart::LCR_DLAB);
    WriteUartRegister(uart::DLL, saved.Dll);
    WriteUartRegister(uart::DLM, saved.Dlm);
    WriteUartRegister(uart::LCR, static_cast<uint8_t>(saved.Lcr & ~uart::LCR_DLAB));
    WriteUartRegister(uart::IER, saved.Ier);
    WriteUartRegister(uart::LCR, saved.Lcr);
    uint8_t mcr = dropDtr ? static_cast<uint8_t>(saved.Mcr & ~uart::MCR_DTR)
                          : static_cast<uint8_t>(saved.Mcr | uart::MCR_DTR);
    WriteUartRegister(uart::MCR, mcr);
    platform::SetVector(Uart.Vector, saved.Vector);
    platform::EnableInterrupts();
    Uart.PortOpen = false;
    Uart.XoffSent = false;
    Uart.ReceiveRunning = false;
}

void SetBreakLength(uint16_t tensOfMs) {
    Uart.BreakLength = tensOfMs;
}

void ClosePort() {
    RestoreUart(false);
    FreeRings();
}

int32_t LineSpeed() {
    return Uart.PortOpen ? static_cast<int32_t>(Uart.LineSpeed) : 0;
}

bool CarrierPresent() {
    return (ReadUartRegister(uart::MSR) & uart::MSR_DCD) != 0;
}

void SendBreak() {
    uint8_t lcr = ReadUartRegister(uart::LCR);
    WriteUartRegister(uart::LCR, static_cast<uint8_t>((lcr & ~uart::LCR_DLAB) | uart::LCR_BREAK));
    platform::DelayMs(Uart.BreakLength * MS_PER_BREAK_UNIT);
    WriteUartRegister(uart::LCR, lcr);
}
