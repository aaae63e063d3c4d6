// Hostile and broken peers: what a sender or a receiver that lies can and cannot make the
// program do. Each row says what must hold: no file outside the receive directory touched,
// no existing file changed unless resumed as a regular file, a bounded time on the virtual
// clock, and an outcome (the session's result) true to what happened.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/machine/clock.h"
#include "shell/transfer_log.h"
#include "tests/sessions/session_test.h"
#include "zmodem/protocol.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"
#include "zmodem/session_common.h"

namespace {

namespace fs = std::filesystem;

constexpr uint8_t T_ZRQINIT = 0, T_ZRINIT = 1, T_ZSINIT = 2, T_ZACK = 3, T_ZFILE = 4, T_ZSKIP = 5,
                  T_ZNAK = 6, T_ZFIN = 8, T_ZRPOS = 9, T_ZDATA = 10, T_ZEOF = 11, T_ZFREECNT = 17;
constexpr uint8_t E = 0x68, W = 0x6B;
const char* const DATE_1990 = "04547516600";
// Bounds on the virtual clock that no row may pass: each bounded wait of the program is
// far shorter than a session's whole allowance.
constexpr int64_t SESSION_BOUND_MS = 300000;

Bytes Info(const std::string& name, const std::string& length,
           const std::string& date = DATE_1990) {
    Bytes info = ToBytes(name);
    info.push_back(0);
    Bytes rest = ToBytes(length + " " + date);
    info.insert(info.end(), rest.begin(), rest.end());
    return info;
}

const Bytes ANNOUNCEMENT = HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS);

class HostileSenderTest : public SessionTest {
protected:
    const Bytes& Announcement = ANNOUNCEMENT;
    std::string Receive;  // the receive directory
    std::string Outside;  // a directory beside it
    std::string Victim;   // a file in Outside
    Bytes VictimContent = Letters(100, 'v');
    time_t VictimTime = 0;

    void SetUp() override {
        SessionTest::SetUp();
        Receive = Path("rx");
        Outside = Path("outside");
        fs::create_directories(Receive);
        fs::create_directories(Outside);
        Victim = WriteTempFile("outside/VICTIM.TXT", VictimContent);
        VictimTime = LocalTime(2001, 2, 3, 4, 5, 6);
        utimbuf times{VictimTime, VictimTime};
        utime(Victim.c_str(), &times);
    }

    void Offers(const Bytes& info, uint8_t option) {
        Peer.WaitFor(Announcement).Send(FileOffer(info, option, false));
    }
    void SendsFrom(const Bytes& content, int32_t from) {
        Bytes rest(content.begin() + from, content.end());
        Peer.WaitFor(HexHeaderPos(T_ZRPOS, from))
            .Send(DataFrame(rest, from, 1024, E, false))
            .Send(BinHeaderPos(T_ZEOF, static_cast<int32_t>(content.size()), false));
    }
    void IsSkipped() {
        Peer.WaitFor(HexHeader(T_ZSKIP, 0, 0, 0, RECEIVER_FLAGS)).Send(HexHeader(T_ZRQINIT));
    }
    void Finishes() {
        Peer.WaitFor(Announcement)
            .Send(BinHeaderPos(T_ZFIN, 0, false))
            .WaitFor(HexHeader(T_ZFIN))
            .Send("OO");
    }
    bool Run() { return ReceiveSession(Receive, 1, 2400); }

    void ExpectVictimUntouched() {
        EXPECT_EQ(ReadFileBytes(Victim), VictimContent);
        EXPECT_EQ(ModificationTime(Victim), VictimTime);
        EXPECT_EQ(std::distance(fs::directory_iterator(Outside), fs::directory_iterator()), 1);
    }
};

// ---- names, lengths and dates in the offer ----

using Plant = std::function<void(const std::string& receive)>;

