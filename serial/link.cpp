// The link operations, each a thin call into the UART driver.
#include "serial/link.h"

#include "serial/uart_driver.h"

namespace {

constexpr int16_t RING_SIZE = 2048;
constexpr int16_t DEFAULT_THRESHOLD = 0;
constexpr char LINE_PARITY = 'N';
constexpr int16_t LINE_DATA_BITS = 8;
constexpr int16_t LINE_STOP_BITS = 1;
constexpr uint16_t RECEIVE_WAIT_FACTOR = 0;  // about 65 s
constexpr uint16_t PURGE_WAIT_FACTOR = 1;    // about 1 s; never waits, as a byte is there

}  // namespace

bool OpenPort(int16_t port, int32_t speed) {
    Uart.BreakLength = DEFAULT_BREAK_LENGTH;
    if (!InitBuffers(RING_SIZE, RING_SIZE, DEFAULT_THRESHOLD, DEFAULT_THRESHOLD,
                     DEFAULT_THRESHOLD)) {
        return false;
    }
    // A negative speed compares as a huge unsigned one and so runs at the top speed.
    return OpenUart(port, static_cast<uint32_t>(speed), LINE_PARITY, LINE_DATA_BITS,
                    LINE_STOP_BITS);
}

int32_t LineSpeed() {
    return Uart.PortOpen ? static_cast<int32_t>(Uart.LineSpeed) : 0;
}

void ClosePort() {
    RestoreUart(false);
    ShutdownUart();
}

void SendByte(uint8_t byte) {
    EnqueueByte(byte);
}

bool CharReady() {
    return DataWaiting();
}

uint8_t ReceiveByte() {
    return static_cast<uint8_t>(TakeByte(RECEIVE_WAIT_FACTOR) & 0xFF);
}

bool CarrierPresent() {
    return CarrierDetected();
}

void PurgeInput() {
    while (CarrierDetected() && DataWaiting())
        TakeByte(PURGE_WAIT_FACTOR);
}

void ResumeAfterHexHeader() {
    TakeHeaderXon();
}

bool SendQueueEmpty() {
    return TransmitQueueEmpty();
}

void PurgeOutput() {
    ClearTransmitQueue();
}

void SendBreak() {
    HoldBreak();
}
