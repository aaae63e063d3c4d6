// The receiver session against a scripted sender.
#include "zmodem/receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "display/status_window.h"
#include "display/window_stack.h"
#include "files/file_access.h"
#include "platform/machine/clock.h"
#include "platform/machine/wiring.h"
#include "serial/link.h"
#include "shell/transfer_log.h"
#include "tests/sessions/session_test.h"
#include "zmodem/protocol.h"

namespace {

constexpr uint8_t T_ZRQINIT = 0, T_ZRINIT = 1, T_ZSINIT = 2, T_ZFIN = 8, T_ZDATA = 10, T_ZEOF = 11,
                  T_ZCOMPL = 15, T_ZFREECNT = 17, T_ZCOMMAND = 18;
constexpr uint8_t G = 0x69, Q = 0x6A, W = 0x6B, E = 0x68;
const char* const DATE_1990 = "04547516600";
const std::string ANNOUNCE = "hex ZRINIT 0 0 0 27";

class ReceiverTest : public SessionTest {
protected:
    const Bytes Announcement = HexHeader(T_ZRINIT, 0, 0, 0, RECEIVER_FLAGS);

    void SenderOffers(const std::string& name, size_t size, uint8_t option = 0,
                      const std::string& date = DATE_1990, bool crc32 = false) {
        Peer.WaitFor(Announcement)
            .Send(FileOffer(FileInfo(name, static_cast<int32_t>(size), date), option, crc32));
    }
    // Answers the receiver's ZRPOS at `from` with the rest of `content` and its ZEOF.
    void SenderSendsFrom(const Bytes& content, int32_t from = 0, bool crc32 = false) {
        Bytes rest(content.begin() + from, content.end());
        Peer.WaitFor(HexHeaderPos(9, from))
            .Send(DataFrame(rest, from, 1024, E, crc32))
            .Send(BinHeaderPos(T_ZEOF, static_cast<int32_t>(content.size()), crc32));
    }
    void SenderFinishes() {
        Peer.WaitFor(Announcement)
            .Send(BinHeaderPos(T_ZFIN, 0, false))
            .WaitFor(HexHeader(T_ZFIN))
            .Send("OO");
    }
    bool Run(const std::string& path) { return ReceiveSession(path, 1, 2400); }

    // For tests of the file routines: the information block as the handshake leaves it.
    void Offered(const Bytes& info, uint8_t option = 0, int32_t baud = 2400) {
        OpenLine(baud);
        Rx->ReceivePath = TempDir + "\\";
        std::memset(Rx->RxDataBuffer, 0, sizeof Rx->RxDataBuffer);
        std::copy(info.begin(), info.end(), Rx->RxDataBuffer);
        Rx->Codec.RxCount = static_cast<int16_t>(info.size());
        Rx->File.FileOption = option;
    }
    int Count(const std::string& line) const {
        std::vector<std::string> frames = FramesOnly();
        return static_cast<int>(std::count(frames.begin(), frames.end(), line));
    }
    size_t EntriesInTempDir() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(TempDir))
            n++;
        return n;
    }
};

Bytes Binary(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i * 37 + i / 256);
    return out;
}

class ReceiverCrcTest : public ReceiverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReceiverCrcTest, ReceivesAWholeFileDatedFromItsInformation) {
    bool crc32 = GetParam();
    Bytes content = Binary(1500);
    SenderOffers("c:\\docs\\readme.txt", content.size(), 0, DATE_1990, crc32);
    SenderSendsFrom(content, 0, crc32);
    SenderFinishes();

    EXPECT_TRUE(Run(TempDir));

    EXPECT_EQ(ReadFileBytes(Path("README.TXT")), content);
    EXPECT_EQ(ModificationTime(Path("README.TXT")), LocalTime(1990, 1, 1));
    std::vector<std::string> expected = {ANNOUNCE, "hex ZRPOS @0", ANNOUNCE, "hex ZFIN @0"};
    EXPECT_EQ(FramesOnly(), expected);
    EXPECT_EQ(CancelRuns(), 0);
}

