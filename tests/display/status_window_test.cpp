#include <unistd.h>

#include <functional>
#include <vector>

#include "tests/display/display_fixture.h"

namespace {

const std::string TITLE = " Dorvak [ Zmodem ] 1.2\xE1  ";
constexpr uint8_t LABEL_ATTRIBUTE = 0x1E;  // yellow on blue
constexpr uint8_t VALUE_ATTRIBUTE = 0x1F;  // white on blue
constexpr int VALUE_COLUMN = 28;           // screen column of the inner window's column 18

// Screen row of an inner row of the status window.
int ScreenRow(int innerRow) {
    return 5 + innerRow;
}

class StatusWindowTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        OpenStatusWindow(TITLE);
    }
};

TEST(Padded, FillsWithBlanksToTheLengthAndNeverCuts) {
    EXPECT_EQ(Padded("Got CANned", 30), "Got CANned" + std::string(20, ' '));
    EXPECT_EQ(Padded("", 3), "   ");
    EXPECT_EQ(Padded("Longer than four", 4), "Longer than four");
}

TEST_F(StatusWindowTest, DrawsTheTitleFrameAndShadow) {
    EXPECT_EQ(TextAt(24, 3, 25), TITLE);
    EXPECT_EQ(CharAt(46, 3), 0xE1);
    EXPECT_EQ(CharAt(23, 3), 0xCD);  // the frame line runs up to the title and on after it
    EXPECT_EQ(CharAt(49, 3), 0xCD);
    EXPECT_EQ(CharAt(7, 3), 0xC9);
    EXPECT_EQ(CharAt(70, 3), 0xBB);
    EXPECT_EQ(CharAt(7, 18), 0xC8);
    EXPECT_EQ(CharAt(70, 18), 0xBC);
    for (int row = 4; row <= 17; ++row) {
        EXPECT_EQ(CharAt(7, row), 0xBA) << row;
        EXPECT_EQ(CharAt(70, row), 0xBA) << row;
    }
    for (int column = 8; column <= 69; ++column)
        EXPECT_EQ(CharAt(column, 18), 0xCD) << column;
    for (int column = 7; column <= 70; ++column) {
        EXPECT_EQ(AttrAt(column, 3), LABEL_ATTRIBUTE) << column;
        EXPECT_EQ(AttrAt(column, 18), LABEL_ATTRIBUTE) << column;
    }
    for (int row = 4; row <= 19; ++row) {
        EXPECT_EQ(CharAt(6, row), ' ') << row;
        EXPECT_EQ(AttrAt(6, row), 0x00) << row;
    }
    for (int column = 6; column <= 69; ++column) {
        EXPECT_EQ(CharAt(column, 19), ' ') << column;
        EXPECT_EQ(AttrAt(column, 19), 0x00) << column;
    }
    EXPECT_EQ(AttrAt(70, 19), 0x07);  // the shadow ends one column before the box does
    EXPECT_EQ(AttrAt(5, 10), 0x07);
}

TEST_F(StatusWindowTest, DrawsTheLabelsAndTheHint) {
    const char* labels[] = {" File name .....:", " File size .....:", " Blocks in File.:",
                            " Block check....:", " Transfer time..:", " Current Byte...:",
                            " Current Block..:", " Error count....:", " Last Frame.....:"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(TextAt(11, ScreenRow(i + 1), 17), labels[i]);
        for (int column = 11; column <= 69; ++column) {
            ASSERT_EQ(AttrAt(column, ScreenRow(i + 1)), LABEL_ATTRIBUTE) << column;
        }
    }
    EXPECT_EQ(TextAt(11, 15, 28), std::string(28, ' '));
    EXPECT_EQ(TextAt(39, 15, 27), "<< Press Escape to Abort >>");
    EXPECT_EQ(TextAt(66, 15, 4), "    ");
    for (int column = 11; column <= 69; ++column)
        EXPECT_EQ(AttrAt(column, 15), LABEL_ATTRIBUTE);
    EXPECT_EQ(TextAt(11, 16, 59), std::string(59, ' '));
}

