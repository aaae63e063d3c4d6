// The closing line, from the whole program (entry and real sessions) against the scripted
// peer: for each way a run can end, what the line says, that its numbers add up (bytes over
// the seconds shown give the rate shown, the window's rate too), and that it is one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/host/process.h"
#include "shell/entry.h"
#include "tests/sessions/session_test.h"
#include "zmodem/protocol.h"

namespace {

constexpr uint8_t T_ZRQINIT = 0, T_ZRINIT = 1, T_ZSKIP = 5, T_ZFIN = 8, T_ZRPOS = 9, T_ZEOF = 11;
constexpr uint8_t G = 0x69, E = 0x68;
constexpr int32_t BAUD = 9600;
constexpr size_t LENGTH = 6000;

const Bytes CANCEL = Bytes(8, 0x18);

// The status texts of the run under way, as the window was told them.
std::vector<std::string> StatusSaid;

SessionHooks Recording(const SessionHooks& hooks) {
    SessionHooks recording = hooks;
    recording.Events.Status = [show = hooks.Events.Status](const std::string& text, bool cover) {
        StatusSaid.push_back(text);
        show(text, cover);
    };
    return recording;
}

// The program's own sessions, with the window's status texts kept.
SendResult RecordedSend(const std::vector<std::string>& paths, bool finishWithZfin, uint16_t port,
                        int32_t baud, const SessionHooks& hooks) {
    return SendSession(paths, finishWithZfin, port, baud, Recording(hooks));
}
bool RecordedReceive(const std::string& path, uint16_t port, int32_t baud,
                     const SessionHooks& hooks) {
    return ReceiveSession(path, port, baud, Recording(hooks));
}

// The rate the status window showed last ("5454 cps"), -1 when it showed none.
long long WindowRate() {
    for (auto it = StatusSaid.rbegin(); it != StatusSaid.rend(); ++it) {
        if (it->ends_with(" cps")) return std::stoll(*it);
    }
    return -1;
}

class ClosingLineTest : public SessionTest {
public:
    // For the table's scripts.
    using MachineTest::Peer;
    using MachineTest::WriteTempFile;
    using SessionTest::AfterZcrcw;

    const Bytes Announcement = HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS);
    const Bytes Content = Letters(LENGTH);

    int RunProgram(const std::vector<std::string>& args) {
        std::vector<const char*> argv = {"dorvak"};
        for (const auto& a : args)
            argv.push_back(a.c_str());
        StatusSaid.clear();
        SessionCalls calls = RealSessions();
        calls.Send = RecordedSend;
        calls.Receive = RecordedReceive;
        return RunEntry(static_cast<int>(argv.size()), argv.data(), calls);
    }
    int Receive() { return RunProgram({"R", "1", std::to_string(BAUD), TempDir}); }
    int Send(const std::string& name) {
        return RunProgram({"S", "1", std::to_string(BAUD), Path(name)});
    }

    // A sender: offers the file (with resume asked or not), then what `data` scripts.
    void Offers(uint8_t option = 0) {
        Peer.WaitFor(Announcement)
            .Send(FileOffer(FileInfo("story.txt", LENGTH, "04547516600"), option, true));
    }
    void SenderEnds() {
        Peer.WaitFor(Announcement)
            .Send(BinHeaderPos(T_ZFIN, 0, false))
            .WaitFor(HexHeader(T_ZFIN))
            .Send("OO");
    }
    void SendsFrom(int32_t position) {
        Bytes rest(Content.begin() + position, Content.end());
        Peer.WaitFor(HexHeaderPos(T_ZRPOS, position))
            .Send(DataFrame(rest, position, 1024, E, true))
            .Send(BinHeaderPos(T_ZEOF, static_cast<int32_t>(LENGTH), true));
        SenderEnds();
    }
    // A receiver: wakes, takes the offer, asks for `position`.
    void ReceiverAsksFor(int32_t position) {
        Peer.WaitFor(HexHeader(T_ZRQINIT)).Send(Announcement);
        AfterZcrcw();
        Peer.Send(HexHeaderPos(T_ZRPOS, position));
    }
    void ReceiverEnds() {
        Peer.WaitFor(BinHeaderPos(T_ZEOF, static_cast<int32_t>(LENGTH), true))
            .Send(Announcement)
            .WaitFor(BinHeaderPos(T_ZFIN, static_cast<int32_t>(LENGTH), true))
            .Send(HexHeader(T_ZFIN));
    }
    void FirstBlockThen() { Peer.WaitFor({0x18, G}).Pause(200); }
};

struct ClosingCase {
    const char* Name;
    bool Sending;
    std::function<void(ClosingLineTest&)> Script;
    std::string Expected;  // a regular expression for the whole line
    int ExitCode;
};

