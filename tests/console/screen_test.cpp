#include <vector>

#include "tests/console/console_fixture.h"

namespace {

using namespace platform;

class ScreenTest : public ConsoleTest {};

TEST_F(ScreenTest, TextWrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
    FillPattern();
    SetTextWindow(5, 5, 14, 8);  // 10 x 4
    SetTextAttribute(0x1F);
    WriteText("AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDDDDDDDDEE");
    EXPECT_EQ(Text(5, 5, 10), "BBBBBBBBBB");
    EXPECT_EQ(Text(5, 6, 10), "CCCCCCCCCC");
    EXPECT_EQ(Text(5, 7, 10), "DDDDDDDDDD");
    EXPECT_EQ(Text(5, 8, 10), "EE        ");
    EXPECT_EQ(Cell(14, 8)[1], 0x1F);  // the row scrolled in is blank in the current colours
    EXPECT_EQ(CursorColumn(), 3);
    EXPECT_EQ(CursorRow(), 4);
    // Around the window the screen is untouched.
    EXPECT_EQ(Cell(4, 5)[0], 'a' + (5 + 4) % 26);
    EXPECT_EQ(Cell(15, 8)[0], 'a' + (8 + 15) % 26);
    EXPECT_EQ(Cell(5, 4)[0], 'a' + (4 + 5) % 26);
    EXPECT_EQ(Cell(5, 9)[0], 'a' + (9 + 5) % 26);
    EXPECT_EQ(Cell(5, 9)[1], 0x52);
}

TEST_F(ScreenTest, LineControlCharactersMoveTheCursor) {
    struct Case {
        const char* Name;
        std::string Written;
        std::string Row1, Row2;
        int Column, Row;
    };
    const std::vector<Case> cases = {
        {"CR to column 1", "abc\rX", "Xbc ", "    ", 2, 1},
        {"LF keeps the column", "ab\ncd", "ab  ", "  cd", 5, 2},
        {"BS one back", "ab\bZ", "aZ  ", "    ", 3, 1},
        {"BS stops at column 1", "\b\bQ", "Q   ", "    ", 2, 1},
        {"BEL is not a cell", "a\ab", "ab  ", "    ", 3, 1},
        {"CR LF", "ab\r\ncd", "ab  ", "cd  ", 3, 2},
        {"other control bytes are cells", std::string("\x1b\x00\x01", 3),
         std::string("\x1b\x00\x01 ", 4), "    ", 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartHeadlessConsole();
        WriteText(c.Written);
        EXPECT_EQ(Text(1, 1, 4), c.Row1);
        EXPECT_EQ(Text(1, 2, 4), c.Row2);
        EXPECT_EQ(CursorColumn(), c.Column);
        EXPECT_EQ(CursorRow(), c.Row);
    }
}

TEST_F(ScreenTest, WriteCellsTakesEveryByteAsACell) {
    SetTextWindow(1, 1, 4, 2);
    MoveCursor(2, 1);
    WriteCells(std::string("\r\n\b\x07\0Z", 6));
    EXPECT_EQ(Text(1, 1, 4), std::string(" \r\n\b", 4));
    EXPECT_EQ(Text(1, 2, 4), std::string("\x07\0Z ", 4));
    EXPECT_EQ(CursorColumn(), 4);
    EXPECT_EQ(CursorRow(), 2);
}

TEST_F(ScreenTest, WriteLineAtTheBottomScrollsTheWholeScreen) {
    for (int i = 1; i <= 26; ++i)
        WriteLine("line " + std::to_string(i));
    EXPECT_EQ(Text(1, 1, 7), "line 3 ");
    EXPECT_EQ(Text(1, 24, 7), "line 26");
    EXPECT_EQ(Text(1, 25, 7), "       ");
    EXPECT_EQ(CursorRow(), 25);
}

TEST_F(ScreenTest, ClearingUsesTheCurrentColours) {
    FillPattern();
    SetTextWindow(3, 3, 8, 5);
    SetTextColor(14);
    SetTextBackground(1);
    MoveCursor(4, 2);
    ClearToEndOfLine();
    EXPECT_EQ(Text(3, 4, 6), "hij   ");
    EXPECT_EQ(Cell(8, 4)[1], 0x1E);
    EXPECT_EQ(Cell(9, 4)[0], 'a' + (4 + 9) % 26);
    EXPECT_EQ(CursorColumn(), 4);
    ClearWindow();
    for (int row = 3; row <= 5; ++row) {
        EXPECT_EQ(Text(3, row, 6), "      ");
        EXPECT_EQ(Cell(3, row)[1], 0x1E);
    }
    EXPECT_EQ(Text(2, 3, 1), std::string(1, static_cast<char>('a' + (3 + 2) % 26)));
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ScreenTest, InvalidTextWindowsAreIgnored) {
    struct Corners {
        int Left, Top, Right, Bottom;
    };
    SetTextWindow(2, 3, 40, 20);
    MoveCursor(5, 5);
    const std::vector<Corners> invalid = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},
                                          {1, 1, 80, 26}, {10, 1, 9, 25}, {1, 10, 80, 9}};
    for (const Corners& c : invalid) {
        SetTextWindow(c.Left, c.Top, c.Right, c.Bottom);
        EXPECT_EQ(WindowLeft(), 1);
        EXPECT_EQ(WindowTop(), 2);
        EXPECT_EQ(WindowRight(), 39);
        EXPECT_EQ(WindowBottom(), 19);
        EXPECT_EQ(CursorColumn(), 5);
    }
    SetTextWindow(80, 25, 80, 25);  // one cell is a window
    EXPECT_EQ(WindowLeft(), 79);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ScreenTest, CursorPositionsOutsideTheWindowAreIgnored) {
    SetTextWindow(11, 6, 69, 16);
    MoveCursor(18, 9);
    for (auto [column, row] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {60, 1}, {1, 12}}) {
        MoveCursor(column, row);
        EXPECT_EQ(CursorColumn(), 18);
        EXPECT_EQ(CursorRow(), 9);
    }
    MoveCursor(59, 11);
    EXPECT_EQ(CursorColumn(), 59);
    EXPECT_EQ(CursorRow(), 11);
}