TEST_F(StatusWindowTest, LeavesTheInnerAreaAsTextWindowInWhiteOnBlue) {
    EXPECT_EQ(platform::WindowLeft(), 10);
    EXPECT_EQ(platform::WindowTop(), 5);
    EXPECT_EQ(platform::WindowRight(), 68);
    EXPECT_EQ(platform::WindowBottom(), 15);
    EXPECT_EQ(platform::TextAttribute(), VALUE_ATTRIBUTE);
    EXPECT_FALSE(platform::DirectVideo());
    EXPECT_FALSE(platform::RetraceWait());
    EXPECT_EQ(Windows.WindowCount, 2);
}

struct FieldCase {
    const char* Name;
    std::function<void()> Show;
    int InnerRow;
    std::string Text;
};

TEST_F(StatusWindowTest, FieldsShowTheirValuesFromColumn18) {
    const std::vector<FieldCase> cases = {
        {"name cut to 14", [] { ShowFileName("ABCDEFGHIJKLMNOPQRST"); }, 1, "ABCDEFGHIJKLMN "},
        {"a received name's control bytes are cells",
         [] { ShowFileName(std::string("A\r\n\b\x07\x1b[2J", 9)); }, 1,
         std::string("A\r\n\b\x07\x1b[2J ", 10)},
        {"size 0", [] { ShowFileSize(0); }, 2, "0 "},
        {"0 blocks", [] { ShowFileSize(0); }, 3, "0 "},
        {"size 129", [] { ShowFileSize(129); }, 2, "129 "},
        {"129 is 2 blocks", [] { ShowFileSize(129); }, 3, "2 "},
        {"128 is 1 block", [] { ShowFileSize(128); }, 3, "1 "},
        {"crc-32", [] { ShowBlockCheck(true); }, 4, "32 Bits Cyclic Redundany Checking  "},
        {"crc-16", [] { ShowBlockCheck(false); }, 4, "16 Bits Cyclic Redundany Checking  "},
        {"no time for 0 bytes", [] { ShowTransferTime(0, 9600); }, 5, "0 Minutes . "},
        {"half a minute", [] { ShowTransferTime(900, 300); }, 5, "0.50 Minutes . "},
        {"under a hundredth", [] { ShowTransferTime(100, 9600); }, 5, "0.00 Minutes . "},
        {"speed 0", [] { ShowTransferTime(900, 0); }, 5, "0 Minutes . "},
        {"negative speed", [] { ShowTransferTime(900, -300); }, 5, "0 Minutes . "},
        {"position", [] { ShowCurrentByte(1500); }, 6, "1500 "},
        {"position blocks", [] { ShowCurrentByte(1500); }, 7, "12 "},
        {"errors unsigned", [] { ShowErrorCount(static_cast<uint16_t>(-1)); }, 8, "65535 "},
        {"frame -3", [] { ShowLastFrame(-3); }, 9, "ZModem No Carrier "},
        {"frame -2", [] { ShowLastFrame(-2); }, 9, "ZModem Timeout "},
        {"frame 11", [] { ShowLastFrame(11); }, 9, "ZModem End Off File "},
        {"frame 20", [] { ShowLastFrame(20); }, 9, "ZModem Stream "},
        {"frame 363", [] { ShowLastFrame(363); }, 9, "ZModem Stream "},
        {"frame -4", [] { ShowLastFrame(-4); }, 9, "ZModem Stream "},
        {"frame 0x110", [] { ShowLastFrame(0x110); }, 9, "ZModem Stream "},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Fresh();
        OpenStatusWindow(TITLE);
        c.Show();
        int row = ScreenRow(c.InnerRow);
        EXPECT_EQ(TextAt(VALUE_COLUMN, row, static_cast<int>(c.Text.size())), c.Text);
        // The value in white on blue, the rest of the row as the labels left it.
        size_t shown = c.Text.find_last_not_of(' ') + 1;
        for (size_t i = 0; i < shown; ++i) {
            EXPECT_EQ(AttrAt(VALUE_COLUMN + static_cast<int>(i), row), VALUE_ATTRIBUTE) << i;
        }
        EXPECT_EQ(AttrAt(VALUE_COLUMN - 1, row), LABEL_ATTRIBUTE);
        EXPECT_EQ(platform::CursorColumn(), 1);
        EXPECT_EQ(platform::CursorRow(), STATUS_ROW);
    }
}

