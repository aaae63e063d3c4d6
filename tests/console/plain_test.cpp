// The console writing plain lines when its output is not a terminal.
#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/wiring.h"
#include "tests/console/console_fixture.h"

namespace {

using namespace platform;

class PlainTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        UseVirtualClock();
        ASSERT_EQ(pipe(Output), 0);
        ASSERT_EQ(pipe(Input), 0);
    }
    void TearDown() override {
        StopConsole();
        for (int fd : {Output[0], Output[1], Input[0], Input[1]})
            close(fd);
        UseRealClock();
        ConsoleTest::TearDown();
    }
    void Start() { StartConsoleOn(Output[1], -1, Input[0]); }
    void Type(const std::string& text) {
        ssize_t n = write(Input[1], text.data(), text.size());
        (void)n;
    }
    std::string Stop() {
        StopConsole();
        return Drain(Output[0], 0);
    }
    int Output[2] = {-1, -1};
    int Input[2] = {-1, -1};
};

TEST_F(PlainTest, APromptAndItsAnswerMakeOneLine) {
    Start();
    WriteText("Communication Port ( 1 - 2 ) : ");
    Type("2\n57600\n");
    EXPECT_EQ(TypedNumber(), 2);
    DiscardTypedLine();
    WriteText("Baudrate ................... : ");
    EXPECT_EQ(TypedNumber(), 57600);
    DiscardTypedLine();
    WriteLine("Done.");
    EXPECT_EQ(Stop(),
              "Communication Port ( 1 - 2 ) : 2\n"
              "Baudrate ................... : 57600\n"
              "Done.\n");
}

TEST_F(PlainTest, AnEmptyAnswerAndTheEndOfInput) {
    Start();
    WriteText("Enter (S)end or [ Cr ] to Receive .. : ");
    Type("\n");
    close(Input[1]);
    Input[1] = -1;
    EXPECT_EQ(ReadTypedChar(), '\r');
    WriteText("Enter file/path name ....... : ");
    EXPECT_EQ(ReadTypedLine(), "");
    EXPECT_EQ(Stop(),
              "Enter (S)end or [ Cr ] to Receive .. : \n"
              "Enter file/path name ....... : \n");
}

TEST_F(PlainTest, EachLineIsPrintedOnceAlsoWhenTheScreenScrolls) {
    Start();
    for (int i = 1; i <= 40; ++i)
        WriteLine("line " + std::to_string(i));
    std::string expected;
    for (int i = 1; i <= 40; ++i)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(Stop(), expected);
}

TEST_F(PlainTest, CellsBecomeTextWithoutControlBytesOrFrames) {
    Start();
    SetTextWindow(7, 3, 70, 18);
    for (int column = 1; column <= 64; ++column)
        PutCell(column, 1, 0xCD);
    PutCell(1, 1, 0xC9);
    MoveCursor(18, 1);
    WriteText(" Dorvak 1.2\xE1 ");
    MoveCursor(2, 2);
    WriteText("A");
    PutCell(3, 2, 0x07);
    MoveCursor(4, 2);
    WriteText("B\x1b[31m\x7f\r\n");
    // The row has no frame: its indent stays.
    EXPECT_EQ(Stop(), "Dorvak 1.2\xc3\x9f\n" + std::string(7, ' ') +
                          "A\xe2\x80\xa2"
                          "B\xe2\x86\x90[31m\xe2\x8c\x82\n");
}

TEST_F(PlainTest, ACounterIsPrintedAtMostOnceASecondAndItsLastValueIsKept) {
    Start();
    WriteLine("Current Byte...: 0");
    for (int position = 1024; position <= 20480; position += 1024) {
        DelayMs(100);
        MoveCursor(1, 1);
        WriteText("Current Byte...: " + std::to_string(position));
        MoveCursor(1, 3);
    }
    DelayMs(50);
    MoveCursor(1, 1);
    WriteText("Current Byte...: 20999");
    MoveCursor(1, 3);
    MoveCursor(1, 1);
    ClearToEndOfLine();
    WriteLine("Done");
    std::string out = Stop();
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "Current Byte...: 0");
    EXPECT_EQ(lines[lines.size() - 2], "Current Byte...: 20999");
    EXPECT_EQ(lines.back(), "Done");
    // Two seconds of updates every 100 ms: a line for each second, not for each update.
    EXPECT_LE(lines.size(), 6u);
}

TEST_F(PlainTest, AChangeOtherThanANumberIsPrintedAtOnce) {
    Start();
    std::vector<std::string> messages = {"Sending file", "Timeout", "Got ZRPOS", "Done"};
    for (const std::string& message : messages) {
        MoveCursor(1, 5);
        ClearToEndOfLine();
        WriteText(message + "\r");
    }
    EXPECT_EQ(Stop(), "Sending file\nTimeout\nGot ZRPOS\nDone\n");
}

}  // namespace

namespace {

TEST(StdioLine, WithoutATerminalTheScreenGoesToStandardErrorAndStdinIsLeftAlone) {
    EXPECT_EXIT(
        {
            setsid();  // no controlling terminal: /dev/tty cannot be opened
            int line[2];
            if (pipe(line) != 0) std::exit(4);
            if (write(line[1], "X\n", 2) != 2) std::exit(4);
            dup2(line[0], STDIN_FILENO);
            platform::ResetMachine();
            platform::WireComPort(1, "stdio");
            platform::StartConsole();
            platform::WriteLine("on standard error");
            char typed = platform::ReadTypedChar();  // the line's bytes are not typed input
            platform::StopConsole();
            std::exit(typed == '\r' ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "on standard error");
}

}  // namespace

// The program's last line is one line of the log however long, printed after what the
// screen showed, with cells as their glyphs (a name's control character cannot act).
TEST_F(PlainTest, TheLineBelowTheScreenIsOneLineHoweverLong) {
    Start();
    WriteLine(" ZModem Dorvak Down Communication port Released .");
    std::string longLine = " Received: " + std::string(100, 'X') + "\x1b" + " 100000 bytes";
    ShowLineBelowScreen(longLine, false);
    EXPECT_EQ(Stop(), " ZModem Dorvak Down Communication port Released .\n Received: " +
                          std::string(100, 'X') + "\xE2\x86\x90 100000 bytes\n");
}