struct OfferCase {
    const char* Name;
    std::string SentName;
    std::string Length;
    std::string Date;
    uint8_t Option;
    Plant Before;
    const char* Stored;  // the name the data lands under; nullptr: the offer is skipped
    bool Dated;          // the stored file carries the sender's date (1990)
    bool RunSucceeds;
    const char* Reason;  // why the file failed ("" when it did not)
};

class HostileOfferTest : public HostileSenderTest,
                         public ::testing::WithParamInterface<OfferCase> {};

void LinkTo(const std::string& target, const std::string& receive, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (receive + "/" + name).c_str()), 0);
}

void Existing(const std::string& receive, size_t length, const char* name = "README.TXT") {
    std::ofstream out(receive + "/" + name, std::ios::binary);
    out << std::string(length, 'e');
}

TEST_P(HostileOfferTest, NothingOutsideIsTouchedAndTheOutcomeIsTrue) {
    const OfferCase& c = GetParam();
    if (c.Before) c.Before(Receive);
    std::vector<std::pair<std::string, fs::file_type>> planted;
    for (const auto& entry : fs::directory_iterator(Receive))
        planted.emplace_back(entry.path().string(), entry.symlink_status().type());
    Bytes content = Letters(300);
    Offers(Info(c.SentName, c.Length, c.Date), c.Option);
    if (c.Stored) {
        SendsFrom(content, 0);
    } else {
        IsSkipped();
    }
    Finishes();

    EXPECT_EQ(Run(), c.RunSucceeds);

    ExpectVictimUntouched();
    EXPECT_LT(platform::Now(), SESSION_BOUND_MS);
    for (const auto& [path, type] : planted)
        EXPECT_EQ(fs::symlink_status(path).type(), type) << path;
    if (c.Stored) {
        std::string stored = Receive + "/" + c.Stored;
        EXPECT_EQ(fs::symlink_status(stored).type(), fs::file_type::regular);
        EXPECT_EQ(ReadFileBytes(stored), content);
        if (c.Dated) {
            EXPECT_EQ(ModificationTime(stored), LocalTime(1990, 1, 1));
        } else {
            EXPECT_LT(std::abs(static_cast<double>(ModificationTime(stored) - std::time(nullptr))),
                      600.0);
        }
    }
    EXPECT_EQ(LastResult.Why, c.Reason);
}

Plant LinkToVictim(const char* name) {
    return [name](const std::string& rx) { LinkTo("../outside/VICTIM.TXT", rx, name); };
}

