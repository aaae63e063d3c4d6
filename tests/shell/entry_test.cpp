// The program entry: settings from the command line and the prompts, dispatch, exit status,
// tones, and the usage screen as cells on the emulated screen.
#include "shell/entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "display/status_window.h"
#include "display/window_stack.h"
#include "platform/console/console.h"
#include "platform/host/process.h"
#include "platform/machine/clock.h"
#include "platform/machine/heap.h"
#include "platform/machine/memory.h"
#include "platform/machine/pc.h"
#include "platform/machine/speaker.h"
#include "platform/machine/wiring.h"
#include "shell/transfer_log.h"

namespace {

struct Dispatch {
    std::string Kind;  // "send", "receive" or empty when no session ran
    std::string Path;
    bool FinishWithZfin = false;
    uint16_t Port = 0;
    int32_t Baud = 0;
};
Dispatch seen;
std::vector<std::string> seenPaths;
bool sessionResult = true;
bool delivered = true;

std::string Row(int row);
std::string rowsAtDispatch[2];

SendResult FakeSend(const std::vector<std::string>& paths, bool finishWithZfin, uint16_t port,
                    int32_t baud, const SessionHooks&) {
    seen = {"send", paths.empty() ? std::string() : paths[0], finishWithZfin, port, baud};
    seenPaths = paths;
    rowsAtDispatch[0] = Row(1);
    rowsAtDispatch[1] = Row(2);
    return {sessionResult, sessionResult && delivered};
}
bool FakeReceive(const std::string& path, uint16_t port, int32_t baud, const SessionHooks&) {
    seen = {"receive", path, false, port, baud};
    return sessionResult;
}

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ResetMachine();
        platform::UseVirtualClock();
        platform::StartHeadlessConsole();
        platform::ResetSpeaker();
        ResetWindowStack();
        ResetStatusWindow();
        seen = {};
        sessionResult = true;
        delivered = true;
    }
    // One run of the program: the window stack and the results log start empty, as they
    // do in a process of its own (the stack keeps every window a run opened).
    int Run(std::vector<std::string> args, const std::string& typed = "") {
        ResetWindowStack();
        ResetTransferLog();
        platform::PushTypedInput(typed);
        args.insert(args.begin(), "dorvak");
        std::vector<const char*> argv;
        for (const auto& a : args)
            argv.push_back(a.c_str());
        return RunEntry(static_cast<int>(argv.size()), argv.data(), {FakeSend, FakeReceive});
    }
};

std::string Row(int row) {
    std::string text;
    for (int column = 0; column < 80; ++column) {
        text.push_back(static_cast<char>(platform::PeekByte(
            platform::COLOUR_TEXT_SEGMENT, static_cast<uint16_t>((row - 1) * 160 + column * 2))));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

uint8_t Attribute(int column, int row) {
    return platform::PeekByte(platform::COLOUR_TEXT_SEGMENT,
                              static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2 + 1));
}

struct ArgumentCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Typed;
    std::string Kind, Path;
    bool FinishWithZfin;
    uint16_t Port;
    int32_t Baud;
};

class ArgumentTable : public EntryTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentTable, SettingsReachTheSession) {
    const ArgumentCase& c = GetParam();
    EXPECT_EQ(Run(c.Args, c.Typed), 0);
    EXPECT_EQ(seen.Kind, c.Kind);
    EXPECT_EQ(seen.Path, c.Path);
    if (c.Kind == "send") {
        EXPECT_EQ(seen.FinishWithZfin, c.FinishWithZfin);
    }
    EXPECT_EQ(seen.Port, c.Port);
    EXPECT_EQ(seen.Baud, c.Baud);
}

