// The sender session against a scripted receiver.
#include "zmodem/sender.h"

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>

#include "display/status_window.h"
#include "files/file_access.h"
#include "platform/machine/clock.h"
#include "platform/machine/wiring.h"
#include "serial/uart_driver.h"
#include "shell/transfer_log.h"
#include "tests/sessions/session_test.h"
#include "zmodem/protocol.h"
#include "zmodem/session_common.h"

namespace {

constexpr uint8_t T_ZRQINIT = 0, T_ZRINIT = 1, T_ZACK = 3, T_ZFILE = 4, T_ZSKIP = 5, T_ZNAK = 6,
                  T_ZFIN = 8, T_ZRPOS = 9, T_ZDATA = 10, T_ZEOF = 11, T_ZCRC = 13,
                  T_ZCHALLENGE = 14, T_ZCOMMAND = 18;

class SenderTest : public SessionTest {
protected:
    // A file dated 1990-01-01 00:00:00 local time (octal 04547516600 in the offer).
    std::string File(const std::string& name, const Bytes& content) {
        std::string path = WriteTempFile(name, content);
        utimbuf times{LocalTime(1990, 1, 1), LocalTime(1990, 1, 1)};
        utime(path.c_str(), &times);
        return path;
    }
    void ReceiverAnswers(uint8_t flags = RECEIVER_FLAGS, uint16_t buffer = 0) {
        Peer.WaitFor(HexHeader(T_ZRQINIT))
            .Send(HexHeader(T_ZRINIT, static_cast<uint8_t>(buffer & 0xFF),
                            static_cast<uint8_t>(buffer >> 8), 0, flags));
    }
    // The receiver takes the offer and asks for data from `position`.
    void TakesOffer(int32_t position = 0) {
        AfterZcrcw();
        Peer.Send(HexHeaderPos(T_ZRPOS, position));
    }
    // ZEOF at `end` answered with ZRINIT, then the ZFIN exchange.
    void EndsWell(int32_t end, bool crc32 = true) {
        Peer.WaitFor(BinHeaderPos(T_ZEOF, end, crc32))
            .Send(HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS))
            .WaitFor(BinHeaderPos(T_ZFIN, end, crc32))
            .Send(HexHeader(T_ZFIN));
    }
    bool Run(const std::string& path, int32_t baud = 2400, bool finishWithZfin = true) {
        return SendSession(path, finishWithZfin, 1, baud);
    }
    // Several names in one session, as the entry passes them.
    bool RunBatch(const std::vector<std::string>& paths, int32_t baud = 2400) {
        OpenStatusWindow(" Dorvak [ Zmodem ] 1.2\xE1  ");
        Sent = ::SendSession(paths, true, 1, baud, Hooks);
        CloseStatusWindow();
        return Sent.Offered;
    }
    // The receiver takes an offer from `position` and answers its ZEOF at `end` with ZRINIT.
    void TakesWhole(int32_t end, int32_t position = 0) {
        TakesOffer(position);
        Peer.WaitFor(BinHeaderPos(T_ZEOF, end, true))
            .Send(HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS));
    }
    void Finishes(int32_t end) {
        Peer.WaitFor(BinHeaderPos(T_ZFIN, end, true)).Send(HexHeader(T_ZFIN));
    }
    std::vector<FileResult> Ended;
    // The frames from the first ZDATA header to the last ZEOF header.
    std::vector<std::string> DataPhase() const {
        std::vector<std::string> all = FramesOnly();
        auto first = std::find_if(all.begin(), all.end(), [](const std::string& s) {
            return s.starts_with("bin32 ZDATA");
        });
        auto last = std::find_if(all.rbegin(), all.rend(), [](const std::string& s) {
                        return s.starts_with("bin32 ZEOF");
                    }).base();
        if (first == all.end() || last <= first) return {};
        return {first, last};
    }
    // The data of every subpacket after a ZDATA header, in order.
    Bytes DataSent() const {
        Bytes out;
        bool inData = false;
        for (const auto& f : DecodeFrames(Peer.Received())) {
            if (f.What != DecodedFrame::Kind::Data) inData = f.Type == T_ZDATA;
            if (f.What == DecodedFrame::Kind::Data && inData)
                out.insert(out.end(), f.Data.begin(), f.Data.end());
        }
        return out;
    }
};

// The information as sent: the text and its closing NUL, no fill.
Bytes InfoBlock(const std::string& text) {
    Bytes block(text.begin(), text.end());
    block.push_back(0);
    return block;
}

std::vector<std::string> Repeat(const std::string& line, int n) {
    return std::vector<std::string>(static_cast<size_t>(n), line);
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(SenderTest, SendsOneFileFromWakeUpToOverAndOut) {
    Bytes content = Letters(1500);
    std::string path = File("README.TXT", content);
    ReceiverAnswers();
    // The offer goes with CRC-32, which the receiver offered; its information is lower-cased.
    std::string info = std::string("readme.txt") + '\0' + "1500 04547516600";
    Peer.Expect(FileOffer(InfoBlock(info), OPTION_RESUME, true));
    Peer.Send(HexHeaderPos(T_ZRPOS, 0));
    EndsWell(1500);

    EXPECT_TRUE(Run(path));

    std::vector<std::string> expected = {"raw 72 7a 0d",        "hex ZRQINIT 0 0 0 0",
                                         "bin32 ZFILE 0 0 0 3", "data 28 ZCRCW",
                                         "bin32 ZDATA @0",      "data 1024 ZCRCG",
                                         "data 476 ZCRCE",      "bin32 ZEOF @1500",
                                         "bin32 ZFIN @1500",    "raw 4f 4f"};
    EXPECT_EQ(Outline(), expected);
    EXPECT_EQ(DataSent(), content);
    EXPECT_TRUE(FileDelivered());
    EXPECT_EQ(CancelRuns(), 0);
}

// Several files in one session: one wake-up and handshake, each offered in turn (a pattern's
// matches in name order, an empty file, one the receiver already has, one it resumes, one
// it skips), one ZFIN at the end; each file has its own end. A skip is no delivery.
TEST_F(SenderTest, SendsABatchInOneSession) {
    Bytes big = Letters(1500), part = Letters(700, 'k');
    std::string first = File("FIRST.BIN", big);
    File("b1.log", Letters(10));
    File("b2.log", Letters(20));
    std::string empty = File("EMPTY.TXT", {});
    std::string resumed = File("PART.TXT", part);
    std::string skipped = File("SKIP.TXT", Letters(5));
    std::string there = File("THERE.TXT", Letters(30));
    Hooks.Events.FileEnded = [this, log = Hooks.Events.FileEnded](const FileResult& r) {
        Ended.push_back(r);
        log(r);
    };
    ReceiverAnswers();
    TakesWhole(1500);
    TakesWhole(10);
    TakesWhole(20);
    TakesWhole(0);
    TakesWhole(700, 300);
    AfterZcrcw();
    Peer.Send(HexHeader(T_ZSKIP));
    TakesWhole(30, 30);
    Finishes(30);

    EXPECT_TRUE(RunBatch({first, Path("b*.log"), empty, resumed, skipped, there}));

    std::vector<std::string> offers;
    for (const std::string& frame : FramesOnly()) {
        if (frame.starts_with("bin32 ZFILE")) offers.push_back(frame);
    }
    EXPECT_EQ(offers.size(), 7u);
    std::vector<std::string> outline = Outline();
    EXPECT_EQ(std::count(outline.begin(), outline.end(), "hex ZRQINIT 0 0 0 0"), 1);
    EXPECT_EQ(std::count(outline.begin(), outline.end(), "bin32 ZFIN @30"), 1);
    EXPECT_EQ(outline.back(), "raw 4f 4f");
    Bytes expected = big;
    for (const Bytes& more :
         {Letters(10), Letters(20), Bytes(part.begin() + 300, part.end()), Bytes{}})
        expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(DataSent(), expected);
    ASSERT_EQ(Ended.size(), 7u);
    const FileEnd ends[] = {FileEnd::Complete, FileEnd::Complete, FileEnd::Complete,
                            FileEnd::Complete, FileEnd::Complete, FileEnd::Skipped,
                            FileEnd::Complete};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(Ended[i].End, ends[i]) << i;
    EXPECT_EQ(Ended[4].Figures.StartPosition, 300);
    EXPECT_FALSE(FileDelivered()) << "a skipped file is not delivered";
    EXPECT_EQ(CancelRuns(), 0);
}

// A batch the receiver takes whole is delivered; one name is the session of old.
TEST_F(SenderTest, ABatchTakenWholeIsDelivered) {
    std::string a = File("A.TXT", Letters(40)), b = File("B.TXT", Letters(50));
    ReceiverAnswers();
    TakesWhole(40);
    TakesWhole(50);
    Finishes(50);

    EXPECT_TRUE(RunBatch({a, b}));

    EXPECT_TRUE(FileDelivered());
    EXPECT_EQ(DataSent(), Cat({Letters(40), Letters(50)}));
}

// The first offer waits half a second after its header, for an announcement that crossed it;
// the next files' offers follow the receiver's answer to the end of the file before, and
// their information goes at once.
TEST_F(SenderTest, OnlyTheFirstOfferOfABatchPausesAfterItsHeader) {
    std::string a = File("A.TXT", Letters(40)), b = File("B.TXT", Letters(50));
    const Bytes offerHeader = BinHeader(T_ZFILE, std::array<uint8_t, 4>{0, 0, 0, 3}.data(), true);
    int64_t headers[2] = {0, 0}, infos[2] = {0, 0};
    ReceiverAnswers();
    for (int i = 0; i < 2; ++i) {
        Peer.WaitFor(offerHeader).Call([&headers, i] { headers[i] = platform::Now(); });
        AfterZcrcw();
        Peer.Call([&infos, i] { infos[i] = platform::Now(); });
        Peer.Send(HexHeaderPos(T_ZRPOS, 0))
            .WaitFor(BinHeaderPos(T_ZEOF, i == 0 ? 40 : 50, true))
            .Send(HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS));
    }
    Finishes(50);

    EXPECT_TRUE(RunBatch({a, b}, 57600));

    EXPECT_TRUE(FileDelivered());
    EXPECT_GE(infos[0] - headers[0], 500);
    EXPECT_LT(infos[1] - headers[1], 100);
}

