// The console on a real (pseudo) terminal: what reaches the terminal, what its keys
// become, and that the terminal is put back however the program ends.
#include <csignal>
#include <vector>

#include "platform/host/notice.h"
#include "platform/host/process.h"
#include "tests/console/console_fixture.h"

namespace {

using namespace platform;
using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

// The text of terminal output with its escape sequences taken out.
std::string WithoutSequences(const std::string& out) {
    std::string text;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\x1b') {
            text.push_back(out[i]);
            continue;
        }
        ++i;  // '['
        while (i + 1 < out.size() && !(out[i + 1] >= 0x40 && out[i + 1] <= 0x7E))
            ++i;
        ++i;
    }
    return text;
}

// Control bytes other than our own escape sequences (ESC '[') and line ends.
std::string StrayControlBytes(const std::string& out) {
    std::string stray;
    for (size_t i = 0; i < out.size(); ++i) {
        auto b = static_cast<uint8_t>(out[i]);
        bool ownEscape = b == 0x1B && i + 1 < out.size() && out[i + 1] == '[';
        bool lineEnd = b == '\r' || b == '\n';
        if ((b < 0x20 && !ownEscape && !lineEnd) || b == 0x7F) stray.push_back(out[i]);
    }
    return stray;
}

class TerminalTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        ASSERT_GE(Tty.Slave, 0);
        tcgetattr(Tty.Slave, &Before);
    }
    void TearDown() override {
        StopConsole();
        ConsoleTest::TearDown();
    }
    void Start() {
        StartConsoleOn(Tty.Slave, Tty.Slave, Tty.Slave);
        Drain(Tty.Master);
    }
    // The keys the terminal's bytes become. A sentinel key typed after them tells when all
    // have arrived, however slow the machine.
    std::vector<int> KeysFor(const std::string& typed) {
        constexpr int SENTINEL = '~';
        Tty.Type(typed + static_cast<char>(SENTINEL));
        std::vector<int> keys;
        for (int i = 0; i < 300; ++i) {
            while (KeyWaiting())
                keys.push_back(ReadKey());
            if (!keys.empty() && keys.back() == SENTINEL) {
                keys.pop_back();
                return keys;
            }
            Pause(10);
        }
        ADD_FAILURE() << "the sentinel key never came";
        return keys;
    }
    // Keys until count of them came or three seconds passed.
    std::vector<int> KeysUntil(size_t count) {
        std::vector<int> keys;
        for (int i = 0; i < 300 && keys.size() < count; ++i) {
            while (KeyWaiting())
                keys.push_back(ReadKey());
            if (keys.size() < count) Pause(10);
        }
        return keys;
    }
    PseudoTerminal Tty;
    termios Before = {};
};

TEST_F(TerminalTest, CellsAreDrawnAsTheirGlyphsAndNeverAsControlBytes) {
    Start();
    const uint8_t codes[] = {0x07, 0x1B, 0x00, 0x0D, 0x7F, 0xE1, 0xC9, 0xCD, 0xBA, 0x01};
    int column = 1;
    for (uint8_t code : codes)
        PutCell(column++, 2, code);
    WriteText("\x1b[31mred");
    std::string out = Drain(Tty.Master);
    EXPECT_EQ(StrayControlBytes(out), "");
    EXPECT_NE(out.find("\xe2\x80\xa2"), std::string::npos) << "0x07 as a bullet";
    EXPECT_NE(out.find("\xe2\x86\x90[31mred"), std::string::npos) << "0x1B as an arrow";
    EXPECT_NE(out.find("\xe2\x99\xaa"), std::string::npos) << "0x0D as a note";
    EXPECT_NE(out.find("\xe2\x8c\x82"), std::string::npos) << "0x7F as a house";
    EXPECT_NE(out.find("\xc3\x9f"), std::string::npos) << "0xE1 as sharp s";
    EXPECT_NE(WithoutSequences(out).find("\xe2\x95\x94\xe2\x95\x90\xe2\x95\x91\xe2\x98\xba"),
              std::string::npos);
    EXPECT_EQ(out.find("\x1b[31m"), std::string::npos);
}