INSTANTIATE_TEST_SUITE_P(
    Entry, ArgumentTable,
    ::testing::Values(
        ArgumentCase{
            "AllGiven", {"S", "1", "9600", "README.TXT"}, "", "send", "README.TXT", true, 1, 9600},
        ArgumentCase{"LowerS", {"s", "2", "2400", "A"}, "", "send", "A", true, 2, 2400},
        ArgumentCase{"WordSend", {"send"}, "2\n9600\nfoo.txt\n", "send", "foo.txt", true, 2, 9600},
        ArgumentCase{"R", {"R", "1", "2400", "in"}, "", "receive", "in", false, 1, 2400},
        ArgumentCase{"r", {"r", "1", "2400", "in"}, "", "receive", "in", false, 1, 2400},
        ArgumentCase{"x", {"x", "3", "300", "in"}, "", "receive", "in", false, 3, 300},
        ArgumentCase{"StarDotStar", {"S", "1", "9600", "*.*"}, "", "send", "*.*", false, 1, 9600},
        ArgumentCase{"StarDotStarInADirectory",
                     {"S", "1", "9600", "C:\\*.*"},
                     "",
                     "send",
                     "C:\\*.*",
                     true,
                     1,
                     9600},
        ArgumentCase{
            "StarDotStarWithBlank", {"S", "1", "9600", "*.* "}, "", "send", "*.* ", true, 1, 9600},
        ArgumentCase{"EmptyPath", {"S", "1", "9600", ""}, "", "send", ".", true, 1, 9600},
        ArgumentCase{"EmptyPathPrompted", {"R", "1", "9600"}, "\n", "receive", ".", false, 1, 9600},
        // Taken whole, as at the prompt (in 16 bits 76800 would have run the line at 11520).
        ArgumentCase{"BaudFromCommandLineIsTakenWhole",
                     {"S", "1", "115200", "f"},
                     "",
                     "send",
                     "f",
                     true,
                     1,
                     115200},
        ArgumentCase{
            "BaudFromPromptKeeps32Bits", {"S", "1"}, "115200\nf\n", "send", "f", true, 1, 115200},
        ArgumentCase{"PathKeepsBlanks",
                     {"R", "1", "300"},
                     "  my dir  \n",
                     "receive",
                     "  my dir  ",
                     false,
                     1,
                     300},
        ArgumentCase{
            "DirectionLineAnswersPort", {}, "S 2\n9600\nfile\n", "send", "file", true, 2, 9600},
        ArgumentCase{"EnterAloneReceives", {}, "\n1\n300\nin\n", "receive", "in", false, 1, 300},
        // A path too long for the program reaches the session whole, never cut to name
        // another directory: the session refuses it.
        ArgumentCase{"LongPathWhole",
                     {"R", "1", "300", std::string(300, 'd')},
                     "",
                     "receive",
                     std::string(300, 'd'),
                     false,
                     1,
                     300},
        ArgumentCase{"LongTypedPathWhole",
                     {"R", "1", "300"},
                     std::string(300, 't') + "\n",
                     "receive",
                     std::string(300, 't'),
                     false,
                     1,
                     300}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.Name; });

TEST_F(EntryTest, ANonNumericPortAnswerEndsWith106BeforeAnySession) {
    EXPECT_EXIT(Run({}, "Send\n"), ::testing::ExitedWithCode(106), "");
    EXPECT_EXIT(Run({"S"}, "two\n"), ::testing::ExitedWithCode(106), "");
    EXPECT_EXIT(Run({"S", "1"}, "fast\n"), ::testing::ExitedWithCode(106), "");
}

// The console says what was typed instead, and the run still ends with 106 through the exit
// hooks (here one that copies the screen to standard error).
TEST_F(EntryTest, ANonNumericAnswerIsNamedOnTheScreenAndEndsWith106) {
    struct Case {
        std::vector<std::string> Args;
        std::string Typed;
        const char* Said;
    };
    const Case cases[] = {
        {{"S"}, "two\n", "Not a number: two"},
        {{"S", "1"}, "fast\n", "Not a number: fast"},
        {{"R"}, "", "No number was typed: input has ended."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Said);
        EXPECT_EXIT(
            {
                platform::RegisterExitHook([] {
                    for (int row = 1; row <= 25; ++row)
                        std::fputs((Row(row) + "\n").c_str(), stderr);
                });
                Run(c.Args, c.Typed);
            },
            ::testing::ExitedWithCode(106), c.Said);
    }
}

