// Senders that grow their blocks to 8 KiB: the receiver takes data subpackets of that
// length whole, in both CRC forms, and refuses one that is longer.
#include <algorithm>

#include "platform/machine/clock.h"
#include "tests/sessions/session_test.h"
#include "zmodem/protocol.h"
#include "zmodem/receiver.h"

namespace {

constexpr uint8_t T_ZRINIT = 1, T_ZFIN = 8, T_ZRPOS = 9, T_ZEOF = 11;
constexpr uint8_t G = 0x69, E = 0x68;

Bytes Binary(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i * 131 + i / 251);
    return out;
}

class LargeSubpacketTest : public SessionTest, public ::testing::WithParamInterface<bool> {
protected:
    const Bytes Announcement = HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS);
};

TEST_P(LargeSubpacketTest, EightKibSubpacketsArriveWhole) {
    bool crc32 = GetParam();
    Bytes content = Binary(20000);
    Peer.WaitFor(Announcement)
        .Send(FileOffer(FileInfo("big.bin", 20000, "04547516600"), 0, crc32))
        .WaitFor(HexHeaderPos(T_ZRPOS, 0))
        .Send(DataFrame(content, 0, 8192, E, crc32))
        .Send(BinHeaderPos(T_ZEOF, 20000, crc32))
        .WaitFor(Announcement)
        .Send(BinHeaderPos(T_ZFIN, 0, false))
        .WaitFor(HexHeader(T_ZFIN))
        .Send("OO");

    EXPECT_TRUE(ReceiveSession(TempDir, 1, 57600));

    EXPECT_EQ(ReadFileBytes(Path("BIG.BIN")), content);
    std::vector<std::string> frames = FramesOnly();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "hex ZRPOS @0"), 1);
}

// One byte more than the longest subpacket taken is refused, and the position asked again.
TEST_P(LargeSubpacketTest, LongerSubpacketIsRefused) {
    bool crc32 = GetParam();
    Bytes content = Binary(8193);
    Peer.WaitFor(Announcement)
        .Send(FileOffer(FileInfo("big.bin", 8193, "04547516600"), 0, crc32))
        .WaitFor(HexHeaderPos(T_ZRPOS, 0))
        .Send(DataFrame(content, 0, 8193, G, crc32))
        .WaitFor(HexHeaderPos(T_ZRPOS, 0))
        .Send(DataFrame(content, 0, 8192, E, crc32))
        .Send(BinHeaderPos(T_ZEOF, 8193, crc32))
        .WaitFor(Announcement)
        .Send(BinHeaderPos(T_ZFIN, 0, false))
        .WaitFor(HexHeader(T_ZFIN))
        .Send("OO");

    EXPECT_TRUE(ReceiveSession(TempDir, 1, 57600));

    EXPECT_EQ(ReadFileBytes(Path("BIG.BIN")), content);
    std::vector<std::string> frames = FramesOnly();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "hex ZRPOS @0"), 2);
}

INSTANTIATE_TEST_SUITE_P(Checks, LargeSubpacketTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Crc32" : "Crc16"; });

}  // namespace