INSTANTIATE_TEST_SUITE_P(Checks, ReceiverCrcTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Crc32" : "Crc16"; });

TEST_F(ReceiverTest, ReceivesSeveralFilesInOneSession) {
    Bytes first = Letters(100), second = Binary(2100);
    SenderOffers("first.txt", first.size());
    SenderSendsFrom(first);
    SenderOffers("second.bin", second.size());
    SenderSendsFrom(second);
    SenderFinishes();

    EXPECT_TRUE(Run(TempDir + "\\"));

    EXPECT_EQ(ReceiveDirectory(TempDir + "\\"), TempDir + "\\");
    EXPECT_EQ(ReceiveDirectory(TempDir), TempDir + "\\");
    EXPECT_EQ(ReadFileBytes(Path("FIRST.TXT")), first);
    EXPECT_EQ(ReadFileBytes(Path("SECOND.BIN")), second);
    EXPECT_EQ(Count(ANNOUNCE), 3);
    EXPECT_EQ(Count("hex ZRPOS @0"), 2);
}

TEST_F(ReceiverTest, ResumesAShorterFileWhereItStopped) {
    Bytes content = Letters(800);
    WriteTempFile("PART.TXT", Bytes(content.begin(), content.begin() + 300));
    SenderOffers("part.txt", content.size(), OPTION_RESUME);
    SenderSendsFrom(content, 300);
    SenderFinishes();

    EXPECT_TRUE(Run(TempDir));

    EXPECT_EQ(ReadFileBytes(Path("PART.TXT")), content);
    EXPECT_EQ(Count("hex ZRPOS @300"), 1);
}

TEST_F(ReceiverTest, SkippedFileIsToldOnceWithZskipThenZrinit) {
    Bytes existing = Letters(800);
    WriteTempFile("KEEP.TXT", existing);
    SenderOffers("keep.txt", 800, 0);
    Peer.WaitFor(HexHeader(5, 0, 0, 0, RECEIVER_FLAGS)).Send(HexHeader(T_ZRQINIT));
    SenderFinishes();

    EXPECT_TRUE(Run(TempDir));

    std::vector<std::string> expected = {ANNOUNCE, "hex ZSKIP 0 0 0 27", ANNOUNCE, "hex ZFIN @0"};
    EXPECT_EQ(FramesOnly(), expected);
    EXPECT_EQ(ReadFileBytes(Path("KEEP.TXT")), existing);
}

// ---- the handshake ----

struct HandshakeCase {
    const char* Name;
    std::vector<Bytes> Answers;  // one after each announcement
    int16_t Result;
    int Announcements;
    std::string Status;
};

class ReceiverHandshakeTest : public ReceiverTest,
                              public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(ReceiverHandshakeTest, EndsWithTheSendersIntent) {
    const HandshakeCase& c = GetParam();
    OpenLine();
    ShowStatus(std::string(40, ' '));
    for (const Bytes& answer : c.Answers)
        Peer.WaitFor(Announcement).Send(answer);

    EXPECT_EQ(ReceiverHandshake(*Rx), c.Result);

    EXPECT_EQ(Count(ANNOUNCE), c.Announcements);
    EXPECT_EQ(StatusLine(), c.Status);
}

Bytes Offer() {
    return FileOffer(FileInfo("a.txt", 5, DATE_1990), OPTION_RESUME, false);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReceiverHandshakeTest,
    ::testing::Values(
        HandshakeCase{"FileOffered", {Offer()}, 4, 1, ""},
        HandshakeCase{"SenderFinished", {BinHeaderPos(T_ZFIN, 0, false)}, 15, 1, ""},
        HandshakeCase{"SenderCompleted", {HexHeader(T_ZCOMPL)}, 15, 1, ""},
        HandshakeCase{"RemoteCancelled", {Bytes(8, 0x18)}, 16, 1, ""},
        HandshakeCase{"EachZrqinitCostsAnAttempt",
                      {HexHeader(T_ZRQINIT), HexHeader(T_ZRQINIT), HexHeader(T_ZRQINIT), Offer()},
                      4,
                      4,
                      ""},
        HandshakeCase{"SilenceRunsOutAfterElevenAnnouncements", {}, -1, 11, "Timeout"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ReceiverTest, HandshakeKeepsTheFileOption) {
    OpenLine();
    Peer.WaitFor(Announcement).Send(Offer());

    ASSERT_EQ(ReceiverHandshake(*Rx), 4);

    EXPECT_EQ(Rx->File.FileOption, OPTION_RESUME);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Rx->RxDataBuffer)), "a.txt");
}

TEST_F(ReceiverTest, HandshakeWithoutCarrierSendsNothing) {
    OpenLine();
    Wire.Carrier = false;

    EXPECT_EQ(ReceiverHandshake(*Rx), -1);

    EXPECT_EQ(StatusLine(), "Lost carrier");
    EXPECT_TRUE(Peer.Received().empty());
}

TEST_F(ReceiverTest, ZsinitSetsTheAttentionStringAndIsAcknowledged) {
    OpenLine();
    uint8_t none[4] = {0, 0, 0, 0};
    Peer.WaitFor(Announcement)
        .Send(Cat({BinHeader(T_ZSINIT, none, false), Subpacket(ToBytes("AT\r"), W, false)}))
        .Send(BinHeaderPos(T_ZFIN, 0, false));

    EXPECT_EQ(ReceiverHandshake(*Rx), 15);
    Settle();

    EXPECT_STREQ(reinterpret_cast<char*>(Rx->Attention), "AT\r");
    EXPECT_EQ(FramesOnly(), (std::vector<std::string>{ANNOUNCE, "hex ZACK 0 0 0 27"}));
}

TEST_F(ReceiverTest, DamagedZsinitIsNakedAndLeavesNoAttentionString) {
    OpenLine();
    uint8_t none[4] = {0, 0, 0, 0};
    Bytes sub = Subpacket(ToBytes("AT\r"), W, false);
    sub[0] ^= 0x01;  // 'A' arrives as '@': the CRC no longer fits
    Peer.WaitFor(Announcement)
        .Send(Cat({BinHeader(T_ZSINIT, none, false), sub}))
        .Send(BinHeaderPos(T_ZFIN, 0, false));

    EXPECT_EQ(ReceiverHandshake(*Rx), 15);
    Settle();

    EXPECT_EQ(Rx->Attention[0], 0);
    EXPECT_EQ(FramesOnly(), (std::vector<std::string>{ANNOUNCE, "hex ZNAK 0 0 0 27"}));
}

TEST_F(ReceiverTest, ZfreecntIsAnsweredWithTheFreeSpace) {
    OpenLine();
    uint8_t none[4] = {0, 0, 0, 0};
    Peer.WaitFor(Announcement)
        .Send(BinHeader(T_ZFREECNT, none, false))
        .Send(BinHeaderPos(T_ZFIN, 0, false));

    EXPECT_EQ(ReceiverHandshake(*Rx), 15);
    Settle();

    std::vector<DecodedFrame> frames = DecodeFrames(Peer.Received());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].Type, 3);
    // Other programs write to the disk meanwhile: the figure only has to be close.
    EXPECT_NEAR(frames[1].Position, FreeDiskSpace(), 64.0 * 1024 * 1024);
    EXPECT_GT(frames[1].Position, 0);
}

struct CommandCase {
    const char* Name;
    bool SenderFinishes;
    int Completions;
};

class ReceiverCommandTest : public ReceiverTest,
                            public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ReceiverCommandTest, CommandIsNeverExecutedOnlyReportedComplete) {
    const CommandCase& c = GetParam();
    OpenLine();
    std::string marker = Path("EXECUTED");
    uint8_t none[4] = {0, 0, 0, 0};
    Bytes command = ToBytes("touch " + marker);
    command.push_back(0);
    Peer.WaitFor(Announcement)
        .Send(Cat({BinHeader(T_ZCOMMAND, none, false), Subpacket(command, W, false)}));
    if (c.SenderFinishes) {
        Peer.WaitFor(HexHeader(T_ZCOMPL)).Send(BinHeaderPos(T_ZFIN, 0, false));
        Peer.WaitFor(HexHeader(T_ZFIN)).Send("OO");
    }

    EXPECT_EQ(ReceiverHandshake(*Rx), 15);

    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(Count("hex ZCOMPL 0 0 0 0"), c.Completions);
    EXPECT_EQ(Count("hex ZFIN @0"), 1);
}