// A file that grows past 2 GiB while it is sent ends there with its own reason, before any
// position wraps (the sanitizer build stopped on the overflow; the normal one said
// "resumed at byte 2147478647 (-2147383649 in all)").
TEST_F(SenderTest, AFileThatGrowsPastTwoGibibytesEndsWithItsOwnReason) {
    std::string path = File("GROWS.BIN", Letters(100));
    Hooks.Events.FileEnded = [this, log = Hooks.Events.FileEnded](const FileResult& r) {
        Ended.push_back(r);
        log(r);
    };
    const int32_t near = INT32_MAX - 50;
    ReceiverAnswers();
    AfterZcrcw();
    Peer.Call([path] { std::filesystem::resize_file(path, uintmax_t{1} << 31); })  // sparse
        .Send(HexHeaderPos(T_ZRPOS, near));

    EXPECT_TRUE(Run(path, 57600));

    EXPECT_FALSE(FileDelivered());
    ASSERT_EQ(Ended.size(), 1u);
    EXPECT_EQ(LastResult.Why, "File too large");
    EXPECT_EQ(Ended[0].Reason,
              "it grew past 2 GiB - 1 bytes while it was sent, the most a position can say");
    EXPECT_GE(Ended[0].Figures.Position, 0);
    EXPECT_GE(CancelRuns(), 1);
}

// Cut in the second file: the batch stops there, with a cancel, and the file after it is
// named as never offered.
TEST_F(SenderTest, ABatchCutInItsSecondFileSaysWhichArrived) {
    std::string a = File("A.TXT", Letters(40)), b = File("B.TXT", Letters(4000)),
                c = File("C.TXT", Letters(5));
    Hooks.Events.FileEnded = [this, log = Hooks.Events.FileEnded](const FileResult& r) {
        Ended.push_back(r);
        log(r);
    };
    ReceiverAnswers();
    TakesWhole(40);
    TakesOffer(0);
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true)).DropCarrier();

    EXPECT_TRUE(RunBatch({a, b, c}));

    EXPECT_FALSE(FileDelivered());
    ASSERT_EQ(Ended.size(), 3u);
    EXPECT_EQ(Ended[0].End, FileEnd::Complete);
    EXPECT_EQ(Ended[1].End, FileEnd::Failed);
    EXPECT_EQ(Ended[1].Reason, "carrier lost");
    EXPECT_EQ(Ended[2].End, FileEnd::Failed);
    EXPECT_EQ(Ended[2].Reason, "not offered, the session ended before it");
    const std::string summary = TransferSummary(true);
    EXPECT_NE(summary.find("A.TXT 40 bytes"), std::string::npos) << summary;
    EXPECT_NE(summary.find("B.TXT failed: carrier lost"), std::string::npos) << summary;
    EXPECT_NE(summary.find("C.TXT failed: not offered"), std::string::npos) << summary;
}

// A card with a faster clock: the status window shows the speed the line really runs at,
// and the estimate uses it, whatever the program asked for.
TEST_F(SenderTest, TheEstimateAndTheShownSpeedAreTheLinesOwn) {
    struct Row {
        int Clock;
        int32_t Baud;
        const char* Shown;
    };
    for (const Row& row : {Row{1, 2400, "0.42 Minutes .  at 2400 bit/s"},
                           Row{2, 57600, "0.01 Minutes .  at 115200 bit/s"},
                           Row{16, 57600, "0.00 Minutes .  at 921600 bit/s"},
                           Row{2, 14400, "0.05 Minutes .  at 19200 bit/s"}}) {
        SCOPED_TRACE(row.Shown);
        TearDown();
        SetUp();
        Wire.UartClock = row.Clock;
        std::string path = File("README.TXT", Letters(6000));
        ReceiverAnswers();
        Peer.Expect(FileOffer(InfoBlock(std::string("readme.txt") + '\0' + "6000 04547516600"),
                              OPTION_RESUME, true));
        Peer.Send(HexHeaderPos(T_ZRPOS, 0));
        EndsWell(6000);
        std::string shown;
        Peer.Call([&shown] { shown = InnerLine(5); });
        EXPECT_TRUE(Run(path, row.Baud));
        EXPECT_EQ(shown, std::string(" Transfer time..:") + row.Shown);
    }
}

TEST_F(SenderTest, ReceiverWithoutCrc32GetsEveryFrameInCrc16) {
    Bytes content = Letters(1500);
    std::string path = File("README.TXT", content);
    ReceiverAnswers(FLAGS_WITHOUT_CRC32);
    TakesOffer(0);
    EndsWell(1500, false);

    EXPECT_TRUE(Run(path));

    std::vector<std::string> frames = FramesOnly();
    std::vector<std::string> expected = {
        "hex ZRQINIT 0 0 0 0", "bin16 ZFILE 0 0 0 3", "data 28 ZCRCW",    "bin16 ZDATA @0",
        "data 1024 ZCRCG",     "data 476 ZCRCE",      "bin16 ZEOF @1500", "bin16 ZFIN @1500"};
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(DataSent(), content);
}

struct StreamCase {
    const char* Name;
    size_t Size;
    int32_t Baud;
    uint16_t ReceiverBuffer;
    std::vector<int32_t> AckedPositions;  // the receiver's ZACK after each ZCRCW
    std::vector<std::string> Expected;
    // Below 1200 bits per second the CR LF ending a hex header arrive after the sender's
    // one-tenth look for them; left waiting, they would send it to await another answer
    // before the first block. This receiver leaves them off.
    bool TerseZrpos = false;
};

class SenderStreamTest : public SenderTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(SenderStreamTest, CutsTheFileIntoSubpackets) {
    const StreamCase& c = GetParam();
    Bytes content = Letters(c.Size);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers(RECEIVER_FLAGS, c.ReceiverBuffer);
    AfterZcrcw();
    Bytes zrpos = HexHeaderPos(T_ZRPOS, 0);
    if (c.TerseZrpos) zrpos.resize(zrpos.size() - 3);
    Peer.Send(zrpos);
    for (int32_t position : c.AckedPositions) {
        AfterZcrcw();
        Peer.Send(HexHeaderPos(T_ZACK, position));
    }
    EndsWell(static_cast<int32_t>(c.Size));

    EXPECT_TRUE(Run(path, c.Baud));

