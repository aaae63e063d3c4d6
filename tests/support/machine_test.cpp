#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "display/status_window.h"
#include "display/window_stack.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/heap.h"
#include "platform/machine/pc.h"
#include "platform/machine/speaker.h"
#include "serial/uart_driver.h"
#include "tests/support/scripted_peer.h"

void ResetSubsystemsForTest() {
    platform::ResetMachine();
    platform::UseVirtualClock();
    platform::StartHeadlessConsole();
    platform::ResetSpeaker();
    platform::ResetHeap();
    platform::ResetDos();
    ResetUartDriver();
    ResetWindowStack();
    ResetStatusWindow();
}

void MachineTest::SetUp() {
    ResetSubsystemsForTest();
    Wire = platform::MemoryWire{};
    Peer = ScriptedPeer{};
    Wire.Peer = [this](platform::MemoryWire& wire, int64_t nowUs) { Peer.Run(wire, nowUs); };
    Peer.Wire = &Wire;
    platform::WireComPortToMemory(1, &Wire);
    char pattern[] = "/tmp/dorvak-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    TempDir = made;
}

void MachineTest::TearDown() {
    platform::WireComPortToMemory(1, nullptr);
    if (!TempDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(TempDir, ignored);
    }
    for (const auto& failure : Peer.Failures)
        ADD_FAILURE() << failure;
}

std::string MachineTest::WriteTempFile(const std::string& name, const Bytes& content) {
    std::string path = TempDir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    return path;
}

Bytes MachineTest::ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