// On the command line too, and the message names the argument; no session runs.
TEST_F(EntryTest, ANonNumericPortOrSpeedArgumentEndsWith106NamingIt) {
    EXPECT_EXIT(Run({"S", "abc", "9600", "f"}), ::testing::ExitedWithCode(106),
                "The port \"abc\" is not a number");
    EXPECT_EXIT(Run({"R", "1", "115k", "."}), ::testing::ExitedWithCode(106),
                "The speed \"115k\" is not a number");
    EXPECT_EXIT(Run({"S", "1", "4294967296", "f"}), ::testing::ExitedWithCode(106),
                "The speed \"4294967296\" is not a number");
    EXPECT_EXIT(Run({"S", "", "9600", "f"}), ::testing::ExitedWithCode(106), "The port \"\"");
}

// Above the UART's fastest, a notice above the status window says what the line runs at
// and which clock setting (with which speed) gets the speed asked.
TEST_F(EntryTest, ASpeedAboveTheUartsIsNoticedWithTheClockThatGetsIt) {
    struct Row {
        const char* Wiring;
        const char* Speed;
        std::string First, Second;
    };
    const Row rows[] = {
        {"/dev/ttyUSB7", "115200",
         "COM1 runs at 57600 bit/s, not the 115200: the UART's fastest on its clock.",
         "DORVAK_COM1='/dev/ttyUSB7,clock=2' runs it at 115200."},
        {"/dev/ttyUSB7,clocal,clock=2", "921600",
         "COM1 runs at 115200 bit/s, not the 921600: the UART's fastest on its clock.",
         "DORVAK_COM1='/dev/ttyUSB7,clocal,clock=16' runs it at 921600."},
        {"/dev/ttyUSB7", "76800",
         "COM1 runs at 57600 bit/s, not the 76800: the UART's fastest on its clock.",
         "DORVAK_COM1='/dev/ttyUSB7,clock=2' with the speed 38400 runs it at 76800."},
        {"/dev/ttyUSB7", "57600", "", ""},
        {"/dev/ttyUSB7,clock=2", "115200", "", ""},
    };
    for (const Row& r : rows) {
        platform::WireComPort(1, r.Wiring);
        Run({"S", "1", r.Speed, "f"});
        EXPECT_EQ(rowsAtDispatch[0], r.First) << r.Wiring << " " << r.Speed;
        EXPECT_EQ(rowsAtDispatch[1], r.Second) << r.Wiring << " " << r.Speed;
    }
}

// The window stack refuses the status window (here for want of heap): the program's own
// failure, said on standard output below the last screen, with exit status 1 and no session.
TEST_F(EntryTest, AStatusWindowThatCannotOpenEndsTheRunWithItsMessage) {
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);  // a death test reads standard error only
            platform::SetHeapLimit(1000);
            int code = Run({"S", "1", "9600", "f"});
            std::fputs(seen.Kind.empty() ? "no session\n" : "a session ran\n", stderr);
            std::exit(code);
        },
        ::testing::ExitedWithCode(1), " Memory overflow \nno session\n$");
}

// Every name after the speed is sent, in the order given, in one session; each is checked
// first, and one that is wrong ends the run with nothing sent.
TEST_F(EntryTest, EveryNameIsSentAndEveryNameIsCheckedFirst) {
    EXPECT_EQ(Run({"S", "1", "9600", "a.txt", "b.txt", "c*.txt"}), 0);
    EXPECT_EQ(seenPaths, (std::vector<std::string>{"a.txt", "b.txt", "c*.txt"}));

    char pattern[] = "/tmp/dorvak-entry-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::fclose(std::fopen((dir + "/a.txt").c_str(), "w"));
    seen = {};
    platform::PushTypedInput("");
    std::vector<std::string> args = {"dorvak", "S", "1", "9600", dir + "/a.txt", dir + "/typo.txt"};
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    EXPECT_EQ(
        RunEntry(static_cast<int>(argv.size()), argv.data(), {FakeSend, FakeReceive, PathProblem}),
        1);
    EXPECT_EQ(seen.Kind, "") << "no session ran";
    EXPECT_EQ(platform::LinesBelowScreen().back(),
              " Nothing sent: " + dir + "/typo.txt: no such file");
    std::filesystem::remove_all(dir);
}

