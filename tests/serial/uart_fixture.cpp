#include "tests/serial/uart_fixture.h"

#include <algorithm>

#include "platform/machine/clock.h"
#include "platform/machine/heap.h"
#include "serial/uart_driver.h"

namespace uart_test {

void PrintTo(const PortSnapshot& s, std::ostream* out) {
    *out << std::hex << "{pic " << int(s.PicMask) << " lcr " << int(s.Lcr) << " mcr " << int(s.Mcr)
         << " ier " << int(s.Ier) << " divisor " << s.Divisor << std::dec << " vector "
         << (s.Vector == UartInterruptHandler ? "driver"
             : s.Vector == ForeignHandler     ? "foreign"
             : s.Vector == nullptr            ? "none"
                                              : "other")
         << "}";
}

uint8_t ReadRegister(int com, uint16_t offset) {
    return platform::PortIn(static_cast<uint16_t>(COM_BASES[com] + offset));
}

void WriteRegister(int com, uint16_t offset, uint8_t value) {
    platform::PortOut(static_cast<uint16_t>(COM_BASES[com] + offset), value);
}

uint16_t ReadDivisor(int com) {
    // With DLAB set the handler would read the divisor for RBR: keep it out meanwhile.
    bool wereOn = platform::InterruptsEnabled();
    platform::DisableInterrupts();
    uint8_t lcr = ReadRegister(com, uart::LCR);
    WriteRegister(com, uart::LCR, static_cast<uint8_t>(lcr | uart::LCR_DLAB));
    uint16_t divisor =
        static_cast<uint16_t>(ReadRegister(com, uart::DLL) | (ReadRegister(com, uart::DLM) << 8));
    WriteRegister(com, uart::LCR, lcr);
    if (wereOn) platform::EnableInterrupts();
    return divisor;
}

PortSnapshot Snapshot(int com) {
    PortSnapshot s;
    s.PicMask = platform::PortIn(pic::MASTER_MASK);
    s.Lcr = ReadRegister(com, uart::LCR);
    s.Mcr = ReadRegister(com, uart::MCR);
    s.Ier = ReadRegister(com, uart::IER);
    s.Divisor = ReadDivisor(com);
    s.Vector = platform::GetVector(COM_VECTORS[com]);
    return s;
}

void PresetPort(int com, uint8_t lcr, uint16_t divisor, uint8_t mcr, uint8_t ier) {
    WriteRegister(com, uart::LCR, uart::LCR_DLAB);
    WriteRegister(com, uart::DLL, static_cast<uint8_t>(divisor & 0xFF));
    WriteRegister(com, uart::DLM, static_cast<uint8_t>(divisor >> 8));
    WriteRegister(com, uart::LCR, lcr);
    WriteRegister(com, uart::MCR, mcr);
    WriteRegister(com, uart::IER, ier);
}

void ForeignHandler() {}

ByteList DataBytes(size_t count, size_t first) {
    ByteList bytes;
    for (size_t i = first; bytes.size() < count; ++i) {
        auto b = static_cast<uint8_t>(i * 7 + 1);
        if (b != flow::XON && b != flow::XOFF) bytes.push_back(b);
    }
    return bytes;
}

void UartTest::StartMachine() {
    ResetUartDriver();
    platform::ResetMachine();
    platform::UseVirtualClock();
    platform::ResetHeap();
    for (int com = 1; com <= 4; ++com) {
        Wires[com] = platform::MemoryWire{};
        platform::WireComPortToMemory(com, &Wires[com]);
    }
}

void UartTest::StopMachine() {
    ResetUartDriver();
    for (int com = 1; com <= 4; ++com)
        platform::WireComPortToMemory(com, nullptr);
    platform::ResetHeap();
}

void UartTest::Feed(const ByteList& bytes, int com) {
    for (uint8_t b : bytes)
        Wires[com].ToUart.push_back({platform::NowUs(), b});
}

void UartTest::FeedAt(int64_t timeMs, uint8_t byte, int com) {
    Wires[com].ToUart.push_back({timeMs * 1000, byte});
}

void UartTest::Run(uint32_t ms) {
    platform::DelayMs(ms);
}

ByteList UartTest::Sent(int com) const {
    ByteList bytes;
    for (const auto& w : Wires[com].FromUart)
        bytes.push_back(w.Byte);
    return bytes;
}

ByteList UartTest::Take(size_t n) {
    ByteList bytes;
    for (size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(CharReady()) << "byte " << i << " of " << n;
        bytes.push_back(static_cast<uint8_t>(ReceiveByteWithin(1)));
    }
    return bytes;
}

size_t UartTest::CountSent(uint8_t byte, int com) const {
    ByteList sent = Sent(com);
    return static_cast<size_t>(std::count(sent.begin(), sent.end(), byte));
}

}  // namespace uart_test
