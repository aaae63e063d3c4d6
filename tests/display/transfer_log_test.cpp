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
    ShowFileSize(11000);
    LogDataStart(0);
    platform::DelayMs(2000);
    ShowCurrentByte(11000);
    NoteFileEnd(FileEnd::Complete);
    ShowStatus("Transfer rate 5500 chars/s       ");

    ShowFileName("OLD.TXT");
    ShowStatus("File is already complete          ");
    NoteFileEnd(FileEnd::AlreadyThere);

    ShowFileName("r\xC3\xA9sum\xC3\xA9-a-long-file-name.txt");
    ShowFileSize(35000);
    LogDataStart(30000);  // resumed at 30000
    platform::DelayMs(1000);
    ShowCurrentByte(35000);
    NoteFileEnd(FileEnd::Complete);

    ShowFileName("LAST.BIN");
    ShowFileSize(4096);
    LogDataStart(0);
    ShowCurrentByte(1024);
    ShowStatus("Disk write error                              ");
    NoteFileEnd(FileEnd::Failed, "cannot write it: disk full");

    ShowFileName("SHORT.BIN");
    NoteFileEnd(FileEnd::Skipped, "a shorter file of that name is here");

    ShowStatus("Unable to create BAD.TXT");
    NoteFileEnd(FileEnd::Failed, "name refused");  // refused before any name was shown

    EXPECT_EQ(TransferSummary(false),
              "FIRST.BIN 11000 bytes, 2.0 s, 5500 chars/s; "
              "OLD.TXT already there, nothing received; "
              "r\x82sum\x82-a-long-file-name.txt 5000 bytes, 1.0 s, 5000 chars/s, resumed at "
              "byte 30000 (35000 in all); "
              "LAST.BIN failed: cannot write it: disk full; 1024 of 4096 bytes kept, a resuming "
              "sender (sz -r) can finish it; "
              "SHORT.BIN skipped: a shorter file of that name is here; "
              "(no file) failed: name refused");
}

// The rate is the bytes moved over the seconds as shown (in tenths), so that the three
// numbers agree for a reader; the window shows the same figure.
TEST_F(TransferLogTest, TheRateIsTheBytesShownOverTheSecondsShown) {
    struct Row {
        int32_t Start, End;
        int64_t Ms;
        const char* Text;
        int32_t Rate;
    };
    const Row rows[] = {
        {0, 18, 60, "X 18 bytes, 0.1 s, 180 chars/s", 180},  // under a tenth counts one
        {0, 18, 0, "X 18 bytes, 0.1 s, 180 chars/s", 180},
        {0, 100000, 17960, "X 100000 bytes, 18.0 s, 5555 chars/s", 5555},
        {0, 3000000, 32450, "X 3000000 bytes, 32.5 s, 92307 chars/s", 92307},  // past 16 bits
        {66560, 150000, 15000,
         "X 83440 bytes, 15.0 s, 5562 chars/s, resumed at byte 66560 "
         "(150000 in all)",
         5562},
        {0, 0, 100, "X 0 bytes, 0.1 s, 0 chars/s", 0},  // an empty file
    };
    for (const Row& r : rows) {
        ResetTransferLog();
        ShowFileName("X");
        ShowFileSize(r.End);
        LogDataStart(r.Start);
        platform::DelayMs(static_cast<uint32_t>(r.Ms));
        ShowCurrentByte(r.End);
        NoteFileEnd(FileEnd::Complete);
        EXPECT_EQ(TransferSummary(true), r.Text);
        EXPECT_EQ(LoggedRate(), r.Rate) << r.Text;
    }
}

// A receiver that asks for the data at its end has the file: nothing moved, and no rate.
TEST_F(TransferLogTest, AFileTheReceiverHadIsAlreadyThereOnEitherSide) {
    ShowFileName("tap20k.bin");
    ShowFileSize(20000);
    LogDataStart(20000);
    platform::DelayMs(700);
    NoteFileEnd(FileEnd::Complete);
    EXPECT_EQ(TransferSummary(true), "tap20k.bin already there, nothing sent");
    EXPECT_EQ(TransferSummary(false), "tap20k.bin already there, nothing received");
}

// The first subpacket stored counts: the data began where the session said, not at the
// first position shown.
TEST_F(TransferLogTest, TheFirstBlockCountsWhenTheDataStartIsNoted) {
    ShowFileName("MY REPORT.TXT");
    ShowFileSize(18);
    LogDataStart(0);
    platform::DelayMs(100);
    ShowCurrentByte(18);
    NoteFileEnd(FileEnd::Complete);
    EXPECT_EQ(TransferSummary(false), "MY REPORT.TXT 18 bytes, 0.1 s, 180 chars/s");
}

TEST_F(TransferLogTest, AFailedSendSaysHowFarItWentAndASessionFailureComesLast) {
    ShowFileName("BIG.BIN");
    ShowFileSize(200000);
    LogDataStart(0);
    ShowCurrentByte(58368);
    NoteFileEnd(FileEnd::Failed, "cancelled by other side");
    NoteSessionFailure("no answer for 10 s");
    NoteSessionFailure("carrier lost");  // the first cause is kept
    EXPECT_EQ(TransferSummary(true),
              "BIG.BIN failed: cancelled by other side; stopped at byte 58368 of 200000; then no "
              "answer for 10 s");
}

TEST_F(TransferLogTest, AnEndFromOutsideFailsTheFileUnderWayOrTheSession) {
    ShowFileName("A.BIN");
    ShowFileSize(100);
    LogDataStart(0);
    ShowCurrentByte(40);
    NoteRunEnded("interrupted by Ctrl-C");
    EXPECT_EQ(TransferSummary(false),
              "A.BIN failed: interrupted by Ctrl-C; 40 of 100 bytes kept, a resuming sender (sz "
              "-r) can finish it");
    ResetTransferLog();
    NoteRunEnded("interrupted by Ctrl-C");
    EXPECT_EQ(TransferSummary(false), "");
    EXPECT_EQ(Transfers.SessionReason, "interrupted by Ctrl-C");
}

TEST_F(TransferLogTest, NothingRecordedGivesNoSummaryButKeepsTheLastStatus) {
    ShowStatus("Unable to open port                  ");
    EXPECT_EQ(TransferSummary(false), "");
    EXPECT_EQ(Transfers.LastStatus, "Unable to open port");
    NoteFileEnd(FileEnd::Complete);  // no file shown: nothing to say
    EXPECT_EQ(TransferSummary(false), "");
}

TEST_F(TransferLogTest, AFileLeftRunningWhenTheNextIsShownCountsAsFailed) {
    ShowFileName("A.BIN");
    ShowStatus("Lost carrier");
    ShowFileName("B.BIN");
    EXPECT_EQ(TransferSummary(false).substr(0, 14), "A.BIN failed: ");
    EXPECT_NE(TransferSummary(false).find("B.BIN not finished"), std::string::npos);
}

}  // namespace