INSTANTIATE_TEST_SUITE_P(
    Offers, HostileOfferTest,
    ::testing::Values(
        // A link is never followed, whatever the offer asks.
        OfferCase{"LinkResumed", "readme.txt", "300", DATE_1990, OPTION_RESUME,
                  LinkToVictim("README.TXT"), nullptr, false, false, "Name refused"},
        OfferCase{"LinkNotResumed", "readme.txt", "300", DATE_1990, 0, LinkToVictim("README.TXT"),
                  nullptr, false, false, "Name refused"},
        OfferCase{"LinkToADirectory", "readme.txt", "300", DATE_1990, OPTION_RESUME,
                  [](const std::string& rx) { LinkTo("../outside", rx, "README.TXT"); }, nullptr,
                  false, false, "Name refused"},
        OfferCase{"DanglingLink", "readme.txt", "300", DATE_1990, 0,
                  [](const std::string& rx) { LinkTo("../outside/NEW.TXT", rx, "README.TXT"); },
                  nullptr, false, false, "Name refused"},
        OfferCase{
            "Fifo", "readme.txt", "300", DATE_1990, OPTION_RESUME,
            [](const std::string& rx) { ASSERT_EQ(mkfifo((rx + "/README.TXT").c_str(), 0644), 0); },
            nullptr, false, false, "Name refused"},
        OfferCase{"Directory", "readme.txt", "300", DATE_1990, OPTION_RESUME,
                  [](const std::string& rx) { fs::create_directory(rx + "/README.TXT"); }, nullptr,
                  false, false, "Name refused"},
        // Only a regular file counts as the file already there: a link that matches
        // without regard to case is no such file, and the data goes into a new one.
        OfferCase{"CaseTwinLink", "readme.txt", "300", DATE_1990, OPTION_RESUME,
                  LinkToVictim("ReadMe.txt"), "README.TXT", true, true, ""},
        OfferCase{"ControlCharacters",
                  "a\x01"
                  "b\x1b[2Jc\x7f.txt",
                  "300", DATE_1990, 0, nullptr, "A_B_[2JC_.TXT", true, true, ""},
        OfferCase{"Utf8Kept", "caf\xc3\xa9.txt", "300", DATE_1990, 0, nullptr, "CAF\xc3\xa9.TXT",
                  true, true, ""},
        // Lengths outside the signed 32-bit range are refused, not wrapped.
        OfferCase{"NegativeLength", "readme.txt", "-5", DATE_1990, 0, nullptr, nullptr, false,
                  false, "File too large"},
        OfferCase{"LengthTwoToThe31", "readme.txt", "2147483648", DATE_1990, 0, nullptr, nullptr,
                  false, false, "File too large"},
        OfferCase{"LengthTwoToThe32Plus100", "readme.txt", "4294967396", DATE_1990, 0, nullptr,
                  nullptr, false, false, "File too large"},
        OfferCase{"LengthOfManyDigits", "readme.txt", std::string(40, '9'), DATE_1990, 0, nullptr,
                  nullptr, false, false, "File too large"},
        OfferCase{"LargestLength", "readme.txt", "2147483647", DATE_1990, 0, nullptr, "README.TXT",
                  true, true, ""},
        // Read as its characters' codes minus 48, as ever: a number, and the data decides.
        OfferCase{"LengthNotANumber", "readme.txt", "abc", DATE_1990, 0, nullptr, "README.TXT",
                  true, true, ""},
        // Dates a DOS date cannot hold leave the file its own time.
        OfferCase{"DateZero", "readme.txt", "300", "0", 0, nullptr, "README.TXT", false, true, ""},
        OfferCase{"DateOneSecond", "readme.txt", "300", "01", 0, nullptr, "README.TXT", false, true,
                  ""},
        OfferCase{"Date1975", "readme.txt", "300", "01213462600", 0, nullptr, "README.TXT", false,
                  true, ""},
        OfferCase{"DateTwoToThe32Minus1", "readme.txt", "300", "037777777777", 0, nullptr,
                  "README.TXT", false, true, ""},
        OfferCase{"DateOfManyDigits", "readme.txt", "300", std::string(40, '7'), 0, nullptr,
                  "README.TXT", false, true, ""},
        OfferCase{"DateGarbage", "readme.txt", "300", "xyz", 0, nullptr, "README.TXT", false, true,
                  ""},
        // An existing shorter file is not complete: skipped without resume, the run fails.
        OfferCase{"ShorterFileNotResumed", "readme.txt", "300", DATE_1990, 0,
                  [](const std::string& rx) { Existing(rx, 120); }, nullptr, false, false,
                  "Shorter file kept"},
        OfferCase{"SameLengthFileIsComplete", "readme.txt", "300", DATE_1990, 0,
                  [](const std::string& rx) { Existing(rx, 300); }, nullptr, false, true, ""},
        // A dot file is a file like any other: shorter and not resumed, it is no success.
        OfferCase{"ShorterDotFileNotResumed", ".data", "300", DATE_1990, 0,
                  [](const std::string& rx) { Existing(rx, 120, ".DATA"); }, nullptr, false, false,
                  "Shorter file kept"},
        // A name that is a pattern ends only its own file (see the batches below).
        OfferCase{"Wildcard", "what?.txt", "300", DATE_1990, 0, nullptr, nullptr, false, false,
                  "Name refused"}),
    [](const auto& info) { return std::string(info.param.Name); });