// The driver would take port 9 for COM4 and 0 for COM1: a port nobody named is refused.
TEST_F(EntryTest, APortOutsideOneToFourEndsTheRunAtOnce) {
    for (const char* port : {"0", "5", "9", "-1"}) {
        EXPECT_EXIT(
            {
                Run({"S", port, "9600", "f"});
                std::exit(7);
            },
            ::testing::ExitedWithCode(1),
            std::string("The port ") + port + " is not one of COM1 to COM4 \\(1 to 4\\)")
            << port;
    }
    EXPECT_EQ(Run({"S", "4", "9600", "f"}), 0);
}

// A line where the port goes wires COM1 for the run, as DORVAK_COM1 would; above 57600 the
// clock that runs it at exactly the speed asked comes with it.
TEST_F(EntryTest, ALineOnTheCommandLineWiresComOne) {
    struct Row {
        const char* Line;
        const char* Speed;
        std::string Wiring;
        int32_t Programmed;
    };
    const Row rows[] = {
        {"/dev/ttyUSB9", "115200", "/dev/ttyUSB9,clock=2", 57600},
        {"/dev/pts/4", "921600", "/dev/pts/4,clock=16", 57600},
        {"/dev/ttyS2", "76800", "/dev/ttyS2,clock=2", 38400},
        {"/dev/ttyS2", "9600", "/dev/ttyS2", 9600},
        {"tcp:localhost:7000,clocal", "57600", "tcp:localhost:7000,clocal", 57600},
        {"/dev/ttyUSB0,clock=4", "230400", "/dev/ttyUSB0,clock=4", 230400},  // its own clock
        {"stdio", "19200", "stdio", 19200},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Run({"S", r.Line, r.Speed, "f"}), 0) << r.Line;
        EXPECT_EQ(seen.Port, 1) << r.Line;
        EXPECT_EQ(seen.Baud, r.Programmed) << r.Line;
        EXPECT_EQ(platform::ComPortWiring(1), r.Wiring) << r.Line;
    }
}

TEST_F(EntryTest, ExitStatusSaysWhetherTheSessionDidItsJob) {
    EXPECT_EQ(Run({"S", "1", "9600", "f"}), 0);
    delivered = false;
    EXPECT_EQ(Run({"S", "1", "9600", "f"}), 1);
    sessionResult = false;
    delivered = true;
    EXPECT_EQ(Run({"S", "1", "9600", "f"}), 1);
    EXPECT_EQ(Run({"R", "1", "9600", "d"}), 1);
    sessionResult = true;
    EXPECT_EQ(Run({"R", "1", "9600", "d"}), 0);
}

TEST_F(EntryTest, StartAndClosingTonesAndTheClosingMessage) {
    sessionResult = false;  // the message and the tune come whatever the session did
    Run({"R", "1", "9600", "d"});
    std::vector<int> tones;
    for (const auto& e : platform::SpeakerEvents())
        tones.push_back(e.FrequencyHz);
    EXPECT_EQ(tones, (std::vector<int>{1000, 455, 0, 2000, 455, 1000, 0}));
    const auto& events = platform::SpeakerEvents();
    EXPECT_EQ(events[1].TimeMs - events[0].TimeMs, 50);
    EXPECT_EQ(events[4].TimeMs - events[3].TimeMs, 40);
    EXPECT_EQ(Row(1), " ZModem Dorvak Down Communication port Released .");
    EXPECT_EQ(Attribute(2, 1), 0x0F);
}