TEST_F(StatusWindowTest, FrameNamesCoverEachOtherWithinTheirGroup) {
    ShowLastFrame(11);  // "ZModem End Off File", the longest
    ShowLastFrame(0);
    EXPECT_EQ(TextAt(VALUE_COLUMN, ScreenRow(9), 20), "ZModem RqInit       ");
}

// A shorter value never keeps the tail of the one before: each field is blank to its width
// (the frame's inner edge less one cell) after the new value.
TEST_F(StatusWindowTest, AFieldShowsOnlyItsNewValue) {
    const std::string blanks(41, ' ');
    const std::vector<std::pair<std::function<void()>, std::function<void()>>> steps = {
        {[] { ShowFileSize(3000128); }, [] { ShowFileSize(70001); }},
        {[] { ShowFileName("A_LONGER_NAME.TXT"); }, [] { ShowFileName("B.BIN"); }},
        {[] { ShowCurrentByte(123456); }, [] { ShowCurrentByte(99); }},
        {[] { ShowLastFrame(11); }, [] { ShowLastFrame(-1); }},
        {[] { ShowTransferTime(90000000, 300); }, [] { ShowTransferTime(0, 300); }},
        {[] { ShowErrorCount(12345); }, [] { ShowErrorCount(7); }},
    };
    const std::vector<std::pair<int, std::string>> expected = {
        {2, "70001"}, {1, "B.BIN"}, {6, "99"}, {9, "ZModem Error"}, {5, "0 Minutes ."}, {8, "7"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(expected[i].second);
        steps[i].first();
        steps[i].second();
        std::string want = expected[i].second;
        want.resize(41, ' ');
        EXPECT_EQ(TextAt(VALUE_COLUMN, ScreenRow(expected[i].first), 41), want);
        EXPECT_EQ(CharAt(VALUE_COLUMN + 42, ScreenRow(expected[i].first)), 0xBA);  // the frame
    }
    EXPECT_EQ(TextAt(VALUE_COLUMN, ScreenRow(3), 41), "547" + blanks.substr(3));
    EXPECT_EQ(TextAt(VALUE_COLUMN, ScreenRow(7), 41), "1" + blanks.substr(1));
}

// Status texts are not cleared: the sessions' messages carry their own blanks.
TEST_F(StatusWindowTest, IntendedTheStatusLineIsNotClearedBeforeItIsWritten) {
    ShowStatus("Receiving data for a rather long file name");
    ShowStatus("Timeout");
    EXPECT_EQ(TextAt(11, ScreenRow(STATUS_ROW), 32), "Timeoutng data for a rather lon ");
}

// UTF-8 names show one cell per character: code page 437's own characters as themselves,
// others as '?'; the cut at 14 counts characters. Bytes that are not UTF-8 stay as they are.
TEST(NameForScreen, OneCellPerCharacter) {
    std::string sixteenAcutes;
    for (int i = 0; i < 16; ++i)
        sixteenAcutes += "\xC3\xA9";
    const struct {
        std::string Name;
        std::string Cells;
    } rows[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xC3\xA9.txt", "caf\x82.txt"},                        // é
        {"\xC3\xBC\xC3\xB1\xE2\x95\x94.bin", "\x81\xA4\xC9.bin"},  // ü ñ ╔
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "??.txt"},                // two CJK characters
        {"\xF0\x9F\x98\x80x", "?x"},                               // an emoji
        {sixteenAcutes, std::string(14, '\x82')},                  // cut at 14 characters
        {"PC\x82.TXT", "PC\x82.TXT"},                              // a CP437 byte, not UTF-8
        {"cut\xC3", "cut\xC3"},                                    // a sequence cut short
        {std::string("a\x1b[2J", 5), std::string("a\x1b[2J", 5)},  // control bytes stay cells
    };
    for (const auto& row : rows) {
        EXPECT_EQ(NameForScreen(row.Name, MAX_NAME_LENGTH), row.Cells) << row.Name;
    }
}