// An interrupted dot file is finished when the sender asks to resume it.
TEST_F(HostileSenderTest, ShorterDotFileIsResumed) {
    Bytes content = Letters(300);
    Existing(Receive, 120, ".DATA");
    Offers(Info(".data", "300"), OPTION_RESUME);
    Peer.WaitFor(HexHeaderPos(T_ZRPOS, 120))
        .Send(DataFrame(Bytes(content.begin() + 120, content.end()), 120, 1024, E, false))
        .Send(BinHeaderPos(T_ZEOF, 300, false));
    Finishes();

    EXPECT_TRUE(Run());

    // Filled in place: growing a vector by insert makes GCC 12 at -O3 report a false
    // -Warray-bounds inside the library's own move.
    Bytes expected = content;
    std::fill_n(expected.begin(), 120, 'e');
    EXPECT_EQ(ReadFileBytes(Receive + "/.DATA"), expected);
}

// ---- batches: one file's fate is its own ----

struct BatchCase {
    const char* Name;
    std::vector<std::string> Sent;
    std::vector<const char*> Stored;  // per offer: the name its data lands under, or nullptr
    const char* SkipReason;           // what the closing line says of the skipped offer
};

class HostileBatchTest : public HostileSenderTest,
                         public ::testing::WithParamInterface<BatchCase> {};

