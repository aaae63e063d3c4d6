// The summary that stays after the window closes: per file its name, bytes, seconds and
// rate, or why it failed or was skipped, as the results log heard it from a session's
// events (through the program's own listeners, which draw the window too).
#include "shell/transfer_log.h"

#include "platform/machine/clock.h"
#include "shell/session_view.h"
#include "tests/display/display_fixture.h"

namespace {

class TransferLogTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        platform::UseVirtualClock();
        ResetTransferLog();
        OpenStatusWindow("t");
    }

    // A session's side of one file: the events it sends and the figures it keeps.
    TransferEvents Events = WindowAndLogHooks().Events;
    FileFigures Figures;

    void Named(const std::string& name, int32_t size = -1) {
        Figures = FileFigures{};
        Figures.StartMs = platform::Now();
        Events.FileNamed(name);
        if (size < 0) return;
        Figures.Size = size;
        Events.FileSized(size, 9600);
    }
    void DataAt(int32_t position) {
        Figures.StartPosition = Figures.Position = position;
        Figures.StartMs = platform::Now();
        Events.DataStarted(position);
    }
    void At(int32_t position) {
        Figures.Position = position;
        Events.Position(position);
    }
    void Ends(FileEnd end, const std::string& reason = "") {
        Figures.EndMs = platform::Now();
        Events.FileEnded({end, reason, Figures, ""});
    }
    void Says(const std::string& text) { Events.Status(text, true); }
};

TEST_F(TransferLogTest, EachFileWithItsBytesSecondsAndRateOrItsReason) {
    Says("Receiving...");
    Named("FIRST.BIN", 11000);
    DataAt(0);
    platform::DelayMs(2000);
    At(11000);
    Ends(FileEnd::Complete);
    Says("Transfer rate 5500 chars/s");

    Named("OLD.TXT");
    Says("File is already complete");
    Ends(FileEnd::AlreadyThere);

    Named("r\xC3\xA9sum\xC3\xA9-a-long-file-name.txt", 35000);
    DataAt(30000);  // resumed at 30000
    platform::DelayMs(1000);
    At(35000);
    Ends(FileEnd::Complete);

    Named("LAST.BIN", 4096);
    DataAt(0);
    At(1024);
    Says("Disk write error");
    Ends(FileEnd::Failed, "cannot write it: disk full");

    Named("SHORT.BIN");
    Ends(FileEnd::Skipped, "a shorter file of that name is here");

    Says("Unable to create BAD.TXT");
    Events.FileEnded({FileEnd::Failed, "name refused", FileFigures{}, ""});  // no name shown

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
// numbers agree for a reader; the session shows the same figure in its window.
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
        Named("X", r.End);
        DataAt(r.Start);
        platform::DelayMs(static_cast<uint32_t>(r.Ms));
        At(r.End);
        Ends(FileEnd::Complete);
        EXPECT_EQ(TransferSummary(true), r.Text);
        EXPECT_EQ(RateOf(Figures), r.Rate) << r.Text;
    }
}

// A receiver that asks for the data at its end has the file: nothing moved, and no rate.
TEST_F(TransferLogTest, AFileTheReceiverHadIsAlreadyThereOnEitherSide) {
    Named("tap20k.bin", 20000);
    DataAt(20000);
    platform::DelayMs(700);
    Ends(FileEnd::Complete);
    EXPECT_EQ(TransferSummary(true), "tap20k.bin already there, nothing sent");
    EXPECT_EQ(TransferSummary(false), "tap20k.bin already there, nothing received");
}

// The first subpacket stored counts: the data began where the session said, not at the
// first position shown.
TEST_F(TransferLogTest, TheFirstBlockCountsWhenTheDataStartIsNoted) {
    Named("MY REPORT.TXT", 18);
    DataAt(0);
    platform::DelayMs(100);
    At(18);
    Ends(FileEnd::Complete);
    EXPECT_EQ(TransferSummary(false), "MY REPORT.TXT 18 bytes, 0.1 s, 180 chars/s");
}

// A noisy line's cost stays after the window: the errors a file took and how often its
// position went back, when there were any.
TEST_F(TransferLogTest, ErrorsAndRepositionsAreSaidWhenThereWereAny) {
    Named("K32.BIN", 32768);
    DataAt(0);
    platform::DelayMs(10400);
    At(32768);
    Figures.Errors = 29;
    Figures.Repositions = 12;
    Ends(FileEnd::Complete);
    Named("ONE.BIN", 100);
    DataAt(0);
    At(40);
    Figures.Errors = 1;
    Figures.Repositions = 1;
    Ends(FileEnd::Failed, "carrier lost");
    EXPECT_EQ(TransferSummary(true),
              "K32.BIN 32768 bytes, 10.4 s, 3150 chars/s, 29 errors, the position went back 12 "
              "times; ONE.BIN failed: carrier lost, 1 error, the position went back 1 time; "
              "stopped at byte 40 of 100");
}

// A session of many files keeps its line bounded: past the first thirty, the rest are
// counted by how they ended.
TEST_F(TransferLogTest, PastThirtyFilesTheRestAreCountedByOutcome) {
    for (int i = 0; i < 1556; ++i) {
        Named("F" + std::to_string(i) + ".BIN");
        Ends(i % 2 == 0 ? FileEnd::Skipped : FileEnd::Failed, "name refused");
    }
    Named("LAST.BIN", 10);
    DataAt(0);
    At(10);
    Ends(FileEnd::Complete);
    const std::string line = TransferSummary(false);
    EXPECT_LT(line.size(), 2000u);
    EXPECT_EQ(line.find("F30.BIN"), std::string::npos);
    EXPECT_NE(line.find("F29.BIN failed: name refused"), std::string::npos);
    EXPECT_TRUE(line.ends_with("; and 1527 more: 1 complete, 763 skipped, 763 failed")) << line;
}

TEST_F(TransferLogTest, AFailedSendSaysHowFarItWentAndASessionFailureComesLast) {
    Named("BIG.BIN", 200000);
    DataAt(0);
    At(58368);
    Ends(FileEnd::Failed, "cancelled by other side");
    Events.SessionFailed("no answer for 10 s");
    Events.SessionFailed("carrier lost");  // the first cause is kept
    EXPECT_EQ(TransferSummary(true),
              "BIG.BIN failed: cancelled by other side; stopped at byte 58368 of 200000; then no "
              "answer for 10 s");
}

// Ctrl-C ends the program inside a session: the log has only what the events said so far.
TEST_F(TransferLogTest, AnEndFromOutsideFailsTheFileUnderWayOrTheSession) {
    Named("A.BIN", 100);
    DataAt(0);
    At(40);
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
    Says("Unable to open port");
    EXPECT_EQ(TransferSummary(false), "");
    EXPECT_EQ(Transfers.LastStatus, "Unable to open port");
    Ends(FileEnd::Complete);  // no file shown: nothing to say
    EXPECT_EQ(TransferSummary(false), "");
}

TEST_F(TransferLogTest, AFileLeftRunningWhenTheNextIsShownCountsAsFailed) {
    Named("A.BIN");
    Events.Status("Lost carrier", false);
    Named("B.BIN");
    EXPECT_EQ(TransferSummary(false).substr(0, 14), "A.BIN failed: ");
    EXPECT_NE(TransferSummary(false).find("B.BIN not finished"), std::string::npos);
}

}  // namespace