TEST_F(TerminalTest, OnlyChangedCellsAreSent) {
    Start();
    MoveCursor(1, 1);
    Drain(Tty.Master);
    PutCell(10, 5, 'X');
    std::string out = Drain(Tty.Master);
    EXPECT_EQ(WithoutSequences(out), "X");
    EXPECT_NE(out.find("\x1b[5;10H"), std::string::npos);
    FlushScreen();
    EXPECT_EQ(Drain(Tty.Master), "");
    Cell(11, 5)[0] = 'Y';  // written straight into video memory
    FlushScreen();
    EXPECT_EQ(WithoutSequences(Drain(Tty.Master)), "Y");
}

TEST_F(TerminalTest, ColoursBecomeAnsiColours) {
    struct Case {
        uint8_t Attribute;
        std::string Sequence;
    };
    const std::vector<Case> cases = {
        {0x1E, "\x1b[0;93;44m"}, {0x07, "\x1b[0;37;40m"}, {0x4F, "\x1b[0;97;41m"},
        {0x30, "\x1b[0;30;46m"}, {0x81, "\x1b[0;34;40m"}, {0x62, "\x1b[0;32;43m"},
    };
    Start();
    for (const Case& c : cases) {
        SetTextAttribute(c.Attribute);
        PutCell(1, 1, static_cast<uint8_t>('A' + (c.Attribute & 0x0F)));
        std::string out = Drain(Tty.Master);
        EXPECT_NE(out.find(c.Sequence + static_cast<char>('A' + (c.Attribute & 0x0F))),
                  std::string::npos)
            << std::hex << int(c.Attribute);
    }
}

TEST_F(TerminalTest, TheTerminalCursorFollowsTheConsoleCursor) {
    Start();
    SetTextWindow(11, 6, 69, 16);
    MoveCursor(18, 9);
    std::string out = Drain(Tty.Master);
    EXPECT_EQ(out.substr(out.size() - 8), "\x1b[14;28H");
}

