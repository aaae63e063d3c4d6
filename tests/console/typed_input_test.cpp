#include <string>
#include <vector>

#include "tests/console/console_fixture.h"

namespace {

using namespace platform;

class TypedInputTest : public ConsoleTest {};

TEST_F(TypedInputTest, ALetterThenANumberFromTheSameLine) {
    PushTypedInput("S 2\n9600\n");
    EXPECT_EQ(ReadTypedChar(), 'S');
    EXPECT_EQ(TypedNumber(), 2);
    DiscardTypedLine();
    EXPECT_EQ(TypedNumber(), 9600);
}

// The console only reports it; ending the run is its caller's choice (the shell's, 106).
TEST_F(TypedInputTest, AWordWhereANumberIsDueIsNoNumber) {
    PushTypedInput("Send\n");
    EXPECT_EQ(ReadTypedChar(), 'S');
    EXPECT_EQ(TypedNumber(), NO_NUMBER);
}

TEST_F(TypedInputTest, EnterAloneGivesCarriageReturnAndTheNextReadTypesANewLine) {
    PushTypedInput("\n1\n");
    EXPECT_EQ(ReadTypedChar(), '\r');
    EXPECT_EQ(TypedNumber(), 1);
}

TEST_F(TypedInputTest, NumbersSkipBlanksAndLineEndsAndLeaveTheRest) {
    PushTypedInput("\n   \n  42  rest of it \n");
    EXPECT_EQ(TypedNumber(), 42);
    EXPECT_EQ(ReadTypedLine(), "  rest of it ");
    EXPECT_EQ(ReadTypedLine(), "");  // the line end stays until it is discarded
    EXPECT_EQ(ReadTypedChar(), '\r');
}

TEST_F(TypedInputTest, DecimalNumbers) {
    struct Case {
        std::string Typed;
        int32_t Value;
    };
    const std::vector<Case> cases = {
        {"7", 7},
        {"+7", 7},
        {"-12", -12},
        {"0009", 9},
        {"57600", 57600},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"115200", 115200},
        {"12\tx", 12},
        {"3\x01", 3},
    };
    for (const Case& c : cases) {
        PushTypedInput(c.Typed + "\n");
        EXPECT_EQ(TypedNumber(), c.Value) << c.Typed;
        DiscardTypedLine();
    }
}

// What was typed is taken either way: the next number on the line is read next.
TEST_F(TypedInputTest, TextThatIsNotANumberIsNoNumber) {
    const std::vector<std::string> bad = {"end", "12a", "0x10", "2147483648", "-2147483649",
                                          "-",   "+",   "1.5",  "$10",        "\xc3\x9f"};
    for (const std::string& typed : bad) {
        SCOPED_TRACE(typed);
        PushTypedInput(typed + " 5\n");
        EXPECT_EQ(TypedNumber(), NO_NUMBER);
        EXPECT_EQ(TypedNumber(), 5);
        DiscardTypedLine();
    }
}

TEST_F(TypedInputTest, EndOfInputIsAnEmptyLineAndNoNumber) {
    EXPECT_EQ(ReadTypedChar(), '\r');
    EXPECT_EQ(ReadTypedLine(), "");
    EXPECT_EQ(TypedNumber(), NO_NUMBER);
    // Below the three empty lines typed, one for each read.
    EXPECT_EQ(Text(1, 4, 38), "No number was typed: input has ended. ");
}

TEST_F(TypedInputTest, LinesKeepTheirBlanksAndStopAt255) {
    std::string long_line(300, 'x');
    long_line[0] = ' ';
    PushTypedInput("  two  blanks  \n" + long_line + "\n");
    EXPECT_EQ(ReadTypedLine(), "  two  blanks  ");
    DiscardTypedLine();
    std::string first = ReadTypedLine();
    EXPECT_EQ(first, long_line.substr(0, 255));
    EXPECT_EQ(ReadTypedLine(), long_line.substr(255));
}

TEST_F(TypedInputTest, DiscardDropsTheRestOfTheLineOnly) {
    PushTypedInput("1 2 3\n4\n");
    EXPECT_EQ(TypedNumber(), 1);
    DiscardTypedLine();
    DiscardTypedLine();  // nothing left to drop: does not eat the next line
    EXPECT_EQ(TypedNumber(), 4);
}

TEST_F(TypedInputTest, TypedLinesAreEchoedAfterThePrompt) {
    WriteText("Port : ");
    PushTypedInput(
        "1\r\nGr\xc3\xbc\xc3\x9f"
        "e\n");
    EXPECT_EQ(TypedNumber(), 1);
    EXPECT_EQ(Text(1, 1, 9), "Port : 1 ");
    EXPECT_EQ(CursorRow(), 2);
    EXPECT_EQ(CursorColumn(), 1);
    DiscardTypedLine();
    // The line keeps the bytes typed; the screen shows them as the PC's characters.
    EXPECT_EQ(ReadTypedLine(),
              "Gr\xc3\xbc\xc3\x9f"
              "e");
    EXPECT_EQ(Text(1, 2, 5),
              "Gr\x81\xe1"
              "e");
}

TEST_F(TypedInputTest, TheNotANumberMessageNamesWhatWasTyped) {
    PushTypedInput("end\n");
    EXPECT_EQ(TypedNumber(), NO_NUMBER);
    EXPECT_EQ(Text(1, 1, 4), "end ") << "the echo";
    EXPECT_EQ(Text(1, 2, 18), "Not a number: end ");
}

}  // namespace
