// The file operations of the sessions over real host files in a temporary directory.
#include "files/file_access.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/files/files_fixture.h"

namespace {

using FileAccessTest = FilesFixture;

TEST_F(FileAccessTest, OpenForReadReadsTheWholeFileInAnyBlockSize) {
    const Bytes content = Pattern(5000);
    Write("DATA.BIN", content);
    for (uint16_t blockSize : {1, 7, 1024, 4096, 65535}) {
        SCOPED_TRACE(blockSize);
        DosFileHandle file;
        ASSERT_TRUE(OpenForRead(file, PathOf("DATA.BIN")));
        EXPECT_EQ(ReadAll(file, blockSize), content);
        CloseFile(file);
    }
    EXPECT_EQ(platform::DosOpenFileCount(), 0);
}

struct ReadCase {
    size_t FileSize;
    int32_t Offset;
    uint16_t Count;
    uint16_t Expected;
};

TEST_F(FileAccessTest, SeekThenReadGivesShortCountsAtTheEndWithoutError) {
    const ReadCase cases[] = {
        {1500, 1000, 1024, 500},                   // the tail of a file
        {100, 5000, 10, 0},                        // seeking beyond the end is allowed
        {100, 100, 10, 0},                         // exactly at the end
        {100, 0, 100, 100},      {0, 0, 1024, 0},  // an empty file
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.FileSize << " bytes at " << c.Offset);
        const Bytes content = Pattern(c.FileSize);
        Write("F", content);
        DosFileHandle file;
        ASSERT_TRUE(OpenForRead(file, PathOf("F")));
        EXPECT_TRUE(SeekFile(file, c.Offset));
        Bytes buffer(c.Count);
        uint16_t n = 9999;
        EXPECT_TRUE(ReadBlock(file, buffer.data(), c.Count, n));
        ASSERT_EQ(n, c.Expected);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + n, content.begin() + c.Offset));
        CloseFile(file);
    }
}

TEST_F(FileAccessTest, OperationsOnAHandleThatIsNotOpenFailQuietly) {
    DosFileHandle never;
    uint8_t buffer[4] = {1, 2, 3, 4};
    uint16_t n = 77;
    EXPECT_FALSE(SeekFile(never, 0));
    EXPECT_FALSE(ReadBlock(never, buffer, 4, n));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(WriteBlock(never, buffer, 4));
    SetFileTime(never, Packed(1990, 1, 1, 0, 0, 0));
    CloseFile(never);
    CloseFile(never);

    // A copy of a handle that has been closed must not reach the file that takes its place.
    Write("A", Pattern(10));
    Write("B", Pattern(20));
    DosFileHandle first;
    ASSERT_TRUE(OpenForRead(first, PathOf("A")));
    const DosFileHandle staleCopy = first;
    CloseFile(first);
    DosFileHandle second;
    ASSERT_TRUE(OpenForRead(second, PathOf("B")));
    DosFileHandle stale = staleCopy;
    EXPECT_FALSE(WriteBlock(stale, buffer, 4));
    EXPECT_EQ(Read("B"), Pattern(20));
    EXPECT_FALSE(SeekFile(first, 0));
}

TEST_F(FileAccessTest, OpeningAgainThroughTheSameHandleLetsGoOfTheFirstFile) {
    Write("A", Pattern(10));
    Write("B", Pattern(20));
    DosFileHandle file;
    ASSERT_TRUE(OpenForRead(file, PathOf("A")));
    ASSERT_TRUE(OpenForRead(file, PathOf("B")));
    EXPECT_EQ(platform::DosOpenFileCount(), 1);
    EXPECT_FALSE(OpenForRead(file, PathOf("MISSING")));
    EXPECT_EQ(platform::DosOpenFileCount(), 0);
}

TEST_F(FileAccessTest, NegativeSeekFailsAndKeepsThePosition) {
    Write("F", Pattern(100));
    DosFileHandle file;
    ASSERT_TRUE(OpenForRead(file, PathOf("F")));
    ASSERT_TRUE(SeekFile(file, 40));
    EXPECT_FALSE(SeekFile(file, -1));
    uint8_t byte = 0;
    uint16_t n = 0;
    ASSERT_TRUE(ReadBlock(file, &byte, 1, n));
    ASSERT_EQ(n, 1);
    EXPECT_EQ(byte, Pattern(100)[40]);
}