// "N bytes, S.T s, R chars/s": R is N over S.T, as shown; and the window showed R too.
void ExpectNumbersAddUp(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"((\d+) bytes, (\d+)\.(\d) s, (\d+) chars/s)")))
        return;
    long long bytes = std::stoll(m[1]);
    long long tenths = std::stoll(m[2]) * 10 + std::stoll(m[3]);
    long long rate = std::stoll(m[4]);
    ASSERT_GT(tenths, 0) << line;
    EXPECT_EQ(rate, bytes * 10 / tenths) << line;
    EXPECT_EQ(WindowRate(), rate) << "the window's rate, for " << line;
    // Not above what the line can carry (10 bits a character).
    EXPECT_LE(rate, BAUD / 10) << line;
}

class ClosingLineTable : public ClosingLineTest,
                         public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(ClosingLineTable, SaysWhatHappenedInOneLineWhoseNumbersAddUp) {
    const ClosingCase& c = GetParam();
    if (c.Sending) WriteTempFile("story.txt", Content);
    c.Script(*this);
    int code = c.Sending ? Send("story.txt") : Receive();
    EXPECT_EQ(code, c.ExitCode);
    const std::vector<std::string>& lines = platform::LinesBelowScreen();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(std::regex_match(line, std::regex(c.Expected))) << line;
    ExpectNumbersAddUp(line);
    // What a failed receive says it kept is what is on disk.
    std::smatch kept;
    if (std::regex_search(line, kept, std::regex(R"((\d+) of \d+ bytes kept)"))) {
        EXPECT_EQ(std::filesystem::file_size(Path("STORY.TXT")), std::stoull(kept[1])) << line;
    }
}

const std::string KEPT = "; (\\d+) of 6000 bytes kept, a resuming sender \\(sz -r\\) can finish it";

INSTANTIATE_TEST_SUITE_P(
    Ends, ClosingLineTable,
    ::testing::Values(
        ClosingCase{"ReceivedWhole", false,
                    [](ClosingLineTest& t) {
                        t.Offers();
                        t.SendsFrom(0);
                    },
                    R"( Received: STORY.TXT 6000 bytes, \d+\.\d s, \d+ chars/s)", 0},
        ClosingCase{"ReceivedAfterAResume", false,
                    [](ClosingLineTest& t) {
                        t.WriteTempFile("STORY.TXT", Letters(2000));
                        t.Offers(OPTION_RESUME);
                        t.SendsFrom(2000);
                    },
                    R"( Received: STORY.TXT 4000 bytes, \d+\.\d s, \d+ chars/s, resumed at byte )"
                    R"(2000 \(6000 in all\))",
                    0},
        ClosingCase{"ReceivedAlreadyThere", false,
                    [](ClosingLineTest& t) {
                        t.WriteTempFile("STORY.TXT", Letters(LENGTH));
                        t.Offers(OPTION_RESUME);
                        t.SenderEnds();
                    },
                    R"( Received: STORY.TXT already there, nothing received)", 0},
        ClosingCase{"ReceiveSkipsAShorterFileNotResumed", false,
                    [](ClosingLineTest& t) {
                        t.WriteTempFile("STORY.TXT", Letters(2000));
                        t.Offers(0);
                        t.SenderEnds();
                    },
                    R"( Received: STORY.TXT skipped: a shorter file of that name is here and )"
                    R"(the offer asked for no option, not to resume it)",
                    1},
        ClosingCase{"ReceiveCancelledBySender", false,
                    [](ClosingLineTest& t) {
                        t.Offers();
                        t.Peer.WaitFor(HexHeaderPos(T_ZRPOS, 0))
                            .Send(DataFrame(Letters(2048), 0, 1024, G, true))
                            .Pause(500)
                            .Send(CANCEL);
                    },
                    " Received: STORY.TXT failed: cancelled by other side" + KEPT, 1},
        ClosingCase{"ReceiveCarrierLost", false,
                    [](ClosingLineTest& t) {
                        t.Offers();
                        t.Peer.WaitFor(HexHeaderPos(T_ZRPOS, 0))
                            .Send(DataFrame(Letters(2048), 0, 1024, G, true))
                            .Pause(2000)
                            .DropCarrier();
                    },
                    " Received: STORY.TXT failed: carrier lost" + KEPT, 1},
        ClosingCase{"ReceiveSenderFallsSilent", false,
                    [](ClosingLineTest& t) {
                        t.Offers();
                        t.Peer.WaitFor(HexHeaderPos(T_ZRPOS, 0))
                            .Send(DataFrame(Letters(1024), 0, 1024, G, true));
                    },
                    " Received: STORY.TXT failed: no answer for \\d+ s" + KEPT, 1},
        ClosingCase{
            "NoSender", false, [](ClosingLineTest&) {},
            R"( Nothing received: no sender answered in \d+ s \(COM1 (is .*|has no line)\))", 1},
        ClosingCase{"SentWhole", true,
                    [](ClosingLineTest& t) {
                        t.ReceiverAsksFor(0);
                        t.ReceiverEnds();
                    },
                    R"( Sent: story.txt 6000 bytes, \d+\.\d s, \d+ chars/s)", 0},
        ClosingCase{"SentAfterAResume", true,
                    [](ClosingLineTest& t) {
                        t.ReceiverAsksFor(2000);
                        t.ReceiverEnds();
                    },
                    R"( Sent: story.txt 4000 bytes, \d+\.\d s, \d+ chars/s, resumed at byte 2000 )"
                    R"(\(6000 in all\))",
                    0},
        ClosingCase{"SentAlreadyThere", true,
                    [](ClosingLineTest& t) {
                        t.ReceiverAsksFor(static_cast<int32_t>(LENGTH));
                        t.ReceiverEnds();
                    },
                    R"( Sent: story.txt already there, nothing sent)", 0},
        ClosingCase{"SendSkippedByReceiver", true,
                    [](ClosingLineTest& t) {
                        t.Peer.WaitFor(HexHeader(T_ZRQINIT)).Send(t.Announcement);
                        t.AfterZcrcw();
                        t.Peer.Send(HexHeader(T_ZSKIP));
                    },
                    R"( Sent: story.txt skipped: declined by the receiver, nothing sent)", 1},
        ClosingCase{"SendCancelledByReceiver", true,
                    [](ClosingLineTest& t) {
                        t.ReceiverAsksFor(0);
                        t.FirstBlockThen();
                        t.Peer.Send(CANCEL);
                    },
                    R"( Sent: story.txt failed: cancelled by other side; stopped at byte \d+ of )"
                    R"(6000)",
                    1},
        ClosingCase{"SendCarrierLost", true,
                    [](ClosingLineTest& t) {
                        t.ReceiverAsksFor(0);
                        t.FirstBlockThen();
                        t.Peer.DropCarrier();
                    },
                    R"( Sent: story.txt failed: carrier lost; stopped at byte \d+ of 6000)", 1},
        ClosingCase{"SendReceiverFallsSilent", true,
                    [](ClosingLineTest& t) {
                        t.Peer.WaitFor(HexHeader(T_ZRQINIT)).Send(t.Announcement);
                        t.AfterZcrcw();
                    },
                    R"( Sent: story.txt failed: no answer for \d+ s)", 1},
        ClosingCase{"NoReceiver", true, [](ClosingLineTest&) {},
                    R"( Sent: story.txt failed: no receiver answered in 10 s)", 1}),
    [](const ::testing::TestParamInfo<ClosingCase>& info) { return info.param.Name; });

