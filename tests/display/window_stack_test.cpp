#include <vector>

#include "tests/display/display_fixture.h"

namespace {

struct Rectangle {
    uint8_t Left, Top, Right, Bottom;
};

class WindowStackTest : public DisplayTest {};

TEST_F(WindowStackTest, SavesTheCellsAndTheConsoleStateOfValidRectangles) {
    const std::vector<Rectangle> rectangles = {{1, 1, 80, 25}, {1, 1, 2, 2}, {7, 3, 70, 18}};
    for (const Rectangle& r : rectangles) {
        SCOPED_TRACE(testing::Message() << int(r.Left) << "," << int(r.Top) << "-" << int(r.Right)
                                        << "," << int(r.Bottom));
        Fresh();
        FillScreenWithPattern();
        platform::SetTextWindow(3, 4, 60, 20);
        platform::MoveCursor(5, 6);
        uint32_t freeBefore = platform::LargestFreeBlock();

        SaveScreenArea(r.Left, r.Top, r.Right, r.Bottom);

        ASSERT_EQ(Windows.WindowCount, 1);
        SavedArea* area = Windows.WindowStack[0];
        EXPECT_EQ(area->Left, r.Left);
        EXPECT_EQ(area->Top, r.Top);
        EXPECT_EQ(area->Right, r.Right);
        EXPECT_EQ(area->Bottom, r.Bottom);
        EXPECT_EQ(area->CursorColumn, 5);
        EXPECT_EQ(area->CursorRow, 6);
        EXPECT_EQ(area->WindowLeft, 2);
        EXPECT_EQ(area->WindowTop, 3);
        EXPECT_EQ(area->WindowRight, 59);
        EXPECT_EQ(area->WindowBottom, 19);
        uint32_t cellCount = (r.Right - r.Left + 1) * (r.Bottom - r.Top + 1);
        EXPECT_EQ(freeBefore - platform::LargestFreeBlock(), cellCount * 2 + 10);
        const uint8_t* cells = SavedAreaCells(area);
        for (int row = r.Top; row <= r.Bottom; ++row) {
            for (int column = r.Left; column <= r.Right; ++column, cells += 2) {
                ASSERT_EQ(cells[0], CharAt(column, row)) << column << "," << row;
                ASSERT_EQ(cells[1], AttrAt(column, row)) << column << "," << row;
            }
        }
        // Saving draws nothing and leaves the console as it was.
        EXPECT_EQ(platform::CursorColumn(), 5);
        EXPECT_EQ(platform::WindowLeft(), 2);
    }
}

TEST_F(WindowStackTest, TheStatusBoxNeedsAHeapBlockOf2058Bytes) {
    uint32_t freeBefore = platform::LargestFreeBlock();
    OpenWindow(7, 3, 70, 18, FRAME_DOUBLE);  // 64 x 16 cells
    EXPECT_EQ(SavedAreaSize(Windows.WindowStack[0]), 2058u);
    EXPECT_EQ(freeBefore - platform::LargestFreeBlock(), 2058u);
}

TEST_F(WindowStackTest, BadRectanglesAreRefusedWithTheirMessage) {
    const std::vector<Rectangle> bad = {
        {5, 5, 5, 10},  {5, 5, 10, 5},  {10, 5, 5, 10}, {5, 10, 10, 5}, {0, 1, 10, 10},
        {1, 0, 10, 10}, {1, 1, 81, 25}, {1, 1, 80, 26}, {1, 1, 1, 1},
    };
    for (const Rectangle& r : bad) {
        SCOPED_TRACE(testing::Message() << int(r.Left) << "," << int(r.Top) << "-" << int(r.Right)
                                        << "," << int(r.Bottom));
        EXPECT_STREQ(OpenWindow(r.Left, r.Top, r.Right, r.Bottom, 2), " Foutieve schermdimensies ");
        EXPECT_EQ(Windows.WindowCount, 0) << "nothing saved";
    }
}

TEST_F(WindowStackTest, TheEleventhWindowIsRefused) {
    for (int i = 0; i < MAX_WINDOWS; ++i)
        EXPECT_EQ(OpenWindow(1, 1, 10, 5, FRAME_SINGLE), nullptr);
    EXPECT_EQ(Windows.WindowCount, MAX_WINDOWS);
    platform::SetTextWindow(30, 10, 40, 12);
    EXPECT_STREQ(OpenWindow(1, 1, 10, 5, FRAME_SINGLE), " Teveel schermen ");
    EXPECT_EQ(Windows.WindowCount, MAX_WINDOWS);
    EXPECT_EQ(platform::WindowLeft(), 29) << "nothing drawn, the text window as it was";
}

TEST_F(WindowStackTest, ASaveAreaLargerThanTheLargestFreeBlockIsRefused) {
    // 10 x 5 cells: 110 bytes. Exactly that much left is enough.
    platform::SetHeapLimit(110);
    SaveScreenArea(1, 1, 10, 5);
    EXPECT_EQ(Windows.WindowCount, 1);
    platform::SetHeapLimit(110 + 109);
    EXPECT_STREQ(SaveScreenArea(1, 1, 10, 5), " Memory overflow ");
    EXPECT_EQ(Windows.WindowCount, 1);
}

TEST_F(WindowStackTest, ChecksRunInOrderRectangleStackHeap) {
    for (int i = 0; i < MAX_WINDOWS; ++i)
        SaveScreenArea(1, 1, 2, 2);
    platform::SetHeapLimit(0);
    EXPECT_STREQ(SaveScreenArea(1, 1, 81, 2), BAD_RECTANGLE);
    EXPECT_STREQ(SaveScreenArea(1, 1, 2, 2), TOO_MANY_WINDOWS);
}

struct FrameCase {
    uint8_t Style;
    uint8_t TopLeft, TopRight, BottomLeft, BottomRight, Side, TopBottom;
};

TEST_F(WindowStackTest, DrawsTheFrameOfEachStyleInTheCurrentColours) {
    const std::vector<FrameCase> cases = {
        {FRAME_SINGLE, 0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4},
        {FRAME_DOUBLE, 0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD},
        {FRAME_NONE, ' ', ' ', ' ', ' ', ' ', ' '},
        {3, ' ', ' ', ' ', ' ', ' ', ' '},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << int(c.Style));
        Fresh();
        FillScreenWithPattern();
        platform::SetTextColor(14);
        platform::SetTextBackground(1);
        OpenWindow(5, 4, 20, 9, c.Style);
        EXPECT_EQ(CharAt(5, 4), c.TopLeft);
        EXPECT_EQ(CharAt(20, 4), c.TopRight);
        EXPECT_EQ(CharAt(5, 9), c.BottomLeft);
        EXPECT_EQ(CharAt(20, 9), c.BottomRight);
        for (int row = 5; row <= 8; ++row) {
            EXPECT_EQ(CharAt(5, row), c.Side);
            EXPECT_EQ(CharAt(20, row), c.Side);
            EXPECT_EQ(TextAt(6, row, 14), std::string(14, ' ')) << "inside row " << row;
        }
        for (int column = 6; column <= 19; ++column) {
            EXPECT_EQ(CharAt(column, 4), c.TopBottom);
            EXPECT_EQ(CharAt(column, 9), c.TopBottom);
        }
        for (int row = 4; row <= 9; ++row) {
            for (int column = 5; column <= 20; ++column)
                ASSERT_EQ(AttrAt(column, row), 0x1E);
        }
        // Around the rectangle nothing changed.
        EXPECT_EQ(CharAt(4, 4), static_cast<uint8_t>('!' + (4 * 7 + 4) % 90));
        EXPECT_EQ(CharAt(21, 9), static_cast<uint8_t>('!' + (9 * 7 + 21) % 90));
        // The text window is the whole rectangle, frame included; the cursor inside the frame.
        EXPECT_EQ(platform::WindowLeft(), 4);
        EXPECT_EQ(platform::WindowTop(), 3);
        EXPECT_EQ(platform::WindowRight(), 19);
        EXPECT_EQ(platform::WindowBottom(), 8);
        EXPECT_EQ(platform::CursorColumn(), 2);
        EXPECT_EQ(platform::CursorRow(), 2);
    }
}