TEST_F(FileAccessTest, ReadOnlyFilesAreRefusedEvenForRoot) {
    struct ModeCase {
        mode_t Mode;
        bool Opens;
    };
    const ModeCase cases[] = {{0444, false}, {0555, false}, {0400, false},
                              {0000, false}, {0644, true},  {0600, true}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.Mode);
        Write("F", Pattern(10));
        ASSERT_EQ(chmod(PathOf("F").c_str(), c.Mode), 0);
        DosFileHandle file;
        EXPECT_EQ(OpenForRead(file, PathOf("F")), c.Opens);
        EXPECT_EQ(platform::DosFileIsOpen(file), c.Opens);
        CloseFile(file);
        // Creating over a read-only file must not empty it either.
        EXPECT_EQ(CreateFile(file, PathOf("F")), c.Opens);
        CloseFile(file);
        EXPECT_EQ(Read("F").size(), c.Opens ? 0u : 10u);
        chmod(PathOf("F").c_str(), 0644);
    }
    EXPECT_EQ(platform::DosOpenFileCount(), 0);
}

TEST_F(FileAccessTest, OpenRefusesWhatIsNotAPlainFile) {
    std::filesystem::create_directory(PathOf("SUB"));
    ASSERT_EQ(mkfifo(PathOf("PIPE").c_str(), 0666), 0);
    DosFileHandle file;
    for (const char* name : {"SUB", "PIPE", "SUB/"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(OpenForRead(file, PathOf(name)));
        EXPECT_FALSE(CreateFile(file, PathOf(name)));
    }
    EXPECT_FALSE(OpenForRead(file, PathOf("MISSING")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("MISSING")));
    EXPECT_FALSE(OpenForRead(file, ""));
    EXPECT_EQ(platform::DosOpenFileCount(), 0);
}

TEST_F(FileAccessTest, CreateMakesANewFileOrEmptiesAnExistingOne) {
    Write("OLD.TXT", Pattern(3000));
    const Bytes data = Pattern(600);
    for (const char* name : {"OLD.TXT", "NEW.TXT"}) {
        SCOPED_TRACE(name);
        DosFileHandle file;
        ASSERT_TRUE(CreateFile(file, PathOf(name)));
        EXPECT_EQ(Read(name).size(), 0u);
        EXPECT_TRUE(WriteBlock(file, data.data(), 600));
        CloseFile(file);
        EXPECT_EQ(Read(name), data);
    }
    DosFileHandle file;
    EXPECT_FALSE(CreateFile(file, PathOf("NO/SUCH/DIR.TXT")));
}

TEST_F(FileAccessTest, CreateDoesNotFollowADanglingLinkOutOfTheDirectory) {
    const std::string outside = PathOf("elsewhere");
    std::filesystem::create_symlink(outside, PathOf("LINK.TXT"));
    DosFileHandle file;
    EXPECT_FALSE(CreateFile(file, PathOf("LINK.TXT")));
    EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST_F(FileAccessTest, WritesGoWhereTheFileIsPositioned) {
    Write("F", Pattern(300));
    DosFileHandle file;
    ASSERT_TRUE(OpenForRead(file, PathOf("F")));
    ASSERT_TRUE(SeekFile(file, 300));  // resuming at the end of what is there
    const Bytes more = Pattern(500);
    ASSERT_TRUE(WriteBlock(file, more.data(), 500));
    ASSERT_TRUE(WriteBlock(file, more.data(), 0));
    CloseFile(file);
    Bytes expected = Pattern(300);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(Read("F"), expected);
}

// A full disk, made portable: the file size limit stops the write the same way.
TEST_F(FileAccessTest, WriteBlockThatCannotCompleteFails) {
    DosFileHandle file;
    ASSERT_TRUE(CreateFile(file, PathOf("FULL")));
    const Bytes data = Pattern(1024);
    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool first = WriteBlock(file, data.data(), 1024);
    const bool second = WriteBlock(file, data.data(), 10);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    // What could be written stays.
    CloseFile(file);
    EXPECT_EQ(Read("FULL").size(), 1000u);
}

TEST_F(FileAccessTest, SetFileTimeShowsAfterCloseDespiteLaterWrites) {
    const uint32_t stamp = Packed(1994, 7, 15, 13, 45, 30);
    DosFileHandle file;
    ASSERT_TRUE(CreateFile(file, PathOf("DATED.TXT")));
    const Bytes data = Pattern(100);
    ASSERT_TRUE(WriteBlock(file, data.data(), 50));
    SetFileTime(file, stamp);
    ASSERT_TRUE(WriteBlock(file, data.data() + 50, 50));
    CloseFile(file);
    struct stat info = {};
    ASSERT_EQ(stat(PathOf("DATED.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, LocalTime(1994, 7, 15, 13, 45, 30));
    std::string name;
    int32_t size = 0;
    uint32_t found = 0;
    ASSERT_TRUE(FindFile(PathOf("DATED.TXT"), name, size, found));
    EXPECT_EQ(found, stamp);
    EXPECT_EQ(size, 100);
}

TEST_F(FileAccessTest, FreeDiskSpaceIsPositiveAndClamped) {
    const int32_t free = FreeDiskSpace();
    EXPECT_GT(free, 0);
    EXPECT_LE(free, INT32_MAX);
}

// Files beyond what signed 32-bit positions can count: still found (so the receiver never
// takes one for missing and creates it anew), but never opened or grown past the limit.
TEST_F(FileAccessTest, FilesBeyondTwoGigabytesAreFoundButNotOpened) {
    for (uint64_t length : {uint64_t{3} << 30, uint64_t{5} << 30}) {
        Write("HUGE.BIN", {});
        std::error_code error;
        std::filesystem::resize_file(PathOf("HUGE.BIN"), length, error);  // sparse
        if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
        std::string name;
        int32_t size = 0;
        uint32_t time = 0;
        ASSERT_TRUE(FindFile(PathOf("HUGE.BIN"), name, size, time));
        EXPECT_EQ(size, INT32_MAX);
        DosFileHandle file;
        DosFileHandle missing;
        EXPECT_FALSE(OpenForRead(missing, PathOf("NOPE.BIN")));  // an earlier failure
        EXPECT_FALSE(OpenForRead(file, PathOf("HUGE.BIN")));
        EXPECT_EQ(platform::DosOpenFileCount(), 0);
        // Its own reason, never the one an earlier failure left.
        EXPECT_EQ(LastFileProblem(), "it would be 2 GiB or longer, past what a position can say");
    }
    DosFileHandle file;
    ASSERT_TRUE(CreateFile(file, PathOf("GROW.BIN")));
    const Bytes data = Pattern(100);
    ASSERT_TRUE(SeekFile(file, INT32_MAX - 100));
    EXPECT_TRUE(WriteBlock(file, data.data(), 100));
    DosFileHandle missing;
    EXPECT_FALSE(OpenForRead(missing, PathOf("NOPE.BIN")));
    EXPECT_FALSE(WriteBlock(file, data.data(), 1));
    EXPECT_EQ(LastFileProblem(), "it would be 2 GiB or longer, past what a position can say");
    CloseFile(file);
    EXPECT_EQ(std::filesystem::file_size(PathOf("GROW.BIN")), uint64_t{INT32_MAX});
}

}  // namespace

// ---- names a remote party chose ----

struct PlainCase {
    const char* Name;
    std::function<void(const std::string& dir)> Plant;  // makes the directory's entries
    const char* Asked;                                  // the name looked up
    PlainEntry Found;
    bool Opens;    // OpenPlainFile succeeds
    bool Creates;  // CreateNewFile succeeds
};

class PlainNameTest : public FilesFixture, public testing::WithParamInterface<PlainCase> {};

// Only a regular file of that name counts, and nothing is opened or created through a link:
// whatever is outside (here a file beside the directory) stays as it was.
TEST_P(PlainNameTest, OnlyRegularFilesAndNeverThroughALink) {
    const PlainCase& c = GetParam();
    std::string rx = PathOf("rx");
    std::filesystem::create_directory(rx);
    Write("OUTSIDE.TXT", Pattern(40));
    c.Plant(rx);
    const std::string path = rx + "\\" + c.Asked;

    int32_t size = -1;
    uint32_t time = 0;
    EXPECT_EQ(FindPlainFile(path, size, time), c.Found);
    if (c.Found == PlainEntry::RegularFile) {
        EXPECT_EQ(size, 10);
    }
    DosFileHandle file;
    EXPECT_EQ(OpenPlainFile(file, path), c.Opens);
    if (c.Opens) {
        EXPECT_TRUE(WriteBlock(file, Pattern(3).data(), 3));
    }
    CloseFile(file);
    EXPECT_EQ(CreateNewFile(file, path), c.Creates);
    CloseFile(file);
    EXPECT_EQ(platform::DosOpenFileCount(), 0);

    EXPECT_EQ(Read("OUTSIDE.TXT"), Pattern(40));
    EXPECT_FALSE(std::filesystem::exists(PathOf("NEW.TXT")));
}

void PlainFile(const std::string& path) {
    std::ofstream(path, std::ios::binary) << std::string(10, 'p');
}
void Link(const std::string& target, const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PlainNameTest,
    testing::Values(
        PlainCase{"RegularFile", [](const std::string& d) { PlainFile(d + "/A.TXT"); }, "A.TXT",
                  PlainEntry::RegularFile, true, false},
        PlainCase{"RegularFileOtherCase", [](const std::string& d) { PlainFile(d + "/a.txt"); },
                  "A.TXT", PlainEntry::RegularFile, true, true},
        PlainCase{"Nothing", [](const std::string&) {}, "A.TXT", PlainEntry::None, false, true},
        PlainCase{"LinkToAFile", [](const std::string& d) { Link("../OUTSIDE.TXT", d + "/A.TXT"); },
                  "A.TXT", PlainEntry::NotAFile, false, false},
        PlainCase{"LinkToAFileOtherCase",
                  [](const std::string& d) { Link("../OUTSIDE.TXT", d + "/a.txt"); }, "A.TXT",
                  PlainEntry::None, false, true},
        PlainCase{"DanglingLink", [](const std::string& d) { Link("../NEW.TXT", d + "/A.TXT"); },
                  "A.TXT", PlainEntry::NotAFile, false, false},
        PlainCase{"LinkToADirectory", [](const std::string& d) { Link("..", d + "/A.TXT"); },
                  "A.TXT", PlainEntry::NotAFile, false, false},
        PlainCase{"Fifo",
                  [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/A.TXT").c_str(), 0644), 0); },
                  "A.TXT", PlainEntry::NotAFile, false, false},
        PlainCase{"Directory",
                  [](const std::string& d) { std::filesystem::create_directory(d + "/A.TXT"); },
                  "A.TXT", PlainEntry::NotAFile, false, false},
        PlainCase{"DeviceLink", [](const std::string& d) { Link("/dev/null", d + "/A.TXT"); },
                  "A.TXT", PlainEntry::NotAFile, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// ZFREECNT asks about the receive directory, which may be on another file system than the
// working directory.
TEST_F(FileAccessTest, FreeSpaceIsThatOfTheFileSystemHoldingThePath) {
    for (const char* path : {"/dev/shm", "/proc", "/"}) {
        struct statvfs info = {};
        if (statvfs(path, &info) != 0) continue;
        const uint64_t bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
        const auto expected = static_cast<double>(std::min<uint64_t>(bytes, INT32_MAX));
        EXPECT_NEAR(FreeDiskSpace(path), expected, 64.0 * 1024 * 1024) << path;
    }
    EXPECT_EQ(FreeDiskSpace("/proc"), 0);  // a file system with no free blocks at all
    EXPECT_EQ(FreeDiskSpace(PathOf("no-such-folder")), 0);
}