TEST_F(EntryTest, UsageScreenLinesAndColours) {
    platform::ClearWindow();
    ShowUsageScreen();
    EXPECT_EQ(Attribute(1, 1), 0x03);  // banner in cyan
    EXPECT_EQ(Row(3), "");
    EXPECT_EQ(Row(4), "Command Line options are :");
    EXPECT_EQ(Attribute(1, 4), 0x0F);
    EXPECT_EQ(Row(6), std::string(26, ' ') + "[ DORVAK S <port> <Baud> <Path:Filename ]");
    EXPECT_EQ(Row(7), std::string(26, ' ') + "[ DORVAK R <port> <Baud> <Path> ]");
    EXPECT_EQ(Attribute(27, 6), 0x0E);
    EXPECT_EQ(Row(9).substr(0, 6), "Note :");
    EXPECT_EQ(Row(11), "Where S=Send and R=Receive , Manual input Enabled .");
    EXPECT_EQ(Attribute(1, 11), 0x0F);
    EXPECT_EQ(Row(13), " Use Ctrl-Break to Abort !");
    EXPECT_EQ(Attribute(1, 13), 0x1E);  // yellow on blue, blanks included
    EXPECT_EQ(Attribute(27, 13), 0x1E);
    EXPECT_EQ(Attribute(28, 13), 0x07);  // the line end paints nothing
    EXPECT_EQ(Row(14), "");
    EXPECT_EQ(platform::CursorRow(), 15);
    EXPECT_EQ(platform::TextAttribute(), 0x0E);  // the direction prompt follows in yellow
}

// After the closing message one line says what the run did; with no file it gives the last
// status and what the port is wired to.
TEST_F(EntryTest, TheClosingMessageIsFollowedByTheSummaryLine) {
    sessionResult = false;
    EXPECT_EQ(Run({"R", "3", "9600", "."}), 1);
    EXPECT_EQ(Row(1), " ZModem Dorvak Down Communication port Released .");
    // Below the screen, not on it: a row would wrap a long line.
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(platform::LinesBelowScreen(),
              std::vector<std::string>{" Nothing received (COM3 has no line)"});
    platform::WireComPort(2, "/dev/ttyUSB7");
    sessionResult = true;
    EXPECT_EQ(Run({"S", "2", "9600", "X"}), 0);
    EXPECT_EQ(platform::LinesBelowScreen().back(), " Nothing sent (COM2 is /dev/ttyUSB7)");
}

// Checked before any line is touched: the receive directory, the file to send.
TEST(PathProblem, TheReceiveDirectoryAndTheFileToSendAreCheckedFirst) {
    char pattern[] = "/tmp/dorvak-entry-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string file = dir + "/hi.txt";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Row {
        bool Sending;
        std::string Path, Problem;
    };
    const Row rows[] = {
        {false, dir, ""},
        {false, dir + "/missing",
         " Nothing received: the directory " + dir + "/missing does not exist"},
        {false, dir + "/missing/deeper",
         " Nothing received: the directory " + dir + "/missing/deeper does not exist"},
        {false, file, " Nothing received: " + file + " is not a directory"},
        // Not writable even for root.
        {false, "/proc/1", " Nothing received: the directory /proc/1 cannot be written"},
        {true, file, ""},
        {true, dir + "/*.txt", ""},
        {true, dir + "/nothere.txt", " Nothing sent: " + dir + "/nothere.txt: no such file"},
        {true, dir + "/*.zip", " Nothing sent: no file matches " + dir + "/*.zip"},
        {true, dir, " Nothing sent: " + dir + " is a directory; name a file in it"},
        {true, dir + "/.dot", ""},  // a dot file the user names is sent
        {true, dir + "/ro.dat",
         " Nothing sent: " + dir +
             "/ro.dat is read-only (a file to send is opened for writing too)"},
        {true, dir + "/r*.dat",
         " Nothing sent: " + dir +
             "/ro.dat is read-only (a file to send is opened for writing too)"},
        {true, dir + "/huge.bin",
         " Nothing sent: " + dir + "/huge.bin: it is 2 GiB or more, longer than an offer can say"},
    };
    for (const char* name : {"/.dot", "/ro.dat"})
        std::fclose(std::fopen((dir + name).c_str(), "w"));
    std::filesystem::permissions(dir + "/ro.dat", std::filesystem::perms::owner_read);
    // Sparse: no disk space is taken.
    std::filesystem::resize_file(
        (std::fclose(std::fopen((dir + "/huge.bin").c_str(), "w")), dir + "/huge.bin"),
        uintmax_t{1} << 31);
    for (const Row& r : rows)
        EXPECT_EQ(PathProblem(r.Sending, r.Path), r.Problem) << r.Path;
    std::filesystem::remove_all(dir);
}