INSTANTIATE_TEST_SUITE_P(Endings, ReceiverCommandTest,
                         ::testing::Values(CommandCase{"SenderFinishes", true, 1},
                                           CommandCase{"SilentSender", false, 11}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- the file information and the decision ----

struct DecisionCase {
    const char* Name;
    int ExistingLength;  // -1: no such file
    uint8_t Option;
    int32_t Announced;
    int16_t Result;
    int32_t ResumeOffset;
    std::string Status;
};

class ReceiverDecisionTest : public ReceiverTest,
                             public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(ReceiverDecisionTest, CreatesResumesOrSkips) {
    const DecisionCase& c = GetParam();
    Bytes existing = Letters(c.ExistingLength < 0 ? 0 : static_cast<size_t>(c.ExistingLength));
    if (c.ExistingLength >= 0) WriteTempFile("DOC.TXT", existing);
    Offered(FileInfo("doc.txt", c.Announced, DATE_1990), c.Option);
    ShowStatus(std::string(50, ' '));
    Rx->File.ResumeOffset = -1;

    EXPECT_EQ(ProcessFileInfo(*Rx), c.Result);

    EXPECT_EQ(StatusLine(), c.Status);
    if (c.Result == 0) {
        EXPECT_EQ(Rx->File.ResumeOffset, c.ResumeOffset);
        // The file is open where the data goes.
        EXPECT_TRUE(WriteBlock(Rx->File.RxFile, ToBytes("#").data(), 1));
        CloseFile(Rx->File.RxFile);
        existing.push_back('#');
    }
    EXPECT_EQ(ReadFileBytes(Path("DOC.TXT")), existing);
}

INSTANTIATE_TEST_SUITE_P(Table, ReceiverDecisionTest,
                         ::testing::Values(DecisionCase{"NewFile", -1, 0, 800, 0, 0, ""},
                                           DecisionCase{"NewFileAskedToResume", -1, OPTION_RESUME,
                                                        800, 0, 0, ""},
                                           DecisionCase{"ShorterFileResumed", 300, OPTION_RESUME,
                                                        800, 0, 300, "Resume Transfer ."},
                                           DecisionCase{"ShorterFileWithoutResume", 300, 0, 800, 5,
                                                        0, "Shorter file exists, no resume"},
                                           DecisionCase{"LongerFileWithoutResume", 900, 0, 800, 5,
                                                        0, "File is already complete"},
                                           DecisionCase{"SameLengthSkipped", 800, OPTION_RESUME,
                                                        800, 5, 0, "File is already complete"},
                                           DecisionCase{"LongerFileSkipped", 900, OPTION_RESUME,
                                                        800, 5, 0, "File is already complete"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Offered names of every length up to what a name here can hold are kept whole, and the
// length and date after them are read as sent; a longer one is refused for its name (the
// run fails), and nothing of it is taken for the other fields.
TEST_F(ReceiverTest, LongNamesAreKeptWholeOrRefusedWithoutShiftingTheOtherFields) {
    struct Row {
        std::string Sent;
        bool Kept;
    };
    const std::string dir = "/very/long/" + std::string(250, 'd') + "/";
    const Row rows[] = {
        {std::string(255, 'a'), true},
        {std::string(256, 'b'), false},
        {std::string(257, 'c'), false},
        {std::string(300, 'e'), false},
        {dir + "AB1", true},  // a long path: only the name is kept
        {dir + std::string(256, 'f'), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Sent.size());
        Offered(FileInfo(r.Sent, 10, DATE_1990));
        ShowStatus(std::string(50, ' '));
        Rx->FileMissed = false;
        int16_t result = ProcessFileInfo(*Rx);
        CloseFile(Rx->File.RxFile);
        if (r.Kept) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Rx->File.FileSize, 10);
            EXPECT_EQ(Rx->File.FileTime, 0x14210000u);
            EXPECT_TRUE(std::filesystem::exists(Path(Rx->File.FileName)));
        } else {
            EXPECT_EQ(result, 5);  // ZSKIP: the rest of a batch still comes
            EXPECT_EQ(StatusLine(), "Name too long, skipped");
            EXPECT_EQ(Rx->File.Failure.FailureReason, "Name refused");
            EXPECT_TRUE(Rx->FileMissed);
        }
        ClosePort();
        CloseStatusWindow();
        ResetWindowStack();  // each row opens the window anew, as a session would
        LineOpen = false;
    }
    EXPECT_EQ(EntriesInTempDir(), 2u);
}

// An offer whose name fills the whole subpacket, with no end: refused as too long.
TEST_F(ReceiverTest, ANameWithNoEndIsRefused) {
    Offered(Bytes(BUFFER_LENGTH, 'A'));
    EXPECT_EQ(ProcessFileInfo(*Rx), 5);
    EXPECT_EQ(EntriesInTempDir(), 0u);
}

struct NameCase {
    const char* Name;
    const char* Sent;
    const char* Stored;  // nullptr: refused
};

class ReceiverNameTest : public ReceiverTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ReceiverNameTest, KeepsOnlyAPlainNameInsideTheReceiveDirectory) {
    const NameCase& c = GetParam();
    Offered(FileInfo(c.Sent, 10, DATE_1990));
    ShowStatus(std::string(50, ' '));

    int16_t r = ProcessFileInfo(*Rx);
    CloseFile(Rx->File.RxFile);

    if (c.Stored) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(Rx->File.FileName, c.Stored);
        EXPECT_TRUE(std::filesystem::is_regular_file(Path(c.Stored)));
        EXPECT_EQ(EntriesInTempDir(), 1u);
    } else {
        // Skipped, not the session's end: the rest of a batch still comes.
        EXPECT_EQ(r, 5);  // ZSKIP
        EXPECT_EQ(StatusLine(), "Name refused, skipped");
        EXPECT_EQ(Rx->File.Failure.FailureReason, "Name refused");
        EXPECT_EQ(EntriesInTempDir(), 0u);
    }
}

// A port that cannot be opened is what the summary line reports, not the last status shown.
TEST_F(ReceiverTest, APortThatCannotBeOpenedIsTheLastWord) {
    EXPECT_FALSE(ReceiveSession(TempDir, 4, 2400));
    EXPECT_EQ(TransferSummary(false), "");
    EXPECT_EQ(Transfers.SessionReason, "COM4 could not be opened");
}

// A receive directory longer than a path may be is refused before the port is opened: cut,
// it would name a parent directory, and the files would land there.
TEST_F(ReceiverTest, ATooLongReceiveDirectoryIsRefusedBeforeAnythingIsReceived) {
    std::string parent = TempDir + "/" + std::string(254 - TempDir.size(), 'p');
    std::filesystem::create_directories(parent);
    Peer.Send(HexHeader(0));  // a sender already calling: it must not be answered

    EXPECT_FALSE(ReceiveSession(parent + "/" + std::string(40, 'q'), 1, 2400));

    EXPECT_EQ(Transfers.LastStatus, "Receive path too long");
    EXPECT_TRUE(Outline().empty());
    EXPECT_TRUE(std::filesystem::is_empty(parent));
}

// A file that cannot be created says why; the status line shows what fits, the summary
// keeps the whole text.
TEST_F(ReceiverTest, UnableToCreateSaysWhy) {
    Offered(FileInfo("x.txt", 10, DATE_1990));
    Rx->ReceivePath = TempDir + "\\missing\\";

    EXPECT_EQ(ProcessFileInfo(*Rx), -1);

    EXPECT_EQ(Transfers.LastStatus, "Unable to create X.TXT: no such file or directory");
    EXPECT_EQ(StatusLine(),
              std::string("Unable to create X.TXT: no such file or directory").substr(0, 31));
    // The file is named in the results (the closing line said "(no file)" when the receive
    // directory was removed during a session).
    ASSERT_FALSE(Transfers.Files.empty());
    EXPECT_EQ(Transfers.Files.back().Name, "X.TXT");
}

INSTANTIATE_TEST_SUITE_P(Names, ReceiverNameTest,
                         ::testing::Values(NameCase{"DosPath", "c:\\dir\\readme.txt", "README.TXT"},
                                           NameCase{"UnixPath", "dir/sub/file", "FILE"},
                                           NameCase{"DriveOnly", "d:name.txt", "NAME.TXT"},
                                           NameCase{"ClimbingOut", "../../etc/passwd", "PASSWD"},
                                           NameCase{"Empty", "", nullptr},
                                           NameCase{"DirectoryOnly", "dir/", nullptr},
                                           NameCase{"Dot", ".", nullptr},
                                           NameCase{"Parent", "sub\\..", nullptr},
                                           NameCase{"Pattern", "*.txt", nullptr},
                                           NameCase{"OneCharacterPattern", "a?.txt", nullptr}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ReceiverTest, HiddenFileOfThatNameIsNeverEmptied) {
    Bytes secret = Letters(50);
    WriteTempFile(".PROFILE", secret);
    Offered(FileInfo(".profile", 10, DATE_1990));

    EXPECT_EQ(ProcessFileInfo(*Rx), 5);

    EXPECT_EQ(ReadFileBytes(Path(".PROFILE")), secret);
}

TEST_F(ReceiverTest, InformationIsReadOnlyAsFarAsTheSenderSentIt) {
    Offered({});
    std::memset(Rx->RxDataBuffer, '7', sizeof Rx->RxDataBuffer);
    Bytes info = ToBytes("a.txt");
    info.push_back(0);
    Bytes rest = ToBytes("12");
    info.insert(info.end(), rest.begin(), rest.end());
    std::copy(info.begin(), info.end(), Rx->RxDataBuffer);
    Rx->Codec.RxCount = static_cast<int16_t>(info.size());

    EXPECT_EQ(ProcessFileInfo(*Rx), 0);
    CloseFile(Rx->File.RxFile);

    EXPECT_EQ(Rx->File.FileName, "A.TXT");
    EXPECT_EQ(Rx->File.FileSize, 12);
}

TEST_F(ReceiverTest, LengthFieldCountsEachCharacterAsItsCodeMinus48) {
    Offered(FileInfo("a.txt", 0, DATE_1990));
    const char* info =
        "a.txt\0"
        "1:0 04547516600";
    std::memcpy(Rx->RxDataBuffer, info, 21);
    Rx->Codec.RxCount = 21;

    EXPECT_EQ(ProcessFileInfo(*Rx), 0);
    CloseFile(Rx->File.RxFile);

    EXPECT_EQ(Rx->File.FileSize, 1 * 100 + 10 * 10 + 0);
    EXPECT_EQ(Rx->File.FileTime, 0x14210000u);
}

struct DateCase {
    const char* Name;
    const char* Date;
    bool Dated;
};

class ReceiverDateTest : public ReceiverTest, public ::testing::WithParamInterface<DateCase> {};

// No date, or the date 0, would stamp 1970 (which packs as 2098): the file keeps the time
// it was written.
TEST_P(ReceiverDateTest, FileIsDatedOnlyWhenTheSenderGaveADate) {
    const DateCase& c = GetParam();
    Bytes content = Letters(10);
    SenderOffers("dated.txt", content.size(), 0, c.Date);
    SenderSendsFrom(content);
    SenderFinishes();

    EXPECT_TRUE(Run(TempDir));

    time_t stamp = ModificationTime(Path("DATED.TXT"));
    if (c.Dated) {
        EXPECT_EQ(stamp, LocalTime(1990, 1, 1));
    } else {
        EXPECT_LT(std::abs(static_cast<double>(stamp - std::time(nullptr))), 600.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Dates, ReceiverDateTest,
                         ::testing::Values(DateCase{"Given", DATE_1990, true},
                                           DateCase{"Missing", "", false},
                                           DateCase{"Zero", "0", false},
                                           DateCase{"Zeros", "000", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- the data phase ----

class ReceiverDataTest : public ReceiverTest {
protected:
    // A file "d.txt" offered; the receiver's attention string is "AT".
    void Start(int32_t baud = 2400) {
        Offered(FileInfo("d.txt", 200, DATE_1990), 0, baud);
        std::memcpy(Rx->Attention, "AT", 3);
    }
    int16_t Receive() {
        int16_t r = ReceiveFile(*Rx);
        CloseFile(Rx->File.RxFile);
        return r;
    }
    // `content` at 0 in one subpacket ended ZCRCE, one data byte changed.
    static Bytes DamagedFrame(const Bytes& content) {
        Bytes frame = DataFrame(content, 0, 1024, E, false);
        frame[frame.size() - 10] ^= 0x01;  // a data byte; the CRC bytes stay as sent
        return frame;
    }
};

TEST_F(ReceiverDataTest, WrongDataPositionSendsTheAttentionStringAndAsksAgain) {
    Start();
    Bytes content = Letters(200);
    Peer.WaitFor(HexHeaderPos(9, 0)).Send(DataFrame(Letters(10), 100, 1024, E, false));
    Peer.WaitFor(ToBytes("AT"));
    NoteStatus();
    SenderSendsFrom(content);

    EXPECT_EQ(Receive(), 11);

    EXPECT_EQ(Seen, std::vector<std::string>{"Bad position"});
    std::vector<std::string> expected = {"hex ZRPOS @0", "raw 41 54", "hex ZRPOS @0"};
    EXPECT_EQ(Outline(), expected);
    EXPECT_EQ(ErrorsShown, 1);
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

// Resumed just short of 2 GiB, data that would go past the last position a 32-bit signed
// number can say is refused for that reason; nothing past it is written.
TEST_F(ReceiverDataTest, DataPastTheLastPositionIsRefusedForThatReason) {
    const int32_t have = INT32_MAX - 50;
    std::string path = Path("BIG.BIN");
    std::fclose(std::fopen(path.c_str(), "w"));
    std::filesystem::resize_file(path, static_cast<uintmax_t>(have));  // sparse
    Offered(FileInfo("big.bin", INT32_MAX, DATE_1990), OPTION_RESUME);
    Peer.WaitFor(HexHeaderPos(9, have)).Send(DataFrame(Letters(100), have, 1024, E, false));

    int16_t r = ReceiveFile(*Rx);
    CloseFile(Rx->File.RxFile);

    EXPECT_EQ(r, -1);
    EXPECT_EQ(Rx->File.Failure.FailureReason, "File too large");
    EXPECT_EQ(ClosingReason(Rx->File.Failure),
              "its data goes past 2 GiB - 1 bytes, the most a position can say");
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(have));
}

TEST_F(ReceiverDataTest, BadCrcCountsTwoErrorsAndAsksAgain) {
    Start();
    Bytes content = Letters(200);
    Bytes damaged = DamagedFrame(content);
    Peer.WaitFor(HexHeaderPos(9, 0)).Send(damaged);
    SenderSendsFrom(content);

    EXPECT_EQ(Receive(), 11);

    std::vector<std::string> expected = {"hex ZRPOS @0", "raw 41 54", "hex ZRPOS @0"};
    EXPECT_EQ(Outline(), expected);
    EXPECT_EQ(ErrorsShown, 2);
    EXPECT_EQ(ErrorCountField(), "2");
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
    // What the window counted is what the file's figures carry to the closing line.
    EXPECT_EQ(Rx->File.ErrorCount, 2);
    EXPECT_EQ(Rx->File.Figures.Repositions, 1);
}

// What the sender streamed before it saw the repeated ZRPOS is stale: it is passed over
// without another ZRPOS and without spending attempts, however many bad frames it holds.
TEST_F(ReceiverDataTest, StreamAfterARepeatedZrposIsPassedOverUntilItsZdata) {
    Start();
    Bytes content = Binary(600);
    Bytes first(content.begin(), content.begin() + 100);
    Bytes piece(content.begin() + 100, content.begin() + 150);
    Bytes damaged = Subpacket(piece, G, false);
    damaged[10] ^= 0x01;
    Peer.WaitFor(HexHeaderPos(9, 0)).Send(Cat({DataFrame(first, 0, 100, G, false), damaged}));
    // Twelve stale frames, more than the attempts a file has: damaged subpackets, subpackets
    // ended ZCRCW and ZDATA for positions further on.
    for (int i = 0; i < 4; ++i) {
        Bytes bad = Subpacket(piece, G, false);
        bad[3] ^= 0x01;
        Peer.Send(
            Cat({Subpacket(piece, W, false), bad, DataFrame(piece, 150 + 50 * i, 50, G, false)}));
    }
    SenderSendsFrom(content, 100);

    EXPECT_EQ(Receive(), 11);

    std::vector<std::string> expected = {"hex ZRPOS @0", "raw 41 54", "hex ZRPOS @100"};
    EXPECT_EQ(Outline(), expected);
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

// While waiting, a header that fails its check is most likely the awaited ZDATA: the
// position is asked for again at once rather than after the wait.
TEST_F(ReceiverDataTest, DamagedHeaderWhileWaitingAsksAgainAtOnce) {
    Start();
    Bytes content = Binary(300);
    Bytes damaged = DamagedFrame(content);
    Bytes badHeader = BinHeaderPos(T_ZDATA, 0, false);
    badHeader[5] ^= 0x01;
    Peer.WaitFor(HexHeaderPos(9, 0)).Send(damaged);
    Peer.WaitFor(HexHeaderPos(9, 0)).Pause(100).Send(badHeader);
    Peer.WaitFor(HexHeaderPos(9, 0))
        .Send(Cat({DataFrame(content, 0, 1024, E, false),
                   BinHeaderPos(T_ZEOF, static_cast<int32_t>(content.size()), false)}));

    EXPECT_EQ(Receive(), 11);

    EXPECT_EQ(Count("hex ZRPOS @0"), 3);
    EXPECT_LT(platform::Now(), 8000);  // the 10 s wait did not run out
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

// A sender that never answers the repeated ZRPOS but keeps sending is asked again each
// time the wait ends (10 s at 2400 bit/s), not at each stale frame.
TEST_F(ReceiverDataTest, UnansweredZrposIsRepeatedWhenTheWaitEnds) {
    Start();
    Bytes content = Binary(200);
    Bytes damaged = DamagedFrame(content);
    Peer.WaitFor(HexHeaderPos(9, 0)).Send(damaged);
    for (int i = 0; i < 25; ++i)
        Peer.Pause(1000).Send(BinHeaderPos(T_ZDATA, 5000 + i, false));
    Peer.Send(Cat({DataFrame(content, 0, 1024, E, false),
                   BinHeaderPos(T_ZEOF, static_cast<int32_t>(content.size()), false)}));

    EXPECT_EQ(Receive(), 11);

    EXPECT_EQ(Count("hex ZRPOS @0"), 4);  // the first, then after the error, 10 s and 20 s
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

// The ZDATA header that answers a ZRPOS was lost: the stream goes on without it. The
// sender was timed answering within the stream, so the position is asked for again soon
// after that answer was due, not after the 10 s wait.
TEST_F(ReceiverDataTest, StreamWithoutTheAnswerIsAskedAgainWhenTheAnswerIsDue) {
    Start();
    Bytes content = Binary(200);
    Bytes first(content.begin(), content.begin() + 100);
    Bytes second(content.begin() + 100, content.end());
    auto damaged = [](const Bytes& piece) {
        Bytes bad = Subpacket(piece, G, false);
        bad[10] ^= 0x01;
        return bad;
    };
    int64_t askedMs = 0, askedAgainMs = 0;
    Peer.WaitFor(HexHeaderPos(9, 0)).Send(Cat({BinHeaderPos(T_ZDATA, 0, false), damaged(first)}));
    Peer.WaitFor(HexHeaderPos(9, 0))
        .Send(Cat({BinHeaderPos(T_ZDATA, 0, false), Subpacket(first, G, false), damaged(second)}));
    Peer.WaitFor(HexHeaderPos(9, 100)).Call([&] { askedMs = platform::Now(); });
    for (int i = 0; i < 4; ++i)  // the rest of the stream, with no header: about 1.8 s
        Peer.Send(Subpacket(second, G, false));
    Peer.WaitFor(HexHeaderPos(9, 100))
        .Call([&] { askedAgainMs = platform::Now(); })
        .Send(Cat({DataFrame(second, 100, 1024, E, false), BinHeaderPos(T_ZEOF, 200, false)}));

    EXPECT_EQ(Receive(), 11);

    ASSERT_GT(askedAgainMs, 0);
    EXPECT_LT(askedAgainMs - askedMs, 1000);
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

// A sender that purged its output to answer a ZRPOS can cut a header short; the empty
// subpacket it sends next ends it. That is a damaged header, not the end of the file.
TEST_F(ReceiverDataTest, AHeaderCutShortByAFrameEndIsADamagedOne) {
    Start();
    Bytes content = Binary(200);
    Bytes header = BinHeaderPos(T_ZDATA, 0, false);
    Bytes cut(header.begin(), header.begin() + 5);
    Peer.WaitFor(HexHeaderPos(9, 0))
        .Send(Cat({cut, Subpacket({}, E, false), DataFrame(content, 0, 1024, E, false),
                   BinHeaderPos(T_ZEOF, static_cast<int32_t>(content.size()), false)}));

    EXPECT_EQ(Receive(), 11);

    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

TEST_F(ReceiverDataTest, ZeofAtAnotherPositionIsIgnored) {
    Start();
    Bytes content = Letters(200);
    Peer.WaitFor(HexHeaderPos(9, 0))
        .Send(DataFrame(content, 0, 1024, E, false))
        .Send(BinHeaderPos(T_ZEOF, 150, false))
        .Pause(3000)
        .Send(BinHeaderPos(T_ZEOF, 200, false));

    EXPECT_EQ(Receive(), 11);

    EXPECT_EQ(Outline(), std::vector<std::string>{"hex ZRPOS @0"});
}

TEST_F(ReceiverDataTest, ZcrcqAndZcrcwAreAcknowledgedWithThePositionReached) {
    Start();
    Bytes content = Letters(200);
    auto part = [&](size_t from, size_t n) {
        return Bytes(content.begin() + static_cast<long>(from),
                     content.begin() + static_cast<long>(from + n));
    };
    Peer.WaitFor(HexHeaderPos(9, 0))
        .Send(Cat({BinHeaderPos(T_ZDATA, 0, false), Subpacket(part(0, 100), Q, false),
                   Subpacket(part(100, 50), G, false), Subpacket(part(150, 30), W, false)}))
        .WaitFor(HexHeader(3, 180, 0, 0, 0))
        .Send(Cat({BinHeaderPos(T_ZDATA, 180, false), Subpacket(part(180, 20), E, false),
                   BinHeaderPos(T_ZEOF, 200, false)}));

    EXPECT_EQ(Receive(), 11);

    std::vector<std::string> expected = {"hex ZRPOS @0", "hex ZACK 64 0 0 0", "hex ZACK b4 0 0 0"};
    EXPECT_EQ(Outline(), expected);
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

// Noise hit the repeated ZRPOS and the sender answered it with a ZNAK: that is answered at
// once, not passed over as the stale end of the stream and asked again after a silence.
TEST_F(ReceiverDataTest, ZnakWhileWaitingForTheAnswerIsAnsweredAtOnce) {
    constexpr uint8_t T_ZNAK = 6;
    Start();
    Bytes content = Binary(200);
    int64_t nakMs = 0, askedMs = 0;
    Peer.WaitFor(HexHeaderPos(9, 0)).Send(DamagedFrame(content));
    Peer.WaitFor(HexHeaderPos(9, 0))
        .Call([&] { nakMs = platform::Now(); })
        .Send(BinHeaderPos(T_ZNAK, 0, false));
    Peer.WaitFor(HexHeaderPos(9, 0))
        .Call([&] { askedMs = platform::Now(); })
        .Send(Cat({DataFrame(content, 0, 1024, E, false), BinHeaderPos(T_ZEOF, 200, false)}));

    EXPECT_EQ(Receive(), 11);

    ASSERT_GT(askedMs, 0);
    EXPECT_LT(askedMs - nakMs, 500);
    EXPECT_EQ(Count("hex ZRPOS @0"), 3);
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

// A sender that ended its frame ZCRCW waits for the ZACK, as for an answer to a ZRPOS:
// when noise took the ZACK, a second of silence asks again, not the 10 s receive timeout.
TEST_F(ReceiverDataTest, ZackTheSenderDidNotHearIsFollowedByAZrposAfterAShortSilence) {
    Start();
    Bytes content = Binary(200);
    Bytes first(content.begin(), content.begin() + 100);
    Bytes second(content.begin() + 100, content.end());
    Peer.WaitFor(HexHeaderPos(9, 0)).Send(DataFrame(first, 0, 1024, W, false));
    Peer.WaitFor(HexHeader(3, 100, 0, 0, 0));  // lost: no answer
    Peer.WaitFor(HexHeaderPos(9, 100))
        .Send(Cat({DataFrame(second, 100, 1024, E, false), BinHeaderPos(T_ZEOF, 200, false)}));

    EXPECT_EQ(Receive(), 11);

    EXPECT_LT(platform::Now(), 5000);  // the 10 s wait did not run out
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

// After a frame that ended ZCRCE, or ZCRCW and our ZACK, the sender's next header was hit
// by noise and not seen: the stream goes on without one. It is asked for from where the
// file stands once the header is overdue (at 57600 bit/s, before a sender that was never
// timed is allowed 1.7 s), not when the stream ends.
class ReceiverLostHeaderTest : public ReceiverDataTest,
                               public ::testing::WithParamInterface<uint8_t> {};

TEST_P(ReceiverLostHeaderTest, StreamWithoutTheNextHeaderIsAskedForBeforeItEnds) {
    Start(57600);
    Bytes content = Binary(200);
    Bytes first(content.begin(), content.begin() + 100);
    Bytes second(content.begin() + 100, content.end());
    int64_t endedMs = 0, askedMs = 0;
    Peer.WaitFor(HexHeaderPos(9, 0)).Send(DataFrame(first, 0, 1024, GetParam(), false));
    if (GetParam() == W) Peer.WaitFor(HexHeader(3, 100, 0, 0, 0));
    Peer.Call([&] { endedMs = platform::Now(); });
    for (int i = 0; i < 300; ++i)  // about 3.5 s of stream with no header
        Peer.Send(Subpacket(second, G, false));
    Peer.WaitFor(HexHeaderPos(9, 100))
        .Call([&] { askedMs = platform::Now(); })
        .Send(Cat({DataFrame(second, 100, 1024, E, false), BinHeaderPos(T_ZEOF, 200, false)}));

    EXPECT_EQ(Receive(), 11);

    ASSERT_GT(askedMs, 0);
    EXPECT_LT(askedMs - endedMs, 2000);
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

INSTANTIATE_TEST_SUITE_P(FrameEnds, ReceiverLostHeaderTest, ::testing::Values(E, W),
                         [](const auto& info) { return info.param == E ? "Zcrce" : "Zcrcw"; });

// Three quick repeats a second apart for a ZRPOS the sender may not have heard, then ten
// more a receive timeout (10 s) apart.
TEST_F(ReceiverDataTest, SilentSenderGetsTheFirstZrposThreeQuickRepeatsAndTenMore) {
    Start();

    EXPECT_EQ(Receive(), -1);

    EXPECT_EQ(Count("hex ZRPOS @0"), 14);
    EXPECT_EQ(FramesOnly().size(), 14u);
    EXPECT_GE(platform::Now(), 113000);
    EXPECT_LT(platform::Now(), 116000);
}

// Noise took the ZRPOS on its way: the sender stopped streaming when it saw something
// start, and waits. A second of silence after a ZRPOS means it did not hear it: it is
// sent again then, not after the 10 s receive timeout, and not counted as an attempt.
TEST_F(ReceiverDataTest, ZrposTheSenderDidNotHearIsRepeatedAfterAShortSilence) {
    Start();
    Bytes content = Binary(200);
    Peer.WaitFor(HexHeaderPos(9, 0)).Send(DamagedFrame(content));
    Peer.WaitFor(HexHeaderPos(9, 0));  // lost: no answer
    Peer.WaitFor(HexHeaderPos(9, 0))
        .Send(Cat({DataFrame(content, 0, 1024, E, false),
                   BinHeaderPos(T_ZEOF, static_cast<int32_t>(content.size()), false)}));

    EXPECT_EQ(Receive(), 11);

    EXPECT_EQ(Count("hex ZRPOS @0"), 3);
    EXPECT_LT(platform::Now(), 6000);  // the 10 s wait did not run out
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

// Noise turned a data byte near the end of a subpacket into an XOFF: the driver takes it
// out (the subpacket fails its check) and the remote's XOFF holds our output. The sender
// streams on without a pause or an XON; the ZRPOS for the damaged data must not wait for
// the end of its stream or for the driver's 10 s stale-XOFF limit, but go out as soon as
// the stream shows the XOFF was no stop.
TEST_F(ReceiverDataTest, NoiseXoffInTheStreamDoesNotHoldTheZrpos) {
    Start();
    Bytes content = Letters(2048);  // no byte needs escaping: one encoded byte, one data byte
    auto part = [&](size_t from, size_t n) {
        return Bytes(content.begin() + static_cast<long>(from),
                     content.begin() + static_cast<long>(from + n));
    };
    Bytes damaged = Subpacket(part(256, 256), G, false);
    damaged[256 - 10] = 0x13;  // ten data bytes before the end
    Bytes upToDamage =
        Cat({BinHeaderPos(T_ZDATA, 0, false), Subpacket(part(0, 256), G, false), damaged});
    Bytes stale;  // the rest of the same frame, as the sender goes on without a header
    for (size_t at = 512; at < content.size(); at += 256)
        stale = Cat({stale, Subpacket(part(at, 256), at + 256 < content.size() ? G : E, false)});
    int64_t streamStartMs = 0;
    int64_t askedMs = 0;
    Peer.WaitFor(HexHeaderPos(9, 0))
        .Call([&] { streamStartMs = platform::Now(); })
        .Send(Cat({upToDamage, stale}))
        .WaitFor(HexHeaderPos(9, 256))
        .Call([&] { askedMs = platform::Now(); })
        .Send(Cat({DataFrame(part(256, 1792), 256, 1024, E, false),
                   BinHeaderPos(T_ZEOF, static_cast<int32_t>(content.size()), false)}));

    EXPECT_EQ(Receive(), 11);

    // At 2400 bit/s a character takes 4.17 ms: the damaged subpacket ends about 2.3 s into
    // the stream, the stale part lasts another 6.6 s.
    int64_t damageEndsMs = streamStartMs + static_cast<int64_t>(upToDamage.size()) * 10 / 2.4;
    EXPECT_GT(askedMs, damageEndsMs);
    EXPECT_LT(askedMs, damageEndsMs + 1000) << "the ZRPOS waited for the stream to end";
    EXPECT_EQ(Count("hex ZRPOS @256"), 1);
    EXPECT_EQ(ReadFileBytes(Path("D.TXT")), content);
}

class ReceiverAbortTest : public ReceiverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReceiverAbortTest, EscapeOrCarrierLossInTheDataPhaseFailsTheSession) {
    bool escape = GetParam();
    Bytes content = Letters(3000);
    SenderOffers("big.txt", content.size());
    Peer.WaitFor(HexHeaderPos(9, 0));
    if (escape) {
        Peer.PressKey(27);
    } else {
        Peer.Send(DataFrame(Letters(1024), 0, 1024, G, false)).Pause(100).DropCarrier();
    }
    Peer.Send(DataFrame(content, 0, 1024, E, false));
    if (escape) {
        Peer.WaitFor({0x18, 0x18});
        NoteStatus();
    }

    EXPECT_FALSE(Run(TempDir));

    EXPECT_GE(CancelRuns(), 1);
    if (escape) {
        EXPECT_EQ(Seen, std::vector<std::string>{"Aborted from keyboard"});
        EXPECT_EQ(CancelRuns(), 2);
    }
    EXPECT_LT(ReadFileBytes(Path("BIG.TXT")).size(), content.size());
}

// Waiting for a silent sender, Escape ends the wait at once, not when the 10-second read
// runs out: the cancel sequence starts within a second of the key.
TEST_F(ReceiverTest, EscapeWhileWaitingForTheSenderIsAnsweredWithinASecond) {
    int64_t pressedMs = -1;
    Peer.WaitFor(Announcement).Pause(3000).PressKey(27).Call([&] {
        pressedMs = static_cast<int64_t>(platform::Now());
    });

    EXPECT_FALSE(Run(TempDir));

    ASSERT_GE(pressedMs, 0);
    Bytes sent = Peer.Received();
    std::vector<int64_t> times = Peer.ReceivedTimesMs();
    // A hex header holds one ZDLE; the cancel sequence starts with two CANs in a row.
    const uint8_t cans[] = {0x18, 0x18};
    auto firstCan = std::search(sent.begin(), sent.end(), std::begin(cans), std::end(cans));
    ASSERT_NE(firstCan, sent.end());
    int64_t canMs = times[static_cast<size_t>(firstCan - sent.begin())];
    EXPECT_GE(canMs, pressedMs);
    EXPECT_LE(canMs, pressedMs + 1000);
}

INSTANTIATE_TEST_SUITE_P(Causes, ReceiverAbortTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Escape" : "CarrierLoss"; });

// ---- the closing exchange ----

struct FinishCase {
    const char* Name;
    std::vector<Bytes> Replies;  // after each ZFIN
    int Zfins;
};

class ReceiverFinishTest : public ReceiverTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(ReceiverFinishTest, AnswersZfinUntilOverAndOut) {
    const FinishCase& c = GetParam();
    OpenLine();
    Rx->Codec.RxPosition = 0x04030201;
    for (const Bytes& reply : c.Replies)
        Peer.WaitFor(HexHeaderPos(T_ZFIN, 0x04030201)).Send(reply);

    AnswerFinish(*Rx);

    EXPECT_EQ(Count("hex ZFIN @67305985"), c.Zfins);
    EXPECT_EQ(FramesOnly().size(), static_cast<size_t>(c.Zfins));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReceiverFinishTest,
    ::testing::Values(FinishCase{"OverAndOut", {ToBytes("OO")}, 1}, FinishCase{"Silence", {}, 1},
                      FinishCase{"StrayBytes", {ToBytes("x"), ToBytes("y"), ToBytes("z")}, 4},
                      FinishCase{"StrayThenOver", {ToBytes("x"), ToBytes("OO")}, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ReceiverTest, SilentLineFailsTheSessionWithACancel) {
    EXPECT_FALSE(Run(TempDir));

    EXPECT_EQ(Count(ANNOUNCE), 11);
    EXPECT_EQ(CancelRuns(), 1);
}

TEST_F(ReceiverTest, SenderFinishingAtOnceEndsWellWithoutAnAnswer) {
    Peer.WaitFor(Announcement).Send(BinHeaderPos(T_ZFIN, 0, false));

    EXPECT_TRUE(Run(TempDir));

    EXPECT_EQ(FramesOnly(), std::vector<std::string>{ANNOUNCE});
}

TEST_F(ReceiverTest, PortThatCannotBeOpenedEndsTheSessionAfterTheNotice) {
    platform::WireComPort(3, TempDir + "/no-such-device");
    int64_t start = platform::Now();

    EXPECT_FALSE(ReceiveSession(TempDir, 3, 2400));

    EXPECT_GE(platform::Now() - start, 2000);  // the notice stays up for two seconds
    EXPECT_TRUE(Peer.Received().empty());
}

}  // namespace