    EXPECT_EQ(DataPhase(), c.Expected) << Describe(DecodeFrames(Peer.Received()));
    EXPECT_EQ(DataSent(), content);
    EXPECT_TRUE(FileDelivered());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SenderStreamTest,
    ::testing::Values(
        StreamCase{"LastBlockShorter",
                   1500,
                   2400,
                   0,
                   {},
                   {"bin32 ZDATA @0", "data 1024 ZCRCG", "data 476 ZCRCE", "bin32 ZEOF @1500"}},
        StreamCase{"LengthAMultipleOfTheBlock",
                   2048,
                   2400,
                   0,
                   {},
                   {"bin32 ZDATA @0", "data 1024 ZCRCG", "data 1024 ZCRCG", "data 0 ZCRCE",
                    "bin32 ZEOF @2048"}},
        StreamCase{
            "EmptyFile", 0, 2400, 0, {}, {"bin32 ZDATA @0", "data 0 ZCRCE", "bin32 ZEOF @0"}},
        StreamCase{"SlowLineSmallBlocks",
                   600,
                   300,
                   0,
                   {},
                   {"bin32 ZDATA @0", "data 256 ZCRCG", "data 256 ZCRCG", "data 88 ZCRCE",
                    "bin32 ZEOF @600"},
                   true},
        StreamCase{"ReceiverBufferOfOneBlock",
                   2048,
                   2400,
                   1024,
                   {1024, 2048},
                   {"bin32 ZDATA @0", "data 1024 ZCRCW", "bin32 ZDATA @1024", "data 1024 ZCRCW",
                    "bin32 ZDATA @2048", "data 0 ZCRCE", "bin32 ZEOF @2048"}},
        StreamCase{"ReceiverBufferOfTwoBlocks",
                   3000,
                   1200,
                   2048,
                   {2048},
                   {"bin32 ZDATA @0", "data 1024 ZCRCG", "data 1024 ZCRCW", "bin32 ZDATA @2048",
                    "data 952 ZCRCE", "bin32 ZEOF @3000"}},
        StreamCase{"ReceiverBufferSmallerThanABlock",
                   250,
                   2400,
                   100,
                   {100, 200},
                   {"bin32 ZDATA @0", "data 100 ZCRCW", "bin32 ZDATA @100", "data 100 ZCRCW",
                    "bin32 ZDATA @200", "data 50 ZCRCE", "bin32 ZEOF @250"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The block length for a line with errors `spacing` data bytes apart: the power of two
// nearest the square root of 6 x spacing, from 32 up to the largest the line and the
// receiver allow.
TEST(SenderBlockLength, FollowsTheSpacingOfErrors) {
    struct Case {
        int32_t Spacing;
        uint16_t Max;
        uint16_t Length;
    };
    for (const Case& c :
         {Case{0, 1024, 32}, Case{-5, 1024, 32}, Case{340, 1024, 32}, Case{1250, 1024, 64},
          Case{1366, 1024, 128}, Case{12500, 1024, 256}, Case{21845, 1024, 256},
          Case{21846, 1024, 512}, Case{87382, 1024, 1024}, Case{INT32_MAX, 1024, 1024},
          Case{12500, 128, 128}, Case{12500, 20, 20}, Case{100, 20, 20}}) {
        EXPECT_EQ(BlockLengthForErrorSpacing(c.Spacing, c.Max), c.Length)
            << c.Spacing << " bytes apart, at most " << c.Max;
    }
}

// With a buffer of 1024 every window ends ZCRCW, so each answer lands at a known point.
// Errors close together give short blocks; a long clean stretch brings them back, grown
// only where the window still ends on a block end.
TEST_F(SenderTest, BlocksFollowTheSpacingOfErrors) {
    Bytes content = Letters(24576);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers(RECEIVER_FLAGS, 1024);
    TakesOffer(0);
    std::vector<Bytes> answers(3, HexHeaderPos(T_ZRPOS, 0));
    for (int32_t end = 1024; end <= 24576; end += 1024)
        answers.push_back(HexHeaderPos(T_ZACK, end));
    for (const Bytes& answer : answers) {
        AfterZcrcw();
        Peer.Send(answer);
    }
    EndsWell(24576);

    EXPECT_TRUE(Run(path, 57600));

    auto window = [](int32_t at, int block) {
        std::string data = "data " + std::to_string(block);
        return Join({{"bin32 ZDATA @" + std::to_string(at)},
                     Repeat(data + " ZCRCG", 1024 / block - 1),
                     {data + " ZCRCW"}});
    };
    std::vector<std::string> expected = Join({
        {"bin32 ZDATA @0", "data 1024 ZCRCW"},
        // An error after 1 KiB, against the 32 KiB first guessed: about 16 KiB apart.
        window(0, 256),
        // 9 KiB apart, then 5 KiB.
        window(0, 256),
        window(0, 128),
        window(1024, 128),
        window(2048, 128),
        window(3072, 128),
        window(4096, 128),
        // 5.5 KiB clean: 256 bytes, at the middle of the window.
        {"bin32 ZDATA @5120"},
        Repeat("data 128 ZCRCG", 4),
        {"data 256 ZCRCG", "data 256 ZCRCW"},
    });
    for (int32_t at = 6144; at < 21504; at += 1024)
        expected = Join({expected, window(at, 256)});
    // 21.3 KiB clean: 512 bytes, once the rest of the window holds whole ones.
    expected = Join({expected,
                     {"bin32 ZDATA @21504", "data 256 ZCRCG", "data 256 ZCRCG", "data 512 ZCRCW"},
                     window(22528, 512),
                     window(23552, 512),
                     {"bin32 ZDATA @24576", "data 0 ZCRCE", "bin32 ZEOF @24576"}});
    EXPECT_EQ(DataPhase(), expected);
    EXPECT_EQ(ErrorsShown, 3);
    EXPECT_TRUE(FileDelivered());
}

Bytes Corrupted(Bytes header) {
    // Every hex header is longer; without the guard GCC 12 at -O3 reports a false
    // -Wstringop-overflow for the short header it cannot rule out.
    if (header.size() < 4) return header;
    header[header.size() - 4] = header[header.size() - 4] == '0' ? '1' : '0';  // a CRC digit
    return header;
}

// A damaged answer is not met with a ZNAK (which a receiver waiting for data may ignore
// until it times out) but with what was sent last: the stream goes on from where it stopped,
// a ZEOF goes again.
TEST_F(SenderTest, DamagedAnswersAreMetWithWhatWasSentLast) {
    std::string path = File("DATA.BIN", Letters(2048));
    ReceiverAnswers(RECEIVER_FLAGS, 1024);
    TakesOffer(0);
    AfterZcrcw();
    Peer.Send(Corrupted(HexHeaderPos(T_ZACK, 1024)));
    AfterZcrcw();
    Peer.Send(HexHeaderPos(T_ZACK, 2048));
    Peer.WaitFor(BinHeaderPos(T_ZEOF, 2048, true)).Send(Corrupted(HexHeader(T_ZRINIT)));
    EndsWell(2048);

    EXPECT_TRUE(Run(path));

    std::vector<std::string> expected = {
        "bin32 ZDATA @0",    "data 1024 ZCRCW", "bin32 ZDATA @1024", "data 1024 ZCRCW",
        "bin32 ZDATA @2048", "data 0 ZCRCE",    "bin32 ZEOF @2048",  "bin32 ZEOF @2048"};
    EXPECT_EQ(DataPhase(), expected);
    EXPECT_TRUE(FileDelivered());
    // Each answer was taken up at once, not after a receive timeout.
    EXPECT_LT(platform::Now(), 20000);
}

// A receiver whose every answer arrives damaged is given up on after ten.
TEST_F(SenderTest, EndlesslyDamagedAnswersEndTheTransfer) {
    std::string path = File("DATA.BIN", Letters(10));
    ReceiverAnswers();
    TakesOffer(0);
    for (int i = 0; i < 12; ++i)
        Peer.WaitFor(BinHeaderPos(T_ZEOF, 10, true)).Send(Corrupted(HexHeader(T_ZRINIT)));

    EXPECT_TRUE(Run(path));

    std::vector<std::string> frames = FramesOnly();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "bin32 ZEOF @10"), 11);
    EXPECT_FALSE(FileDelivered());
}

class SenderTroubleTest : public SenderTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(SenderTroubleTest, ReceiverInterruptingTheStreamGetsAnEmptyZcrceThenItsPosition) {
    Bytes content = Letters(8000);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers();
    TakesOffer(0);
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true)).Send(Bytes{GetParam()});
    Peer.WaitFor(Subpacket({}, ZCRCE, true));
    NoteStatus();
    // The first block after the repositioning asks for a ZACK, and gets it.
    Peer.Send(HexHeaderPos(T_ZRPOS, 0))
        .WaitFor(BinHeaderPos(T_ZDATA, 0, true))
        .WaitFor({0x18, 0x6A})
        .Send(HexHeaderPos(T_ZACK, 256));
    for (int i = 0; i < 12; ++i)
        Peer.WaitFor({0x18, 0x69});  // each ZCRCG: shorter scans
    EndsWell(8000);

    EXPECT_TRUE(Run(path));