// Every file the sender offers is either stored whole under its own name or skipped with a
// message, the batch goes on after a skip, and the run then fails: no file is lost while
// the run says it did its job.
TEST_P(HostileBatchTest, EachFileIsStoredOrSkippedAndASkipFailsTheRun) {
    const BatchCase& c = GetParam();
    std::vector<Bytes> contents;
    for (size_t i = 0; i < c.Sent.size(); ++i) {
        contents.push_back(Letters(300 + 10 * i, static_cast<char>('a' + i)));
        Offers(Info(c.Sent[i], std::to_string(contents[i].size())), 0);
        if (c.Stored[i]) {
            SendsFrom(contents[i], 0);
        } else {
            IsSkipped();
        }
    }
    Finishes();

    EXPECT_FALSE(Run());

    ExpectVictimUntouched();
    size_t stored = 0;
    for (size_t i = 0; i < c.Sent.size(); ++i) {
        if (!c.Stored[i]) continue;
        ++stored;
        EXPECT_EQ(ReadFileBytes(Receive + "/" + c.Stored[i]), contents[i]) << c.Stored[i];
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(Receive), fs::directory_iterator()), stored);
    EXPECT_NE(TransferSummary(false).find(std::string("skipped: ") + c.SkipReason),
              std::string::npos)
        << TransferSummary(false);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, HostileBatchTest,
    ::testing::Values(
        // Offered names are upper-cased and lose their directory: two files of a Unix batch
        // can come down to one name, and the second is not "already complete".
        BatchCase{"NamesThatDifferInCase",
                  {"notes.txt", "NOTES.TXT"},
                  {"NOTES.TXT", nullptr},
                  "another file of this session was stored under that name"},
        BatchCase{"NamesThatDifferInDirectory",
                  {"a/x.txt", "b/x.txt", "y.txt"},
                  {"X.TXT", nullptr, "Y.TXT"},
                  "another file of this session was stored under that name"},
        BatchCase{"WildcardInTheMiddle",
                  {"a.txt", "what?.txt", "c.txt"},
                  {"A.TXT", nullptr, "C.TXT"},
                  "a name with * or ?"},
        BatchCase{"StarName", {"*", "b.txt"}, {nullptr, "B.TXT"}, "a name with * or ?"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A file that did not arrive whole keeps its own time: with the sender's date it would
// pass for the complete one, and a later offer would skip it as already there.
TEST_F(HostileSenderTest, PartialFileKeepsItsOwnTimeAndIsNotTakenForComplete) {
    Bytes content = Letters(3000);
    Offers(Info("part.txt", "3000"), 0);
    Peer.WaitFor(HexHeaderPos(T_ZRPOS, 0))
        .Send(DataFrame(Bytes(content.begin(), content.begin() + 1024), 0, 1024, 0x69, false))
        .Pause(6000)  // the line's time for the first 1024 bytes
        .DropCarrier();

    EXPECT_FALSE(Run());

    std::string part = Receive + "/PART.TXT";
    EXPECT_EQ(ReadFileBytes(part).size(), 1024u);
    EXPECT_LT(std::abs(static_cast<double>(ModificationTime(part) - std::time(nullptr))), 600.0);
    EXPECT_EQ(LastResult.Why, "Carrier lost");
}

// ---- attention strings and loops a sender can drive ----

struct LoopCase {
    const char* Name;
    std::function<void(ScriptedPeer&)> Script;
    int64_t BoundMs;  // the session must end within this
};

class HostileLoopTest : public HostileSenderTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(HostileLoopTest, EndsCleanlyWithinItsBound) {
    const LoopCase& c = GetParam();
    c.Script(Peer);

    EXPECT_FALSE(Run());

    EXPECT_LT(platform::Now(), c.BoundMs);
    ExpectVictimUntouched();
}

void Flood(ScriptedPeer& peer, const Bytes& frame, int times) {
    peer.WaitFor(ANNOUNCEMENT);
    for (int i = 0; i < times; ++i)
        peer.Send(frame).Pause(100);
}

const uint8_t NONE[4] = {0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Loops, HostileLoopTest,
    ::testing::Values(
        LoopCase{"ZfreecntForEver",
                 [](ScriptedPeer& peer) { Flood(peer, BinHeader(T_ZFREECNT, NONE, false), 200); },
                 60000},
        LoopCase{"DamagedZsinitForEver",
                 [](ScriptedPeer& peer) {
                     Bytes sub = Subpacket(ToBytes("AT"), W, false);
                     sub[0] ^= 1;
                     Flood(peer, Cat({BinHeader(T_ZSINIT, NONE, false), sub}), 200);
                 },
                 60000},
        LoopCase{"ZfileInsteadOfData",
                 [](ScriptedPeer& peer) {
                     peer.WaitFor(ANNOUNCEMENT).Send(FileOffer(Info("a.txt", "300"), 0, false));
                     peer.WaitFor(HexHeaderPos(T_ZRPOS, 0));
                     for (int i = 0; i < 200; ++i)
                         peer.Send(FileOffer(Info("a.txt", "300"), 0, false)).Pause(100);
                 },
                 60000},
        // Pads cost from the hunt's garbage allowance, and Escape is seen among them.
        LoopCase{"PadsForEverAndEscape",
                 [](ScriptedPeer& peer) {
                     peer.WaitFor(ANNOUNCEMENT).Send(Bytes(100000, 0x2A)).Pause(5000).PressKey(27);
                 },
                 10000},
        // XON and XOFF with bit 7 set are skipped by the hunt, but not for ever.
        LoopCase{"HighFlowBytesForEverAndEscape",
                 [](ScriptedPeer& peer) {
                     peer.WaitFor(ANNOUNCEMENT).Send(Bytes(100000, 0x91)).Pause(5000).PressKey(27);
                 },
                 10000},
        LoopCase{"HighFlowBytesForEver",
                 [](ScriptedPeer& peer) { peer.WaitFor(ANNOUNCEMENT).Send(Bytes(400000, 0x93)); },
                 SESSION_BOUND_MS}),
    [](const auto& info) { return std::string(info.param.Name); });

// A ZSINIT attention string of a thousand pauses or breaks, played at each bad subpacket:
// each playback ends within seconds, and the file still arrives.
class HostileAttentionTest : public HostileSenderTest,
                             public ::testing::WithParamInterface<uint8_t> {};

TEST_P(HostileAttentionTest, PlaybackIsBoundedAndTheFileArrives) {
    Bytes attention(1000, GetParam());
    Bytes content = Letters(300);
    Bytes damaged = DataFrame(content, 0, 1024, E, false);
    damaged[damaged.size() - 10] ^= 0x01;
    Peer.WaitFor(Announcement)
        .Send(Cat({BinHeader(T_ZSINIT, NONE, false), Subpacket(attention, W, false)}))
        .WaitFor(HexHeader(T_ZACK, 0, 0, 0, RECEIVER_FLAGS))
        .Send(FileOffer(Info("a.txt", "300"), 0, false));
    int64_t damagedAt = 0, askedAgainAt = 0;
    Peer.WaitFor(HexHeaderPos(T_ZRPOS, 0)).Send(damaged).Call([&] { damagedAt = platform::Now(); });
    Peer.WaitFor(HexHeaderPos(T_ZRPOS, 0)).Call([&] { askedAgainAt = platform::Now(); });
    Peer.Send(Cat({DataFrame(content, 0, 1024, E, false), BinHeaderPos(T_ZEOF, 300, false)}));
    Finishes();

    EXPECT_TRUE(Run());

    EXPECT_LT(askedAgainAt - damagedAt, 12000);
    EXPECT_EQ(ReadFileBytes(Receive + "/A.TXT"), content);
}

INSTANTIATE_TEST_SUITE_P(Strings, HostileAttentionTest,
                         ::testing::Values(uint8_t{222}, uint8_t{221}),
                         [](const auto& info) { return info.param == 222 ? "Pauses" : "Breaks"; });

TEST_F(HostileSenderTest, EscapeStopsAnAttentionPlayback) {
    Bytes attention(1000, 222);
    Bytes content = Letters(300);
    Bytes damaged = DataFrame(content, 0, 1024, E, false);
    damaged[damaged.size() - 10] ^= 0x01;
    Peer.WaitFor(Announcement)
        .Send(Cat({BinHeader(T_ZSINIT, NONE, false), Subpacket(attention, W, false)}))
        .WaitFor(HexHeader(T_ZACK, 0, 0, 0, RECEIVER_FLAGS))
        .Send(FileOffer(Info("a.txt", "300"), 0, false));
    int64_t escapeAt = 0;
    Peer.WaitFor(HexHeaderPos(T_ZRPOS, 0)).Send(damaged).Pause(1500).PressKey(27).Call([&] {
        escapeAt = platform::Now();
    });
    int64_t cancelAt = 0;
    Peer.WaitFor(Bytes(8, 0x18)).Call([&] { cancelAt = platform::Now(); });

    EXPECT_FALSE(Run());

    EXPECT_GT(cancelAt, 0);
    EXPECT_LT(cancelAt - escapeAt, 2000);
    EXPECT_EQ(LastResult.Why, "Aborted from keyboard");
}

// ---- receivers that lie to the sender ----

class HostileReceiverTest : public SessionTest {
protected:
    std::string File(size_t n) { return WriteTempFile("DATA.BIN", Letters(n)); }
    void Answers() {
        Peer.WaitFor(HexHeader(T_ZRQINIT)).Send(HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS));
        AfterZcrcw();
        Peer.Send(HexHeaderPos(T_ZRPOS, 0));
    }
    int Sent(const std::string& prefix) const {
        int n = 0;
        for (const std::string& f : FramesOnly())
            n += f.starts_with(prefix) ? 1 : 0;
        return n;
    }
};

// The closing exchange: a ZFIN answered by anything but ZFIN is sent again, ten times at
// most, and the run then fails.
TEST_F(HostileReceiverTest, ZfinAnsweredForEverWithZrinitFailsTheRun) {
    std::string path = File(500);
    Answers();
    Peer.WaitFor(BinHeaderPos(T_ZEOF, 500, true))
        .Send(HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS));
    for (int i = 0; i < 40; ++i)
        Peer.WaitFor(BinHeaderPos(T_ZFIN, 500, true))
            .Send(HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS));

    EXPECT_TRUE(SendSession(path, true, 1, 2400));

    EXPECT_FALSE(FileDelivered());
    EXPECT_EQ(Sent("bin32 ZFIN"), 10);
    EXPECT_EQ(CancelRuns(), 1);
    EXPECT_LT(platform::Now(), SESSION_BOUND_MS);
}