TEST_F(ScreenTest, ColoursMakeTheAttribute) {
    struct Case {
        uint8_t Before;
        int Foreground, Background;
        uint8_t After;
    };
    const std::vector<Case> cases = {
        {0x07, 14, 1, 0x1E}, {0x07, 15, 1, 0x1F}, {0x07, 0, 0, 0x00},  {0x07, 0, 7, 0x70},
        {0x8F, 3, 1, 0x93},  {0x07, 16, 0, 0x00}, {0x07, 14, 9, 0x1E},
    };
    for (const Case& c : cases) {
        SetTextAttribute(c.Before);
        SetTextColor(c.Foreground);
        SetTextBackground(c.Background);
        EXPECT_EQ(TextAttribute(), c.After) << c.Foreground << " on " << c.Background;
    }
}

TEST_F(ScreenTest, PutCellWritesWithoutMovingOrScrolling) {
    SetTextAttribute(0x4E);
    MoveCursor(3, 3);
    PutCell(80, 25, 0xBC);
    EXPECT_EQ(Cell(80, 25)[0], 0xBC);
    EXPECT_EQ(Cell(80, 25)[1], 0x4E);
    EXPECT_EQ(CursorColumn(), 3);
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_EQ(Cell(80, 24)[0], ' ');  // nothing scrolled
    SetTextWindow(10, 10, 20, 12);
    PutCell(12, 1, 'X');  // outside the window: nothing
    EXPECT_EQ(Text(10, 10, 13).find('X'), std::string::npos);
    EXPECT_EQ(Cell(21, 10)[0], ' ');
}

TEST_F(ScreenTest, AMonochromeDisplayUsesSegmentB000) {
    PokeByte(BIOS_DATA_SEGMENT, BDA_VIDEO_MODE, 7);
    Cell(1, 1, MONO_TEXT_SEGMENT)[0] = ' ';
    Cell(1, 1)[0] = ' ';
    WriteText("M");
    EXPECT_EQ(Cell(1, 1, MONO_TEXT_SEGMENT)[0], 'M');
    EXPECT_EQ(Cell(1, 1)[0], ' ');
}

TEST_F(ScreenTest, TheFlagsAreKept) {
    SetDirectVideo(false);
    SetRetraceWait(false);
    EXPECT_FALSE(DirectVideo());
    EXPECT_FALSE(RetraceWait());
    SetDirectVideo(true);
    SetRetraceWait(true);
    EXPECT_TRUE(DirectVideo());
    EXPECT_TRUE(RetraceWait());
}

TEST_F(ScreenTest, KeysPushedComeBackInOrderAndNeverWait) {
    EXPECT_FALSE(KeyWaiting());
    EXPECT_EQ(ReadKey(), -1);
    PushKeys(
        std::string("\x1b"
                    "a\0H",
                    4));
    EXPECT_TRUE(KeyWaiting());
    EXPECT_EQ(ReadKey(), 27);
    EXPECT_EQ(ReadKey(), 'a');
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_EQ(ReadKey(), 72);
    EXPECT_FALSE(KeyWaiting());
}

}  // namespace