    EXPECT_EQ(Seen, std::vector<std::string>{"Trouble?"});
    std::vector<std::string> frames = DataPhase();
    auto again = std::find(frames.begin() + 1, frames.end(), "bin32 ZDATA @0");
    ASSERT_NE(again, frames.end());
    std::vector<std::string> resent(again, frames.end());
    // One error in the first few blocks, taken with the first guess of one in 32 KiB:
    // 256-byte blocks, which an 8000-byte file does not outgrow. The ZACK that confirms the
    // header arrives in the middle of the stream, which goes on.
    std::vector<std::string> expected = Join({{"bin32 ZDATA @0", "data 256 ZCRCQ"},
                                              Repeat("data 256 ZCRCG", 30),
                                              {"data 64 ZCRCE", "bin32 ZEOF @8000"}});
    EXPECT_EQ(resent, expected);
    EXPECT_EQ(ErrorsShown, 1);
    EXPECT_TRUE(FileDelivered());
}

// Noise took the ZDATA header that answered a repositioning: the receiver (as rz does) waits
// in silence for it while the stream goes by. The first block's ZACK does not come, so the
// frame ends and a new header goes out where the stream is; the receiver, seeing it at a
// place it did not ask for, asks for its own again, and gets it within the second.
TEST_F(SenderTest, AHeaderTheReceiverNeverConfirmedIsFollowedByAnother) {
    Bytes content = Letters(30000);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers();
    TakesOffer(0);
    int64_t askedMs = 0, askedAgainMs = 0;
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true))
        .Pause(100)
        .Send(HexHeaderPos(T_ZRPOS, 1024))
        .Call([&] { askedMs = platform::Now(); })
        .WaitFor(BinHeaderPos(T_ZDATA, 1024, true))
        .WaitFor({0x18, 0x68})  // the frame ended, for another header
        .Call([&] { askedAgainMs = platform::Now(); })
        .Send(HexHeaderPos(T_ZRPOS, 1024))
        .WaitFor(BinHeaderPos(T_ZDATA, 1024, true))
        .WaitFor({0x18, 0x6A})
        .Send(HexHeaderPos(T_ZACK, 1280));
    EndsWell(30000);

    EXPECT_TRUE(Run(path, 57600));

    EXPECT_GT(askedAgainMs, askedMs);
    EXPECT_LT(askedAgainMs - askedMs, 1000);
    std::vector<std::string> frames = DataPhase();
    auto first = std::find(frames.begin(), frames.end(), "bin32 ZDATA @1024");
    ASSERT_NE(first, frames.end());
    EXPECT_EQ(*(first + 1), "data 256 ZCRCQ");
    EXPECT_TRUE(FileDelivered());
}

// Noise hit the second ZPAD of the receiver's ZRPOS: the first stopped the stream, but no
// header follows it. The receiver waits for an answer as the sender would wait for a
// header: within a second the stream goes on from where it stopped, under a header the
// receiver can answer with its position.
TEST_F(SenderTest, AnAnswerDamagedPastKnowingIsMetWithTheStreamWithinASecond) {
    Bytes content = Letters(30000);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers();
    TakesOffer(0);
    Bytes answer = HexHeaderPos(T_ZRPOS, 1024);
    answer[1] = '"';
    int64_t askedMs = 0, answeredMs = 0;
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true))
        .Pause(100)
        .Send(answer)
        .Call([&] { askedMs = platform::Now(); })
        .WaitFor(Subpacket({}, ZCRCE, true))
        .WaitFor({0x2A, 0x18, 0x43})
        .Call([&] { answeredMs = platform::Now(); })
        .Send(HexHeaderPos(T_ZRPOS, 1024));
    EndsWell(30000);

    EXPECT_TRUE(Run(path, 57600));

    EXPECT_GT(answeredMs, askedMs);
    EXPECT_LT(answeredMs - askedMs, 1500);
    EXPECT_TRUE(FileDelivered());
}

INSTANTIATE_TEST_SUITE_P(Interruptions, SenderTroubleTest,
                         ::testing::Values(uint8_t{0x2A}, uint8_t{0x18}),
                         [](const auto& info) { return info.param == 0x2A ? "Zpad" : "Can"; });

// A receiver that speaks while a long subpacket is being queued (at 2400 bit/s a full
// transmit ring takes a 1024-byte one in over four seconds) stops it where it is: the empty
// ZCRCE follows within a few characters' time. When its answer turns out damaged, the stream
// goes on from where the stopped subpacket began, with that subpacket's own data.
struct MidSubpacketCase {
    const char* Name;
    bool Damaged;
};

class SenderMidSubpacketTest : public SenderTest,
                               public ::testing::WithParamInterface<MidSubpacketCase> {};

TEST_P(SenderMidSubpacketTest, ReceiverSpeakingStopsTheSubpacketBeingQueued) {
    Bytes content = Letters(9000);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers();
    TakesOffer(0);
    int64_t spokeAt = 0, cutAt = 0;
    Bytes answer = HexHeaderPos(T_ZRPOS, 0);
    if (GetParam().Damaged) answer = Corrupted(answer);
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true))
        .Pause(3000)
        .Send(answer)
        .Call([&] { spokeAt = platform::Now(); })
        .WaitFor(Subpacket({}, ZCRCE, true))
        .Call([&] { cutAt = platform::Now(); });
    EndsWell(9000);

    EXPECT_TRUE(Run(path));

    EXPECT_GT(cutAt, spokeAt);
    EXPECT_LT(cutAt - spokeAt, 250);
    // Every subpacket after the last ZDATA header holds the file's bytes from its position.
    auto frames = DecodeFrames(Peer.Received());
    auto last = std::find_if(frames.rbegin(), frames.rend(), [](const DecodedFrame& f) {
        return f.What == DecodedFrame::Kind::BinHeader32 && f.Type == T_ZDATA;
    });
    ASSERT_NE(last, frames.rend());
    int32_t resumedAt = last->Position;
    Bytes tail;
    for (auto f = last.base(); f != frames.end() && f->What == DecodedFrame::Kind::Data; ++f) {
        EXPECT_TRUE(f->CrcGood);
        tail.insert(tail.end(), f->Data.begin(), f->Data.end());
    }
    ASSERT_GT(resumedAt, GetParam().Damaged ? 0 : -1);
    EXPECT_EQ(tail, Bytes(content.begin() + resumedAt, content.end()));
    EXPECT_TRUE(FileDelivered());
}

INSTANTIATE_TEST_SUITE_P(Answers, SenderMidSubpacketTest,
                         ::testing::Values(MidSubpacketCase{"Zrpos", false},
                                           MidSubpacketCase{"DamagedAnswer", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A receiver may still be following the stream when it speaks: its ZACK came damaged, or
// it asked twice for the place of our last header. A block cut short would fail its check
// there and bring another ZRPOS: the frame ends where the line is instead, every block on
// the line whole, then an empty ZCRCE, and the next header goes where the line stopped (or
// where asked). A ZRPOS for another place comes from a receiver that waits for a header,
// and the block is cut at once.
struct CleanEndCase {
    const char* Name;
    Bytes Answer;
    bool Cut;
    bool ToTheAnswer;  // the next header at the ZRPOS's place, not where the line stopped
};

class SenderCleanEndTest : public SenderTest, public ::testing::WithParamInterface<CleanEndCase> {};

TEST_P(SenderCleanEndTest, AnAnswerFromAReceiverThatMayBeFollowingEndsTheFrameWhereTheLineIs) {
    Bytes content = Letters(60000);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers();
    TakesOffer(0);
    // An error first: the blocks become short enough to end on the line within a round trip.
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true))
        .Pause(100)
        .Send(HexHeaderPos(T_ZRPOS, 2048))
        .WaitFor(BinHeaderPos(T_ZDATA, 2048, true))
        .Pause(300)
        .Send(GetParam().Answer);
    EndsWell(60000);

    EXPECT_TRUE(Run(path, 57600));

    auto frames = DecodeFrames(Peer.Received());
    auto isData = [](const DecodedFrame& f) { return f.What == DecodedFrame::Kind::Data; };
    auto header = std::find_if(frames.begin(), frames.end(), [](const DecodedFrame& f) {
        return f.What == DecodedFrame::Kind::BinHeader32 && f.Type == T_ZDATA && f.Position == 2048;
    });
    ASSERT_NE(header, frames.end());
    auto end = std::find_if_not(header + 1, frames.end(), isData);
    ASSERT_NE(end, frames.end());
    ASSERT_GT(end - header, 2);
    bool allGood = std::all_of(header + 1, end, [](const DecodedFrame& f) { return f.CrcGood; });
    EXPECT_EQ(!allGood, GetParam().Cut) << Describe(frames);
    EXPECT_EQ(end->Type, T_ZDATA);
    if (!GetParam().Cut) {
        EXPECT_TRUE((end - 1)->Data.empty());
        EXPECT_EQ((end - 1)->FrameEnd, ZCRCE);
        int32_t through = 2048;
        for (auto f = header + 1; f != end; ++f)
            through += static_cast<int32_t>(f->Data.size());
        EXPECT_EQ(end->Position, GetParam().ToTheAnswer ? 2048 : through);
    }
    // Every good block holds the file's bytes from where its frame's header placed it (the
    // receiver had the first 2048).
    Bytes assembled;
    int32_t at = -1;
    for (const DecodedFrame& f : frames) {
        if (!isData(f)) at = f.Type == T_ZDATA ? f.Position : -1;
        if (!isData(f) || at < 0) continue;
        if (!f.CrcGood) {
            at = -1;
            continue;
        }
        assembled.resize(std::max(assembled.size(), static_cast<size_t>(at) + f.Data.size()));
        std::copy(f.Data.begin(), f.Data.end(), assembled.begin() + at);
        at += static_cast<int32_t>(f.Data.size());
    }
    ASSERT_EQ(assembled.size(), content.size());
    EXPECT_TRUE(std::equal(content.begin() + 2048, content.end(), assembled.begin() + 2048));
    EXPECT_TRUE(FileDelivered());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SenderCleanEndTest,
    ::testing::Values(
        CleanEndCase{"DamagedZack", Corrupted(HexHeaderPos(T_ZACK, 2048)), false, false},
        CleanEndCase{"ZrposForTheLastHeader", HexHeaderPos(T_ZRPOS, 2048), false, true},
        CleanEndCase{"ZrposElsewhere", HexHeaderPos(T_ZRPOS, 2560), true, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Noise took the first ZPAD of a ZRPOS that came while the stream ran: the watch of the line
// took the second one, and the header behind it is still the answer (not lost until the
// receiver repeats it after its timeout).
TEST_F(SenderTest, ZrposWithOneZpadLeftInterruptsTheStream) {
    Bytes content = Letters(8000);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers();
    TakesOffer(0);
    Bytes answer = HexHeaderPos(T_ZRPOS, 2048);
    answer[0] = 0x0A;  // '*' with a bit flipped
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true)).Send(answer);
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 2048, true));
    EndsWell(8000);

    EXPECT_TRUE(Run(path, 57600));

    std::vector<std::string> frames = DataPhase();
    EXPECT_NE(std::find(frames.begin(), frames.end(), "bin32 ZDATA @2048"), frames.end());
    EXPECT_EQ(ErrorsShown, 1);
    EXPECT_TRUE(FileDelivered());
    // Answered at once: a sender that missed it would wait 10 s for a header.
    EXPECT_LT(platform::Now(), 5000);
}