TEST_F(TerminalTest, RawWhileRunningAndPutBackAfterwards) {
    Start();
    termios running = {};
    tcgetattr(Tty.Slave, &running);
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(running.c_lflag & ISIG, 0u) << "Ctrl-C must still raise SIGINT";
    EXPECT_EQ(running.c_iflag & IXON, 0u);
    EXPECT_EQ(running.c_cc[VSUSP], _POSIX_VDISABLE);
    WriteText("last words");
    StopConsole();
    std::string out = Drain(Tty.Master);
    termios after = {};
    tcgetattr(Tty.Slave, &after);
    EXPECT_EQ(after.c_lflag, Before.c_lflag);
    EXPECT_EQ(after.c_iflag, Before.c_iflag);
    EXPECT_EQ(after.c_oflag, Before.c_oflag);
    EXPECT_EQ(after.c_cc[VSUSP], Before.c_cc[VSUSP]);
    EXPECT_NE(out.find("\x1b[0m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?7h"), std::string::npos);
    // The shell's prompt goes below the last words, which stay on the screen.
    EXPECT_NE(out.find("\x1b[1;11H\r"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(out.find("?1049"), std::string::npos);
}

// Ended while the cursor sits inside a box drawn lower down (Ctrl-C during a session), the
// terminal's cursor goes to the line below the box, so the prompt never lands in it.
TEST_F(TerminalTest, StoppedInsideAWindowTheCursorGoesBelowIt) {
    Start();
    SetTextWindow(7, 3, 70, 18);
    MoveCursor(1, 16);
    WriteText("box bottom");
    SetTextWindow(11, 6, 69, 16);
    MoveCursor(1, 11);  // the status line
    StopConsole();
    std::string out = Drain(Tty.Master);
    EXPECT_NE(out.find("\x1b[19;1H"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[16;11H\r"), std::string::npos);
}

// Something written on the last row: the prompt goes on a new line after it.
TEST_F(TerminalTest, StoppedWithTheLastRowWrittenTheTerminalScrolls) {
    Start();
    MoveCursor(1, 25);
    WriteText("bottom");
    MoveCursor(1, 3);
    StopConsole();
    std::string out = Drain(Tty.Master);
    EXPECT_NE(out.find("\x1b[25;80H\r"), std::string::npos) << out;
}

// The program's last line comes below the last screen when the console stops, after the
// machine's notices, whole (no row breaks it) and with no control byte from a name.
TEST_F(TerminalTest, TheLineBelowTheScreenComesLastAndWhole) {
    Start();
    WriteLine(" ZModem Dorvak Down Communication port Released .");
    std::string longLine = " Sent: " + std::string(120, 'y') + "\x07 done";
    ShowLineBelowScreen(longLine, false);
    ShowHostNotice("COM1: a notice", true);
    std::string drawn = Drain(Tty.Master);
    EXPECT_EQ(drawn.find("yyyy"), std::string::npos);  // nothing until the end
    StopConsole();
    std::string out = Drain(Tty.Master);
    // (The terminal is cooked again by then: its line ends come back as CR CR LF.)
    size_t notice = out.find("COM1: a notice\r");
    size_t line = out.find(" Sent: " + std::string(120, 'y') + "\xE2\x80\xA2 done\r");
    ASSERT_NE(notice, std::string::npos) << out;
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_LT(notice, line);
    EXPECT_EQ(out.find_first_not_of("\r\n", line + longLine.size() + 2), std::string::npos) << out;
}

TEST_F(TerminalTest, KeysFromEscapeSequences) {
    struct Case {
        std::string Typed;
        std::vector<int> Keys;
    };
    const std::vector<Case> cases = {
        {"\x1b[A", {0, 72}},    {"\x1b[B", {0, 80}},    {"\x1b[D", {0, 75}},
        {"\x1bOP", {0, 59}},    {"\x1b[15~", {0, 63}},  {"\x1b[24~", {0, 134}},
        {"\x1b[1;5C", {0, 77}}, {"\x1b[3~", {0, 83}},   {"\x1b[[A", {0, 59}},
        {"\x1b", {27}},         {"\x1b\x1b", {27, 27}}, {"\x1bx", {27, 'x'}},
        {"a\x7f", {'a', 8}},    {"\r", {13}},           {"\x1b[200~", {}},
        {"\xc3\x9f", {0xE1}},   {"\xe2\x82\xac", {}},   {"\x1b[Ax", {0, 72, 'x'}},
    };
    Start();
    for (const Case& c : cases) {
        std::string shown;
        for (char ch : c.Typed)
            shown += std::to_string(static_cast<uint8_t>(ch)) + " ";
        EXPECT_EQ(KeysFor(c.Typed), c.Keys) << shown;
    }
}

TEST_F(TerminalTest, ALoneEscapeIsTheEscapeKey) {
    Start();
    Tty.Type("\x1b");
    EXPECT_EQ(KeysUntil(1), std::vector<int>{27});
    Tty.Type("\x1b");
    Pause(5);
    Tty.Type("q");
    EXPECT_EQ(KeysUntil(2), (std::vector<int>{27, 'q'}));
}

TEST_F(TerminalTest, AnEscapeSequenceInTwoPiecesIsOneKey) {
    Start();
    Tty.Type("\x1b[");
    Tty.Type("B");
    EXPECT_EQ(KeysUntil(2), (std::vector<int>{0, 80}));
}

TEST_F(TerminalTest, TypedLinesAreEditedAndEchoed) {
    Start();
    WriteText("Path : ");
    Tty.Type(
        "ab\x7f"
        "c\x1b[Dd\xc3\x9f\r");
    EXPECT_EQ(ReadTypedLine(), "acd\xc3\x9f");
    EXPECT_EQ(Text(1, 1, 12), "Path : acd\xe1 ");
    EXPECT_EQ(CursorRow(), 2);
    std::string out = Drain(Tty.Master);
    EXPECT_NE(WithoutSequences(out).find("\xc3\x9f"), std::string::npos);
    DiscardTypedLine();
    Tty.Type("x\x1bS 2\r");
    EXPECT_EQ(ReadTypedChar(), 'S');
    EXPECT_EQ(TypedNumber(), 2);
}

TEST_F(TerminalTest, TheBreakKeyEndsWith255AndPutsTheTerminalBack) {
    EXPECT_EXIT(
        {
            StartConsoleOn(Tty.Slave, Tty.Slave, Tty.Slave);
            raise(SIGINT);
            WriteText("seen at the next console call");
            std::exit(3);
        },
        ExitedWithCode(255), "");
    termios after = {};
    tcgetattr(Tty.Slave, &after);
    EXPECT_EQ(after.c_lflag, Before.c_lflag);
    std::string out = Drain(Tty.Master);
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
}

// Asked to end, the program ends as after Ctrl-C (status 255, at its next check); after a
// fault the handler itself puts the terminal back before the process dies of it.
TEST_F(TerminalTest, TheTerminalIsPutBackWhenASignalEndsTheProgram) {
    for (int sig : {SIGTERM, SIGHUP, SIGABRT}) {
        SCOPED_TRACE(sig);
        if (sig == SIGABRT) {
            EXPECT_EXIT(
                {
                    StartConsoleOn(Tty.Slave, Tty.Slave, Tty.Slave);
                    raise(sig);
                    std::exit(3);
                },
                ::testing::KilledBySignal(SIGABRT), "");
        } else {
            EXPECT_EXIT(
                {
                    StartConsoleOn(Tty.Slave, Tty.Slave, Tty.Slave);
                    raise(sig);
                    CheckBreak();
                    std::exit(3);
                },
                ::testing::ExitedWithCode(255), "");
        }
        termios after = {};
        tcgetattr(Tty.Slave, &after);
        EXPECT_EQ(after.c_lflag, Before.c_lflag);
        EXPECT_EQ(after.c_iflag, Before.c_iflag);
        EXPECT_NE(Drain(Tty.Master).find("\x1b[?25h"), std::string::npos) << "cursor shown again";
    }
}

}  // namespace

namespace {

// Standard output is a file, the keyboard a terminal: keys are read raw, but a typed line
// is read with the terminal's own line editing and echo.
TEST(TerminalKeyboardWithPlainScreen, ATypedLineUsesTheTerminalsOwnLineMode) {
    platform::ResetMachine();
    PseudoTerminal tty;
    ASSERT_GE(tty.Slave, 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    platform::StartConsoleOn(out[1], tty.Slave, tty.Slave);
    termios modes = {};
    tcgetattr(tty.Slave, &modes);
    EXPECT_EQ(modes.c_lflag & ICANON, 0u);
    std::thread user([&tty] {
        Pause(150);  // the read is waiting by now; what is typed is edited by the terminal
        tty.Type("helo\x7flo\r");
    });
    std::string line = platform::ReadTypedLine();
    user.join();
    EXPECT_EQ(line, "hello");
    tcgetattr(tty.Slave, &modes);
    EXPECT_EQ(modes.c_lflag & ICANON, 0u) << "raw again after the line";
    EXPECT_NE(Drain(tty.Master).find("hel"), std::string::npos) << "the terminal echoed";
    platform::StopConsole();
    EXPECT_EQ(Drain(out[0], 0), "hello\n");
    close(out[0]);
    close(out[1]);
    platform::StartHeadlessConsole();
}

}  // namespace