TEST(ArgumentNumber, WholeTextOrZero) {
    EXPECT_EQ(ArgumentNumber("57600"), 57600);
    EXPECT_EQ(ArgumentNumber("-3"), -3);
    EXPECT_EQ(ArgumentNumber("+7"), 7);
    EXPECT_EQ(ArgumentNumber(""), 0);
    EXPECT_EQ(ArgumentNumber("12x"), 0);
    EXPECT_EQ(ArgumentNumber(" 1"), 0);
}

// Past 32 bits a number is not taken modulo 2^32 (4294967296 + 57600 would be 57600).
TEST(ArgumentNumber, OverflowIsNoNumber) {
    struct Row {
        const char* Text;
        int32_t Value;
    };
    const Row rows[] = {{"2147483647", 2147483647},
                        {"-2147483648", INT32_MIN},
                        {"2147483648", 0},
                        {"-2147483649", 0},
                        {"4294967296", 0},
                        {"4294967297", 0},
                        {"4295024896", 0},
                        {"99999999999999999999999", 0},
                        {"00000000000000000057600", 57600}};
    for (const Row& r : rows)
        EXPECT_EQ(ArgumentNumber(r.Text), r.Value) << r.Text;
}

// --help, -h, --version and --ports answer with text and no session; every other first
// argument keeps the design's rule (its first character is the direction).
TEST(InformationRequested, OnlyTheInformationOptionsAnswer) {
    struct Row {
        std::vector<const char*> Args;
        bool Answers;
        const char* Contains;
    };
    const Row rows[] = {
        {{"dorvak", "--help"}, true, "dorvak S <port> <Baud> <Path:Filename>"},
        {{"dorvak", "-h"}, true, "DORVAK_COM1"},
        {{"dorvak", "--help", "1", "57600"}, true, "exec:COMMAND"},
        {{"dorvak", "--version"}, true, "version 1.2"},
        {{"dorvak", "--ports"}, true, "COM ports:\nCOM1  "},
        {{"dorvak", "--port"}, false, ""},
        {{"dorvak"}, false, ""},
        {{"dorvak", "-x"}, false, ""},
        {{"dorvak", "--helpme"}, false, ""},
        {{"dorvak", "R", "--help"}, false, ""},
        {{"dorvak", "S", "1", "57600", "-h"}, false, ""},
    };
    for (const Row& row : rows) {
        std::string text;
        bool answers =
            InformationRequested(static_cast<int>(row.Args.size()), row.Args.data(), text);
        EXPECT_EQ(answers, row.Answers) << row.Args.back();
        if (row.Answers) {
            EXPECT_NE(text.find(row.Contains), std::string::npos) << text;
        }
    }
    std::string help, version;
    const char* helpArgs[] = {"dorvak", "--help"};
    const char* versionArgs[] = {"dorvak", "--version"};
    InformationRequested(2, helpArgs, help);
    InformationRequested(2, versionArgs, version);
    for (const char* part :
         {"stdio", "/dev/ttyUSB0,clocal", "tcp:HOST:PORT", "Exit status", "106", "--ports",
          "telnet:HOST:PORT", "rfc2217:HOST:PORT", ",clocal", ",clock=N", "110 to 57600",
          "DORVAK_TAP=FILE", "DORVAK_EXEC_STDERR", "upper-cased", "never overwritten",
          "2-second steps", "in one session", "/dev/ttyUSB0 115200", "read-only"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    EXPECT_EQ(version, std::string(VERSION_TEXT) + "\n");
}

}  // namespace