// Refused as designed (a file to send is opened for writing too), and the line says why
// before the line is touched: with no receiver it would otherwise end on a silence.
TEST_F(ClosingLineTest, AReadOnlyFileToSendIsSaidToBeReadOnly) {
    std::string path = WriteTempFile("story.txt", Content);
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    EXPECT_EQ(Send("story.txt"), 1);
    ASSERT_EQ(platform::LinesBelowScreen().size(), 1u);
    EXPECT_EQ(platform::LinesBelowScreen()[0],
              " Nothing sent: " + path +
                  " is read-only (a file to send is opened for writing "
                  "too)");
    EXPECT_TRUE(Peer.Received().empty());
}

// Ctrl-C in the middle of a file ends the program with 255 at once; the closing line is
// given all the same (here on standard error too: the log is not a terminal).
TEST_F(ClosingLineTest, CtrlCInTheMiddleOfAFileStillGivesTheClosingLine) {
    Offers();
    Peer.WaitFor(HexHeaderPos(T_ZRPOS, 0))
        .Send(DataFrame(Letters(2048), 0, 1024, G, true))
        .Pause(4000)
        .Call([] { std::raise(SIGINT); });
    std::string log = Path("log.txt");
    EXPECT_EXIT(
        {
            // As in the program: the console's hooks first, the entry's after them (an
            // earlier test of this process may have registered the entry's already).
            platform::RunExitHooks();
            FILE* out = std::fopen(log.c_str(), "w");
            platform::StartConsoleOn(fileno(out), -1, -1);
            Receive();
        },
        ::testing::ExitedWithCode(255),
        "^ Received: STORY.TXT failed: interrupted by Ctrl-C; 2048 of 6000 bytes kept, a "
        "resuming sender \\(sz -r\\) can finish it\n$");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.ends_with(
        "\n Received: STORY.TXT failed: interrupted by Ctrl-C; 2048 of 6000 bytes kept, a "
        "resuming sender (sz -r) can finish it\n"))
        << text;
    EXPECT_EQ(std::filesystem::file_size(Path("STORY.TXT")), 2048u);
}

}  // namespace