TEST_F(SenderTest, ZrposAnsweringZeofResendsFromThereWithoutCountingAnError) {
    std::string path = File("DATA.BIN", Letters(1500));
    ReceiverAnswers();
    TakesOffer(0);
    Peer.WaitFor(BinHeaderPos(T_ZEOF, 1500, true)).Send(HexHeaderPos(T_ZRPOS, 1000));
    EndsWell(1500);

    EXPECT_TRUE(Run(path));

    std::vector<std::string> expected = {"bin32 ZDATA @0",   "data 1024 ZCRCG",   "data 476 ZCRCE",
                                         "bin32 ZEOF @1500", "bin32 ZDATA @1000", "data 500 ZCRCE",
                                         "bin32 ZEOF @1500"};
    EXPECT_EQ(DataPhase(), expected);
    EXPECT_EQ(ErrorsShown, 0);
}

TEST_F(SenderTest, FirstZrposBeyondTheEndSendsAnEmptyBlockAndThatPosition) {
    std::string path = File("DATA.BIN", Letters(100));
    ReceiverAnswers();
    TakesOffer(5000);
    EndsWell(5000);

    EXPECT_TRUE(Run(path));

    std::vector<std::string> expected = {"bin32 ZDATA @5000", "data 0 ZCRCE", "bin32 ZEOF @5000"};
    EXPECT_EQ(DataPhase(), expected);
}

TEST_F(SenderTest, ZcrcIsAnsweredWithTheCrcRegisterThenTheOfferIsRepeated) {
    std::string path = File("ABC.TXT", ToBytes("abc"));
    ReceiverAnswers();
    AfterZcrcw();
    Peer.Send(HexHeader(T_ZCRC));
    Peer.WaitFor(HexHeader(T_ZCRC, 0x3D, 0xBE, 0xDB, 0xCA));
    TakesOffer(0);
    EndsWell(3);

    EXPECT_TRUE(Run(path));

    std::vector<std::string> frames = FramesOnly();
    std::vector<std::string> start(frames.begin(), frames.begin() + 6);
    std::vector<std::string> expected = {"hex ZRQINIT 0 0 0 0", "bin32 ZFILE 0 0 0 3",
                                         "data 22 ZCRCW",       "hex ZCRC 3d be db ca",
                                         "bin32 ZFILE 0 0 0 3", "data 22 ZCRCW"};
    EXPECT_EQ(start, expected);
    EXPECT_TRUE(FileDelivered());
}

struct OfferCase {
    const char* Name;
    uint8_t Flags;
    std::vector<Bytes> Answers;  // to the offer, before the ZRPOS
    std::vector<std::string> Expected;
};

class SenderOfferTest : public SenderTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(SenderOfferTest, OfferIsSentAgainOnlyWhenTheAnswerAsksForIt) {
    const OfferCase& c = GetParam();
    std::string path = File("DATA.BIN", Letters(10));
    ReceiverAnswers(c.Flags);
    for (const Bytes& answer : c.Answers) {
        AfterZcrcw();
        Peer.Send(answer);
    }
    TakesOffer(0);
    EndsWell(10);

    EXPECT_TRUE(Run(path));

    std::vector<std::string> frames = FramesOnly();
    auto data = std::find_if(frames.begin(), frames.end(),
                             [](const std::string& f) { return f.ends_with("ZDATA @0"); });
    EXPECT_EQ(std::vector<std::string>(frames.begin() + 1, data), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SenderOfferTest,
    // A receiver that checks CRC-32 gets every frame in that form, repeated offers too.
    ::testing::Values(OfferCase{"NakedOfferRepeatedInCrc32",
                                RECEIVER_FLAGS,
                                {HexHeader(T_ZNAK)},
                                {"bin32 ZFILE 0 0 0 3", "data 24 ZCRCW", "bin32 ZFILE 0 0 0 3",
                                 "data 24 ZCRCW"}},
                      OfferCase{"Crc16WhenNotOffered",
                                FLAGS_WITHOUT_CRC32,
                                {},
                                {"bin16 ZFILE 0 0 0 3", "data 24 ZCRCW"}},
                      // A receiver announcing itself after the offer never saw it whole.
                      OfferCase{"ZrinitAfterTheOfferRepeatsIt",
                                RECEIVER_FLAGS,
                                {HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS)},
                                {"bin32 ZFILE 0 0 0 3", "data 24 ZCRCW", "bin32 ZFILE 0 0 0 3",
                                 "data 24 ZCRCW"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// rz announces itself as it starts and again in answer to ZRQINIT: the second announcement
// crosses the offer and must not make it go twice.
TEST_F(SenderTest, AnnouncementCrossingTheOfferIsDropped) {
    std::string path = File("DATA.BIN", Letters(10));
    Bytes announcement = HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS);
    Peer.WaitFor(HexHeader(T_ZRQINIT)).Send(announcement).Pause(50).Send(announcement);
    TakesOffer(0);
    EndsWell(10);

    EXPECT_TRUE(Run(path));

    std::vector<std::string> frames = FramesOnly();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "bin32 ZFILE 0 0 0 3"), 1);
    EXPECT_TRUE(FileDelivered());
}

class SenderUntakenOfferTest : public SenderTest, public ::testing::WithParamInterface<bool> {};

// An offer that gets no answer is made again, three times in all, then the session fails
// without a delivery; a receiver that keeps refusing it fails it after ten.
TEST_P(SenderUntakenOfferTest, OfferIsRepeatedButNotForever) {
    bool silent = GetParam();
    std::string path = File("DATA.BIN", Letters(10));
    ReceiverAnswers();
    if (!silent) {
        for (int i = 0; i < 12; ++i) {
            AfterZcrcw();
            Peer.Send(HexHeader(T_ZNAK));
        }
    }

    EXPECT_TRUE(Run(path));

    std::vector<std::string> frames = FramesOnly();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "bin32 ZFILE 0 0 0 3"), silent ? 3 : 10);
    EXPECT_FALSE(FileDelivered());
    EXPECT_EQ(CancelRuns(), 1);
}