struct EndCase {
    const char* Name;
    std::function<void(ScriptedPeer&)> Script;
    const char* Reason;
};

class HostileEndTest : public HostileReceiverTest, public ::testing::WithParamInterface<EndCase> {};

// However the receiver answers the end of the file, the sender ends within bounds and
// never calls the file delivered unless a ZRINIT answered the ZEOF of the data sent last.
TEST_P(HostileEndTest, NoDeliveryWithoutAnAnswerToTheLastZeof) {
    const EndCase& c = GetParam();
    std::string path = File(8000);
    Answers();
    c.Script(Peer);

    EXPECT_TRUE(SendSession(path, true, 1, 2400));

    EXPECT_FALSE(FileDelivered());
    EXPECT_LT(platform::Now(), SESSION_BOUND_MS);
    EXPECT_EQ(LastResult.Why, c.Reason);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileEndTest,
    ::testing::Values(EndCase{"ZeofAcknowledgedForEver",
                              [](ScriptedPeer& peer) {
                                  for (int i = 0; i < 40; ++i)
                                      peer.WaitFor(BinHeaderPos(T_ZEOF, 8000, true))
                                          .Send(HexHeader(T_ZACK, 0x40, 0x1F, 0, 0));
                              },
                              "No answer to end of file"},
                      // On a line that echoes, each ZNAK the sender sends comes back to it.
                      EndCase{"OwnZnakEchoedForEver",
                              [](ScriptedPeer& peer) {
                                  peer.WaitFor(BinHeaderPos(T_ZEOF, 8000, true));
                                  for (int i = 0; i < 40; ++i)
                                      peer.Send(BinHeader(T_ZNAK, NONE, true)).Pause(300);
                              },
                              "Unexpected answers"},
                      // A receiver that restarted after asking for data again announces itself:
                      // that answers no ZEOF of the data sent since.
                      EndCase{"ZrinitAfterZrposFollowingZeof",
                              [](ScriptedPeer& peer) {
                                  peer.WaitFor(BinHeaderPos(T_ZEOF, 8000, true))
                                      .Send(HexHeaderPos(T_ZRPOS, 0))
                                      .WaitFor(BinHeaderPos(T_ZDATA, 0, true))
                                      .Pause(1000)
                                      .Send(HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS));
                              },
                              "Receiver restarted"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- the status line's closing words ----

TEST(ClosingText, RateRightAlignedAfterASuccessReasonAfterAFailure) {
    EXPECT_EQ(TransferRateText(57), "  57 cps");
    EXPECT_EQ(TransferRateText(5760), "5760 cps");
    EXPECT_EQ(TransferRateText(88926), "88926 cps");  // not wrapped to 16 bits
    FileFailure failure;
    EXPECT_EQ(ClosingText(failure, true, 57), "  57 cps");
    EXPECT_EQ(ClosingText(failure, false, 57), "Transfer failed");
    NoteFailure(failure, "Carrier lost");
    NoteFailure(failure, "No answer");  // what follows from the first cause says less
    EXPECT_EQ(ClosingText(failure, false, 57), "Carrier lost");
    EXPECT_EQ(ClosingReason(failure), "carrier lost");
    EXPECT_EQ(std::string(ReasonFor(ZCAN)), "Cancelled by other side");
}

}  // namespace