TEST_F(StatusWindowTest, AUtf8NameIsShownInItsCells) {
    ShowFileName("r\xC3\xA9sum\xC3\xA9-\xE2\x82\xAC\xE6\x97\xA5\xE6\x9C\xAC-long-name.txt");
    EXPECT_EQ(TextAt(VALUE_COLUMN, ScreenRow(1), 15), "r\x82sum\x82-?\?\?-lon ");
}

TEST_F(StatusWindowTest, StatusShowsThirtyOneCharactersFromColumnOne) {
    std::string message = "0123456789012345678901234567890123456789012345";  // 46
    ShowStatus(message);
    EXPECT_EQ(TextAt(11, ScreenRow(STATUS_ROW), 32), message.substr(0, 31) + " ");
    EXPECT_EQ(AttrAt(11, ScreenRow(STATUS_ROW)), VALUE_ATTRIBUTE);
    EXPECT_EQ(platform::CursorColumn(), 1);
    EXPECT_EQ(platform::CursorRow(), STATUS_ROW);
}

TEST_F(StatusWindowTest, TitlesAreCentredOnTheAreaWidth) {
    struct Case {
        std::string Title;
        int Column;
    };
    const std::vector<Case> cases = {{"ABC", 35}, {"", 36}, {std::string(55, 'T'), 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        Fresh();
        OpenStatusWindow(c.Title);
        int length = static_cast<int>(c.Title.size());
        EXPECT_EQ(TextAt(c.Column, 3, length), c.Title);
        EXPECT_EQ(CharAt(c.Column - 1, 3), 0xCD);
        EXPECT_EQ(CharAt(c.Column + length, 3), 0xCD);
    }
}

TEST_F(StatusWindowTest, IntendedATitleCutTo59CoversTheBoxCorner) {
    Fresh();
    OpenStatusWindow(std::string(70, 'T'));
    EXPECT_EQ(TextAt(7, 3, 59), std::string(59, 'T'));
    EXPECT_EQ(CharAt(66, 3), 0xCD);
    EXPECT_EQ(CharAt(70, 3), 0xBB);
}

TEST(StatusWindowClosing, GivesBackTheAreaAndTheConsoleState) {
    FreshDisplay();
    FillScreenWithPattern();
    platform::SetTextWindow(3, 2, 75, 24);
    platform::MoveCursor(9, 7);
    platform::SetTextAttribute(0x4A);
    std::vector<uint8_t> before(4000);
    std::copy(ScreenCell(1, 1), ScreenCell(1, 1) + 4000, before.begin());
    uint32_t freeBefore = platform::LargestFreeBlock();

    OpenStatusWindow(TITLE);
    ShowFileName("README.TXT");
    ShowStatus("Sending");
    CloseStatusWindow();

    for (int row = 5; row <= 17; ++row) {
        for (int column = 10; column <= 70; ++column) {
            size_t at = static_cast<size_t>(((row - 1) * 80 + column - 1) * 2);
            ASSERT_EQ(CharAt(column, row), before[at]) << column << "," << row;
            ASSERT_EQ(AttrAt(column, row), before[at + 1]) << column << "," << row;
        }
    }
    EXPECT_EQ(platform::WindowLeft(), 2);
    EXPECT_EQ(platform::WindowTop(), 1);
    EXPECT_EQ(platform::WindowRight(), 74);
    EXPECT_EQ(platform::WindowBottom(), 23);
    EXPECT_EQ(platform::CursorColumn(), 9);
    EXPECT_EQ(platform::CursorRow(), 7);
    EXPECT_EQ(platform::TextAttribute(), 0x4A);
    // The save buffer went back to the heap; the two window-stack areas stay until the end.
    EXPECT_EQ(freeBefore - platform::LargestFreeBlock(), 2u * 2058u);
    FreshDisplay();
}

TEST(StatusWindowClosing, IntendedShadowAndBoxOutsideTheAreaStay) {
    FreshDisplay();
    OpenStatusWindow(TITLE);
    CloseStatusWindow();
    EXPECT_EQ(TextAt(24, 3, 25), TITLE);  // the box's top row lies above the area
    EXPECT_EQ(AttrAt(6, 10), 0x00);       // the shadow column lies left of it
    EXPECT_EQ(CharAt(7, 10), 0xBA);       // and so does the box's left side
    EXPECT_EQ(TextAt(10, 10, 61), std::string(61, ' '));
    FreshDisplay();
}

TEST(StatusWindowClosing, ASecondCloseChangesNothing) {
    FreshDisplay();
    OpenStatusWindow(TITLE);
    CloseStatusWindow();
    platform::SetTextWindow(20, 20, 30, 22);
    CloseStatusWindow();
    EXPECT_EQ(platform::WindowLeft(), 19);
    FreshDisplay();
}

// No room for the box: the window says why and gives back what it took, so that the
// program can write the message and end.
TEST(StatusWindowHeap, NoRoomForTheWindowIsAMemoryOverflow) {
    FreshDisplay();
    platform::SetHeapLimit(1000);
    platform::SetTextWindow(20, 20, 30, 22);
    EXPECT_STREQ(OpenStatusWindow(TITLE), " Memory overflow ");
    EXPECT_FALSE(StatusWindow.IsOpen);
    EXPECT_EQ(platform::WindowLeft(), 19) << "the text window of before";
    FreshDisplay();
}

struct FormatCase {
    std::string Got;
    std::string Expected;
};

TEST(NumberFormatting, DecimalTextStrippedOfItsPadding) {
    const std::vector<FormatCase> cases = {
        {FormatInt(0, 14), "0"},
        {FormatInt(-5, 14), "-5"},
        {FormatInt(123456, 2), "123456"},
        {FormatInt(INT32_MIN, 14), "-2147483648"},
        {FormatReal(0.5, 10, 2), "0.50"},
        {FormatReal(100.0 * 10 / 9600 / 60, 10, 2), "0.00"},
        {FormatReal(2.675, 10, 1), "2.7"},
        {FormatReal(-1.5, 10, 2), "-1.50"},
        {FormatReal(12345.678, 4, 2), "12345.68"},
        {FormatReal(3.0, 10, 0), "3"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(c.Got, c.Expected);
}

TEST(CellCopies, CopyWholeCellsInTheDirectionThatSurvivesOverlap) {
    struct Case {
        const char* Name;
        int From, To;
        uint16_t Count;
        std::string Expected;
    };
    const std::vector<Case> cases = {
        {"down in memory, from the first cell", 2, 0, 6, "CDEFGHGHIJ"},
        {"up in memory, from the last cell", 0, 2, 6, "ABABCDEFIJ"},
        {"nothing for 0", 0, 4, 0, "ABCDEFGHIJ"},
        {"an odd count drops the half cell", 0, 6, 3, "ABCDEFABIJ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string buffer = "ABCDEFGHIJ";
        auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
        CopyFromScreen(bytes + c.From, bytes + c.To, c.Count);
        EXPECT_EQ(buffer, c.Expected);
        buffer = "ABCDEFGHIJ";
        CopyToScreen(bytes + c.From, bytes + c.To, c.Count);
        EXPECT_EQ(buffer, c.Expected);
    }
}

}  // namespace