INSTANTIATE_TEST_SUITE_P(Receivers, SenderUntakenOfferTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Silent" : "Naking"; });

struct HandshakeCase {
    const char* Name;
    Bytes FirstAnswer;
    std::vector<std::string> Reply;
};

class SenderHandshakeTest : public SenderTest,
                            public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(SenderHandshakeTest, AnswersWhatComesBeforeZrinit) {
    const HandshakeCase& c = GetParam();
    std::string path = File("DATA.BIN", Letters(10));
    Peer.WaitFor(HexHeader(T_ZRQINIT)).Send(c.FirstAnswer).Pause(2000);
    Peer.Send(HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS));
    AfterZcrcw();
    Peer.Send(HexHeader(T_ZSKIP));

    EXPECT_TRUE(Run(path));

    std::vector<std::string> frames = FramesOnly();
    auto offer = std::find(frames.begin(), frames.end(), "bin32 ZFILE 0 0 0 3");
    ASSERT_NE(offer, frames.end());
    EXPECT_EQ(std::vector<std::string>(frames.begin() + 1, offer), c.Reply);
    // A skipped file is no delivery, and the session ends with a cancel.
    EXPECT_FALSE(FileDelivered());
    EXPECT_EQ(CancelRuns(), 1);
}

Bytes CorruptedHexHeader() {
    return Corrupted(HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SenderHandshakeTest,
    ::testing::Values(
        HandshakeCase{"ChallengeEchoed", HexHeader(T_ZCHALLENGE, 1, 2, 3, 4), {"hex ZACK 1 2 3 4"}},
        HandshakeCase{"CommandAnsweredWithZrqinit", HexHeader(T_ZCOMMAND), {"hex ZRQINIT 0 0 0 0"}},
        HandshakeCase{"ZrqinitForACommandIgnored", HexHeader(T_ZRQINIT, 0, 0, 0, T_ZCOMMAND), {}},
        HandshakeCase{"OtherFrameNaked", HexHeader(T_ZACK), {"hex ZNAK 0 0 0 0"}},
        HandshakeCase{"BadHeaderNaked", CorruptedHexHeader(), {"hex ZNAK 0 0 0 0"}}),
    [](const auto& info) { return std::string(info.param.Name); });

struct SilenceCase {
    int32_t Baud;
    int16_t Tenths;
};

class SenderSilenceTest : public SenderTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SenderSilenceTest, SilentReceiverEndsTheSessionAfterOneReadTimeoutWithoutACancel) {
    std::string path = File("DATA.BIN", Letters(10));

    EXPECT_FALSE(Run(path, GetParam().Baud));

    EXPECT_EQ(SenderRxTimeout(GetParam().Baud), GetParam().Tenths);
    EXPECT_EQ(FramesOnly(), std::vector<std::string>{"hex ZRQINIT 0 0 0 0"});
    EXPECT_EQ(CancelRuns(), 0);
    int64_t waited = platform::Now() - Peer.ReceivedTimesMs().back();
    EXPECT_NEAR(static_cast<double>(waited), GetParam().Tenths * 100.0, 300.0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SenderSilenceTest,
                         ::testing::Values(SilenceCase{1200, 512}, SilenceCase{2400, 256},
                                           SilenceCase{9600, 100}, SilenceCase{57600, 100}),
                         [](const auto& info) { return std::to_string(info.param.Baud); });

TEST_F(SenderTest, EscapeDuringTheDataPhaseCancelsTwice) {
    std::string path = File("DATA.BIN", Letters(8000));
    ReceiverAnswers();
    TakesOffer(0);
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true)).PressKey(27);
    Peer.WaitFor({0x18, 0x18});
    NoteStatus();

    EXPECT_TRUE(Run(path));

    EXPECT_EQ(Seen, std::vector<std::string>{"Aborted from keyboard"});
    EXPECT_EQ(CancelRuns(), 2);
    EXPECT_FALSE(FileDelivered());
}

TEST_F(SenderTest, CarrierLostDuringTheDataPhaseIsNoDelivery) {
    std::string path = File("DATA.BIN", Letters(8000));
    ReceiverAnswers();
    TakesOffer(0);
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true)).DropCarrier();

    EXPECT_TRUE(Run(path));

    EXPECT_FALSE(FileDelivered());
    std::vector<std::string> frames = FramesOnly();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const std::string& s) { return s.starts_with("bin32 ZEOF"); }),
              0);
}

TEST_F(SenderTest, NoCarrierAtTheStartSendsNothing) {
    std::string path = File("DATA.BIN", Letters(10));
    Wire.Carrier = false;

    EXPECT_FALSE(Run(path));

    EXPECT_TRUE(Peer.Received().empty());
    EXPECT_FALSE(FileDelivered());
}

TEST_F(SenderTest, PortThatCannotBeOpenedEndsTheSession) {
    std::string path = File("DATA.BIN", Letters(10));
    platform::WireComPort(3, TempDir + "/no-such-device");

    EXPECT_FALSE(SendSession(path, true, 3, 2400));

    EXPECT_TRUE(Peer.Received().empty());
}

class SenderNoFileTest : public SenderTest, public ::testing::WithParamInterface<const char*> {};

// Nothing to send: the closing exchange runs anyway, waiting as long as the speed asks.
TEST_P(SenderNoFileTest, UnmatchedPathRunsTheClosingExchangeOnly) {
    WriteTempFile("OTHER.TXT", Letters(10));
    std::string path = std::string(GetParam()).empty() ? TempDir : Path(GetParam());
    Peer.WaitFor(BinHeaderPos(T_ZFIN, 0, false)).Send(HexHeader(T_ZFIN));

    EXPECT_FALSE(Run(path));

    EXPECT_EQ(SenderRxTimeout(2400), 256);
    EXPECT_EQ(Outline(), (std::vector<std::string>{"bin16 ZFIN @0", "raw 4f 4f"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, SenderNoFileTest, ::testing::Values("MISSING.TXT", "*.DOC", ""),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.empty()     ? std::string("Directory")
                                    : name[0] == '*' ? std::string("NoMatch")
                                                     : std::string("Missing");
                         });

TEST_F(SenderTest, SilentRemoteEndsTheClosingExchangeAfterTheSenderTimeout) {
    EXPECT_FALSE(Run(Path("MISSING.TXT"), 1200));

    EXPECT_EQ(FramesOnly(), std::vector<std::string>{"bin16 ZFIN @0"});
    EXPECT_NEAR(static_cast<double>(platform::Now() - Peer.ReceivedTimesMs().back()), 51200.0,
                1000.0);
}

TEST_F(SenderTest, WildcardPathSendsTheFileItsOfferDescribes) {
    Bytes notes = Letters(300, 'A');
    File("NOTES.TXT", notes);
    File("OTHER.TXT", Letters(700));
    ReceiverAnswers();
    Peer.Expect(FileOffer(InfoBlock(std::string("notes.txt") + '\0' + "300 04547516600"),
                          OPTION_RESUME, true));
    Peer.Send(HexHeaderPos(T_ZRPOS, 0));
    EndsWell(300);

    EXPECT_TRUE(Run(Path("N?TES.*")));

    EXPECT_EQ(DataSent(), notes);
    EXPECT_TRUE(FileDelivered());
}

TEST_F(SenderTest, WithoutZfinAGoodTransferEndsWithACancel) {
    std::string path = File("DATA.BIN", Letters(10));
    ReceiverAnswers();
    TakesOffer(0);
    Peer.WaitFor(BinHeaderPos(T_ZEOF, 10, true)).Send(HexHeader(T_ZRINIT, 0, 0, 0, 0x27));

    EXPECT_TRUE(Run(path, 2400, false));

    std::vector<std::string> frames = FramesOnly();
    EXPECT_EQ(frames.back(), "bin32 ZEOF @10");
    EXPECT_EQ(CancelRuns(), 1);
    EXPECT_TRUE(FileDelivered());
}

TEST_F(SenderTest, FileThatCannotBeOpenedIsCancelledAfterTheHandshake) {
    std::string path = File("LOCKED.TXT", Letters(10));
    chmod(path.c_str(), 0444);
    ReceiverAnswers();
    Peer.WaitFor({0x18, 0x18});
    NoteStatus();

    EXPECT_FALSE(Run(path));

    EXPECT_EQ(Seen, std::vector<std::string>{"Failure to open file"});
    EXPECT_EQ(FramesOnly(), std::vector<std::string>{"hex ZRQINIT 0 0 0 0"});
    EXPECT_EQ(CancelRuns(), 1);
}

// A receiver that announces itself in the middle of the data, before any ZEOF, has not got
// the file: the session must not count it as delivered.
TEST_F(SenderTest, ZrinitBeforeAnyZeofIsNoDelivery) {
    std::string path = File("DATA.BIN", Letters(2048));
    ReceiverAnswers(RECEIVER_FLAGS, 1024);
    TakesOffer(0);
    AfterZcrcw();
    Peer.Send(HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS));

    EXPECT_TRUE(Run(path));

    EXPECT_FALSE(FileDelivered());
    EXPECT_EQ(CancelRuns(), 1);
}

TEST_F(SenderTest, FileCrc32IsTheUncomplementedRegisterAndRewinds) {
    struct Case {
        Bytes Content;
        uint32_t Register;
    };
    for (const Case& c : {Case{ToBytes("abc"), 0xCADBBE3D}, Case{{}, 0xFFFFFFFF},
                          Case{ToBytes("123456789"), ~0xCBF43926u}}) {
        DosFileHandle file;
        ASSERT_TRUE(OpenForRead(file, WriteTempFile("CRC.BIN", c.Content)));
        EXPECT_EQ(FileCrc32(file), c.Register) << Hex(c.Content);
        uint8_t first = 0;
        uint16_t n = 0;
        EXPECT_TRUE(ReadBlock(file, &first, 1, n));
        if (!c.Content.empty()) {
            EXPECT_EQ(first, c.Content[0]);
        }
        CloseFile(file);
    }
}

uint32_t ReferenceRegister(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return crc;
}

TEST_F(SenderTest, FileCrc32CoversFilesLongerThanOneBuffer) {
    Bytes content(2500);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 7 + i / 256);
    DosFileHandle file;
    ASSERT_TRUE(OpenForRead(file, WriteTempFile("CRC.BIN", content)));
    EXPECT_EQ(FileCrc32(file), ReferenceRegister(content));
    CloseFile(file);
}

