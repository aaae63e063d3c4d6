// The summary that stays after the window closes: per file its name, bytes, seconds and
// rate, or why it failed or was skipped, as the window's own operations and the sessions'
// file ends recorded them.
#include "display/transfer_log.h"

#include "platform/machine/clock.h"
#include "tests/display/display_fixture.h"

namespace {

class TransferLogTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        platform::UseVirtualClock();
        OpenStatusWindow("t");
    }
};

TEST_F(TransferLogTest, EachFileWithItsBytesSecondsAndRateOrItsReason) {
    ShowStatus("Receiving...                      ");
    ShowFileName("FIRST.BIN");
    ShowCurrentByte(0);
    platform::DelayMs(2000);
    ShowCurrentByte(11000);
    NoteFileEnd(FileEnd::Complete);
    ShowStatus("Transfer rate 5500 chars/s       ");

    ShowFileName("OLD.TXT");
    ShowStatus("File is already complete          ");
    NoteFileEnd(FileEnd::Skipped);

    ShowFileName("r\xC3\xA9sum\xC3\xA9-a-long-file-name.txt");
    ShowCurrentByte(30000);  // resumed at 30000
    platform::DelayMs(1000);
    ShowCurrentByte(35000);
    NoteFileEnd(FileEnd::Complete);

    ShowFileName("LAST.BIN");
    ShowCurrentByte(1024);
    ShowStatus("Disk write error                              ");
    NoteFileEnd(FileEnd::Failed);

    ShowStatus("Unable to create BAD.TXT");
    NoteFileEnd(FileEnd::Failed);  // refused before any name was shown

    EXPECT_EQ(TransferSummary(),
              "FIRST.BIN 11000 bytes, 2.0 s, 5500 chars/s; "
              "OLD.TXT skipped: File is already complete; "
              "r\x82sum\x82-a-long-file-name.txt 35000 bytes, 1.0 s, 5000 chars/s; "
              "LAST.BIN failed: Disk write error; "
              "(no file) failed: Unable to create BAD.TXT");
}

TEST_F(TransferLogTest, NothingRecordedGivesNoSummaryButKeepsTheLastStatus) {
    ShowStatus("Unable to open port                  ");
    EXPECT_EQ(TransferSummary(), "");
    EXPECT_EQ(Transfers.LastStatus, "Unable to open port");
    NoteFileEnd(FileEnd::Complete);  // no file shown: nothing to say
    EXPECT_EQ(TransferSummary(), "");
}

TEST_F(TransferLogTest, AFileLeftRunningWhenTheNextIsShownCountsAsFailed) {
    ShowFileName("A.BIN");
    ShowStatus("Lost carrier");
    ShowFileName("B.BIN");
    EXPECT_EQ(TransferSummary().substr(0, 14), "A.BIN failed: ");
    EXPECT_NE(TransferSummary().find("B.BIN not finished"), std::string::npos);
}

}  // namespace
