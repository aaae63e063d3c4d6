// The link operations that are more than one step of the UART driver: opening with the
// link's rings and line format, and emptying the input. The driver does the others itself.
#include "serial/link.h"

#include "serial/uart_driver.h"

namespace {

constexpr int16_t RING_SIZE = 2048;
constexpr int16_t DEFAULT_THRESHOLD = 0;
constexpr char LINE_PARITY = 'N';
constexpr int16_t LINE_DATA_BITS = 8;
constexpr int16_t LINE_STOP_BITS = 1;
constexpr uint16_t PURGE_WAIT_FACTOR = 1;  // about 1 s; never waits, as a byte is there

}  // namespace

bool OpenPort(int16_t port, int32_t speed) {
    SetBreakLength(DEFAULT_BREAK_LENGTH);
    if (!InitBuffers(RING_SIZE, RING_SIZE, DEFAULT_THRESHOLD, DEFAULT_THRESHOLD,
                     DEFAULT_THRESHOLD)) {
        return false;
    }
    // A negative speed compares as a huge unsigned one and so runs at the top speed.
    return OpenUart(port, static_cast<uint32_t>(speed), LINE_PARITY, LINE_DATA_BITS,
                    LINE_STOP_BITS);
}

void PurgeInput() {
    while (CarrierPresent() && CharReady())
        ReceiveByteWithin(PURGE_WAIT_FACTOR);
}