// ---- flow control from the receiver ----

// When the program sent each byte, in ms of the virtual clock: the first one after `ms`.
int64_t FirstSentAfter(const ScriptedPeer& peer, int64_t ms) {
    for (int64_t t : peer.ReceivedTimesMs()) {
        if (t > ms) return t;
    }
    return -1;
}

size_t SentUpTo(const ScriptedPeer& peer, int64_t ms) {
    std::vector<int64_t> times = peer.ReceivedTimesMs();
    return static_cast<size_t>(std::upper_bound(times.begin(), times.end(), ms) - times.begin());
}

// A receiver ends its hex headers with XON so that a stray XOFF cannot hold the sender, and
// one flipped bit (0x11 to 0x13) makes that XON an XOFF itself: at 1e-4 most transfers meet
// one. Whichever header it ends (the ZRINIT, the ZRPOS that takes the offer, a ZRPOS in the
// stream), the sender goes on at once, not after the driver's 10 s stale-XOFF limit.
TEST_F(SenderTest, AReceiversXonFlippedToXoffHoldsNothing) {
    enum class Flipped { Zrinit, FirstZrpos, LaterZrpos, ZrposWhileHeld };
    const char* const names[] = {"the ZRINIT's", "the ZRPOS taking the offer",
                                 "a ZRPOS in the stream", "a ZRPOS after a real XOFF"};
    for (Flipped flipped :
         {Flipped::Zrinit, Flipped::FirstZrpos, Flipped::LaterZrpos, Flipped::ZrposWhileHeld}) {
        SCOPED_TRACE(names[static_cast<int>(flipped)]);
        TearDown();
        SetUp();
        Bytes content = Letters(16384);
        std::string path = File("DATA.BIN", content);
        auto damaged = [](Bytes header, bool flip) {
            if (flip) header.back() = 0x13;
            return header;
        };
        int64_t answeredMs = 0;
        auto answered = [&] { answeredMs = platform::Now(); };
        Peer.WaitFor(HexHeader(T_ZRQINIT))
            .Send(
                damaged(HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS), flipped == Flipped::Zrinit));
        if (flipped == Flipped::Zrinit) Peer.Call(answered).WaitFor({0x2A, 0x18, 0x43, 0x04});
        AfterZcrcw();
        Peer.Send(damaged(HexHeaderPos(T_ZRPOS, 0), flipped == Flipped::FirstZrpos));
        if (flipped == Flipped::FirstZrpos)
            Peer.Call(answered).WaitFor(BinHeaderPos(T_ZDATA, 0, true));
        if (flipped == Flipped::LaterZrpos) {
            // By then the transmit ring is full and the sender waits for room in it.
            Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true))
                .Pause(500)
                .Send(damaged(HexHeaderPos(T_ZRPOS, 1024), true))
                .Call(answered)
                .WaitFor(BinHeaderPos(T_ZDATA, 1024, true));
        }
        // The receiver stopped us (its ring was full), and while the sender waits on its own
        // full ring, the receiver asks for data again, the XON of that ZRPOS damaged. The
        // sender must get to read it.
        if (flipped == Flipped::ZrposWhileHeld) {
            Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true))
                .Pause(200)
                .Send(Bytes{0x13})
                .Pause(1000)
                .Send(damaged(HexHeaderPos(T_ZRPOS, 1024), true))
                .Call(answered)
                .WaitFor(BinHeaderPos(T_ZDATA, 1024, true));
        }
        int64_t goneOnMs = 0;
        Peer.Call([&] { goneOnMs = platform::Now(); });
        EndsWell(16384);

        EXPECT_TRUE(Run(path, 57600));

        // At 57600 a hex header takes 4 ms, and a binary header is followed by a 500 ms pause
        // only where the receiver must get ready (the offer); the stale limit is 10 s.
        EXPECT_GT(answeredMs, 0);
        EXPECT_LT(goneOnMs - answeredMs, 1000);
        EXPECT_LT(platform::Now(), 8000);  // the whole transfer, pauses included
        EXPECT_EQ(Uart.TransmitStopped, false);
        EXPECT_TRUE(FileDelivered());
    }
}

// A flipped bit makes a digit of the receiver's header an XOFF: the driver takes it out as
// a stop and the header fails its check. No receiver stops us in the middle of a header, so
// the sender goes on at once; a ZACK ends with no XON that would lift the hold, and the
// receiver, waiting for the stream, says nothing more.
TEST_F(SenderTest, AnXoffAmidADamagedHeaderHoldsNothing) {
    Bytes content = Letters(16384);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers();
    TakesOffer(0);
    Bytes zack = HexHeaderPos(T_ZACK, 1024);
    zack[8] = 0x13;
    int64_t spokeMs = 0, answeredMs = 0;
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true))
        .Pause(500)
        .Send(zack)
        .Call([&] { spokeMs = platform::Now(); })
        .WaitFor({0x2A, 0x18, 0x43, 0x0A})
        .Call([&] { answeredMs = platform::Now(); });
    EndsWell(16384);

    EXPECT_TRUE(Run(path, 57600));

    EXPECT_GT(answeredMs, spokeMs);
    EXPECT_LT(answeredMs - spokeMs, 1000);
    EXPECT_EQ(Uart.TransmitStopped, false);
    EXPECT_TRUE(FileDelivered());
}

// A receiver that really stops us sends its XOFF after its header's XON, or in the middle of
// the stream: 5 s of a slow disk, then XON. Nothing goes out while it holds, and the stream
// goes on where it stopped: every byte once, no repositioning.
TEST_F(SenderTest, AReceiversXoffHoldsUntilItsXon) {
    for (bool rightAfterItsZrpos : {false, true}) {
        SCOPED_TRACE(rightAfterItsZrpos ? "XOFF right after the ZRPOS's XON" : "in the stream");
        TearDown();
        SetUp();
        Bytes content = Letters(30000);
        std::string path = File("DATA.BIN", content);
        ReceiverAnswers();
        AfterZcrcw();
        if (rightAfterItsZrpos) {
            Peer.Send(Cat({HexHeaderPos(T_ZRPOS, 0), {0x13}}));
        } else {
            Peer.Send(HexHeaderPos(T_ZRPOS, 0))
                .WaitFor(BinHeaderPos(T_ZDATA, 0, true))
                .Pause(200)
                .Send(Bytes{0x13});
        }
        int64_t xoffMs = 0, xonMs = 0;
        Peer.Call([&] { xoffMs = platform::Now(); })
            .Pause(5000)
            .Call([&] { xonMs = platform::Now(); })
            .Send(Bytes{0x11});
        EndsWell(30000);

        EXPECT_TRUE(Run(path, 57600));

        // The XOFF takes a character's time (0.17 ms) to arrive and a byte in the UART is
        // finished; the times are whole ms, and a ms is 5.76 characters.
        EXPECT_LE(SentUpTo(Peer, xonMs) - SentUpTo(Peer, xoffMs), 6u);
        EXPECT_GE(xonMs - xoffMs, 5000);
        std::vector<std::string> phase = DataPhase();
        EXPECT_EQ(std::count_if(phase.begin(), phase.end(),
                                [](const std::string& f) { return f.starts_with("bin32 ZDATA"); }),
                  1)
            << Describe(DecodeFrames(Peer.Received()));
        EXPECT_EQ(DataSent(), content);
        EXPECT_TRUE(FileDelivered());
    }
}