TEST_F(WindowStackTest, AFramedWholeScreenDoesNotScrollAtItsLastCorner) {
    OpenWindow(1, 1, 80, 25, FRAME_DOUBLE);
    EXPECT_EQ(CharAt(1, 1), 0xC9);
    EXPECT_EQ(CharAt(80, 1), 0xBB);
    EXPECT_EQ(CharAt(1, 25), 0xC8);
    EXPECT_EQ(CharAt(80, 25), 0xBC);
    EXPECT_EQ(CharAt(40, 25), 0xCD);
}

TEST_F(WindowStackTest, VideoSegmentFollowsTheEquipmentWord) {
    struct Case {
        uint16_t Equipment;
        uint16_t Segment;
    };
    const std::vector<Case> cases = {
        {0x0020, 0xB800}, {0x0010, 0xB800}, {0x0030, 0xB000}, {0x0000, 0xB800}, {0xFFFF, 0xB000},
    };
    for (const Case& c : cases) {
        platform::PokeWord(platform::BIOS_DATA_SEGMENT, platform::BDA_EQUIPMENT, c.Equipment);
        EXPECT_EQ(VideoSegment(), c.Segment) << std::hex << c.Equipment;
    }
}

TEST_F(WindowStackTest, SavesFromTheMonochromeScreenWhenTheMachineStartedMonochrome) {
    platform::PokeWord(platform::BIOS_DATA_SEGMENT, platform::BDA_EQUIPMENT, 0x0030);
    platform::PokeByte(platform::MONO_TEXT_SEGMENT, 0, 'M');
    platform::PokeByte(platform::MONO_TEXT_SEGMENT, 1, 0x70);
    platform::PokeByte(platform::COLOUR_TEXT_SEGMENT, 0, 'C');
    SaveScreenArea(1, 1, 2, 2);
    EXPECT_EQ(SavedAreaCells(Windows.WindowStack[0])[0], 'M');
    EXPECT_EQ(SavedAreaCells(Windows.WindowStack[0])[1], 0x70);
}

TEST_F(WindowStackTest, ResetFreesTheSavedAreas) {
    uint32_t freeBefore = platform::LargestFreeBlock();
    OpenWindow(1, 1, 40, 20, FRAME_SINGLE);
    OpenWindow(2, 2, 30, 10, FRAME_DOUBLE);
    EXPECT_LT(platform::LargestFreeBlock(), freeBefore);
    ResetWindowStack();
    EXPECT_EQ(Windows.WindowCount, 0);
    EXPECT_EQ(platform::LargestFreeBlock(), freeBefore);
}

}  // namespace