// On a noisy line a receiver may answer a ZEOF twice (or a ZEOF we sent again): the second
// ZRINIT, coming just after our ZFIN, is no sign the ZFIN was lost. Sent again for it, the
// ZFIN would start a second closing exchange, and rz then waits 10 s for its "OO".
TEST_F(SenderTest, AZrinitOnTheHeelsOfTheZfinDoesNotSendItAgain) {
    Bytes content = Letters(1500);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers();
    TakesOffer(0);
    Bytes zrinit = HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS);
    Peer.WaitFor(BinHeaderPos(T_ZEOF, 1500, true))
        .Send(Cat({zrinit, zrinit}))
        .WaitFor(BinHeaderPos(T_ZFIN, 1500, true))
        .Send(HexHeader(T_ZFIN));

    EXPECT_TRUE(Run(path));

    std::vector<std::string> frames = FramesOnly();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "bin32 ZFIN @1500"), 1)
        << Describe(DecodeFrames(Peer.Received()));
    EXPECT_EQ(Outline().back(), "raw 4f 4f");
    EXPECT_TRUE(FileDelivered());
}

// Noise took the ZDATA header that answered a ZRPOS: the receiver still waits at that place,
// takes the stream and the ZEOF from elsewhere for nothing and stays silent (rz until its own
// timeout, 10-20 s). A ZEOF left unanswered for about a second is followed by the last block
// again under its own ZDATA header, which the receiver answers with its position.
TEST_F(SenderTest, ASilentZeofIsFollowedByTheFrameAgainWithinASecond) {
    Bytes content = Letters(3000);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers();
    TakesOffer(0);
    int64_t eofMs = 0, nudgeMs = 0;
    Peer.WaitFor(BinHeaderPos(T_ZEOF, 3000, true))
        .Call([&] { eofMs = platform::Now(); })
        .WaitFor(BinHeaderPos(T_ZDATA, 1976, true))
        .Call([&] { nudgeMs = platform::Now(); })
        .Send(HexHeaderPos(T_ZRPOS, 1000))
        .WaitFor(BinHeaderPos(T_ZDATA, 1000, true));
    EndsWell(3000);

    EXPECT_TRUE(Run(path, 57600));

    EXPECT_GT(nudgeMs, eofMs);
    EXPECT_LT(nudgeMs - eofMs, 1500);
    std::vector<std::string> phase = DataPhase();
    std::vector<std::string> expected = {
        "bin32 ZDATA @0",   "data 1024 ZCRCG",   "data 1024 ZCRCG", "data 952 ZCRCE",
        "bin32 ZEOF @3000", "bin32 ZDATA @1976", "data 1024 ZCRCG", "data 0 ZCRCE",
        "bin32 ZEOF @3000", "bin32 ZDATA @1000", "data 1024 ZCRCG", "data 976 ZCRCE",
        "bin32 ZEOF @3000"};
    EXPECT_EQ(phase, expected);
    EXPECT_TRUE(FileDelivered());
}

// A receiver that sends XOFF and never XON (its XON lost, or it stalled) holds us for the
// driver's stale-XOFF limit, 10 s; then the stream goes on, and what was dropped while the
// transmit ring stayed full is asked for again and delivered.
TEST_F(SenderTest, AnXoffWithoutXonHoldsForTheStaleLimitThenTheTransferRecovers) {
    Bytes content = Letters(30000);
    std::string path = File("DATA.BIN", content);
    ReceiverAnswers();
    TakesOffer(0);
    int64_t xoffMs = 0;
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 0, true))
        .Pause(200)
        .Send(Bytes{0x13})
        .Call([&] { xoffMs = platform::Now(); })
        .WaitFor(BinHeaderPos(T_ZEOF, 30000, true))
        .Send(HexHeaderPos(T_ZRPOS, 0))
        .WaitFor(BinHeaderPos(T_ZDATA, 0, true));
    EndsWell(30000);

    EXPECT_TRUE(Run(path, 57600));

    int64_t resumedMs = FirstSentAfter(Peer, xoffMs + 10);
    EXPECT_GE(resumedMs - xoffMs, 9900);
    EXPECT_LE(resumedMs - xoffMs, 11000);
    std::vector<DecodedFrame> frames = DecodeFrames(Peer.Received());
    auto isData = [](const DecodedFrame& f) {
        return f.What == DecodedFrame::Kind::BinHeader32 && f.Type == T_ZDATA;
    };
    auto second = std::find_if(frames.rbegin(), frames.rend(),
                               [&](const DecodedFrame& f) { return isData(f) && f.Position == 0; });
    ASSERT_NE(second, frames.rend());
    // From there to the end, under the headers that went on where the stream was when this
    // receiver (which never acknowledges) left a confirmation unanswered.
    Bytes again;
    for (auto f = second.base(); f != frames.end(); ++f) {
        if (f->What == DecodedFrame::Kind::Data) {
            again.insert(again.end(), f->Data.begin(), f->Data.end());
        } else if (!isData(*f)) {
            break;
        } else {
            EXPECT_EQ(f->Position, static_cast<int32_t>(again.size()));
        }
    }
    EXPECT_EQ(again, content);
    EXPECT_TRUE(FileDelivered());
}

// A ZDATA header at the file's end, with its empty subpacket, goes only to a receiver that
// said it was there: rz, still short of the end when such a frame came, stops answering for
// good once its data reaches the end (it loops at full speed) and the session can only time
// out. One at the end that lost the ZEOF answers the nudge's last block with its position;
// only then come the header at the end, the empty subpacket and the ZEOF.
TEST_F(SenderTest, ASilentReceiverAtTheEndGetsAHeaderThereOnlyOnceItSaysItIsThere) {
    std::string path = File("DATA.BIN", Letters(3000));
    ReceiverAnswers();
    TakesOffer(0);
    Peer.WaitFor(BinHeaderPos(T_ZEOF, 3000, true))
        .WaitFor(BinHeaderPos(T_ZDATA, 1976, true))
        .Send(HexHeaderPos(T_ZRPOS, 3000))
        .WaitFor(BinHeaderPos(T_ZDATA, 3000, true));
    EndsWell(3000);

    EXPECT_TRUE(Run(path, 57600));

    std::vector<std::string> expected = {
        "bin32 ZDATA @0",   "data 1024 ZCRCG",   "data 1024 ZCRCG", "data 952 ZCRCE",
        "bin32 ZEOF @3000", "bin32 ZDATA @1976", "data 1024 ZCRCG", "data 0 ZCRCE",
        "bin32 ZEOF @3000", "bin32 ZDATA @3000", "data 0 ZCRCE",    "bin32 ZEOF @3000"};
    EXPECT_EQ(DataPhase(), expected);
    EXPECT_EQ(ErrorsShown, 0);
    EXPECT_TRUE(FileDelivered());
}

// The same holds when the stream stops at the end for an answer that arrives damaged (here a
// ZRPOS from a receiver short of the end): going on from where it stopped is the last block
// again, never a header at the end. A ZACK of all that was sent does place the receiver there.
TEST_F(SenderTest, ADamagedAnswerAtTheEndIsMetWithTheLastBlockAgain) {
    std::string path = File("DATA.BIN", Letters(2048));
    ReceiverAnswers(RECEIVER_FLAGS, 1024);
    TakesOffer(0);
    AfterZcrcw();
    Peer.Send(HexHeaderPos(T_ZACK, 1024));
    AfterZcrcw();
    Peer.Send(Corrupted(HexHeaderPos(T_ZRPOS, 1536)));
    Peer.WaitFor(BinHeaderPos(T_ZDATA, 1024, true));
    AfterZcrcw();
    Peer.Send(HexHeaderPos(T_ZRPOS, 1536));
    EndsWell(2048);

    EXPECT_TRUE(Run(path));

    std::vector<std::string> expected = {
        "bin32 ZDATA @0",    "data 1024 ZCRCW", "bin32 ZDATA @1024", "data 1024 ZCRCW",
        "bin32 ZDATA @1024", "data 1024 ZCRCW", "bin32 ZDATA @1536", "data 256 ZCRCG",
        "data 256 ZCRCG",    "data 0 ZCRCE",    "bin32 ZEOF @2048"};
    EXPECT_EQ(DataPhase(), expected);
    EXPECT_EQ(ErrorsShown, 2);  // the damaged answer and the ZRPOS
    EXPECT_TRUE(FileDelivered());
}

}  // namespace
