// Finding files with DOS patterns, and opening them under DOS spellings of their names.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include "files/file_access.h"
#include "tests/files/files_fixture.h"

namespace {

struct MatchCase {
    const char* Pattern;
    const char* Name;
    bool Matches;
};

TEST(DosNameMatchesTest, WildcardsAndCase) {
    const MatchCase cases[] = {
        {"*.TXT", "notes.txt", true},
        {"*.TXT", "notes.txt.bak", false},
        {"*.TXT", "notes.text", false},
        {"N?TES.TXT", "Notes.Txt", true},
        {"N?TES.TXT", "NTES.TXT", false},  // ? is exactly one character
        {"*", "anything.at.all", true},
        {"*.*", "README", true},  // as DOS does: no extension is an empty one
        {"*.*", "a.b", true},
        {"README.*", "README", true},
        {"README.*", "README.TXT", true},
        {"README.*", "READMEX", false},
        {"R*E*.T?T", "readme.txt", true},
        {"*ab*ab*c", "xxabxabyabc", true},
        {"*ab*ab*c", "xxabxabyab", false},
        {"notes.txt", "NOTES.TXT", true},
        {"notes.txt", "notes.txt ", false},
        {"\xE4.TXT", "\xC4.TXT", false},  // case folding is ASCII only
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(platform::DosNameMatches(c.Pattern, c.Name), c.Matches)
            << c.Pattern << " vs " << c.Name;
    }
}

class FindFileTest : public FilesFixture {
protected:
    void SetUp() override {
        FilesFixture::SetUp();
        Write("NOTES.TXT", Pattern(11));
        Write("readme.txt", Pattern(22));
        Write("Alpha.txt", Pattern(33));
        Write("README", Pattern(44));
        Write(".hidden.txt", Pattern(55));
        Write("a_long_host_name.document", Pattern(66));
        std::filesystem::create_directory(PathOf("sub.txt"));
        std::filesystem::create_directory(PathOf("zdir"));
        Write("zdir/inner.txt", Pattern(77));
        std::filesystem::create_symlink(PathOf("Alpha.txt"), PathOf("link.dat"));
        std::filesystem::create_symlink(PathOf("gone"), PathOf("broken.dat"));
    }
};

struct FindCase {
    const char* Pattern;  // under the directory
    const char* Name;     // nullptr: nothing matches
    int32_t Size;
};

TEST_F(FindFileTest, FirstOrdinaryFileThatMatches) {
    const FindCase cases[] = {
        {"/*.TXT", "Alpha.txt", 33},  // first in byte order, not in listing order
        {"/readme.txt", "readme.txt", 22},
        {"/README.TXT", "readme.txt", 22},  // any case, name as stored
        {"/n?tes.*", "NOTES.TXT", 11},
        {"/READ*.*", "README", 44},
        {"/*.document", "a_long_host_name.document", 66},  // longer than 8.3, whole
        {"/*.dat", "link.dat", 33},                        // a link to a file counts
        {"\\NOTES.TXT", "NOTES.TXT", 11},                  // backslash separator
        {"/zdir\\*.*", "inner.txt", 77},
        {"/.hidden.txt", ".hidden.txt", 55},  // a dot file asked for by name
        {"/*hidden*", nullptr, 0},            // hidden from a pattern, as from the shell's
        {"/.hid*", ".hidden.txt", 55},        // but not from one that starts with a dot
        {"/sub.txt", nullptr, 0},             // a directory
        {"/zdir", nullptr, 0},
        {"/broken.dat", nullptr, 0},  // a link to nothing
        {"/*.XYZ", nullptr, 0},
        {"/", nullptr, 0},
        {"/nodir/*.*", nullptr, 0},
        {"/.", nullptr, 0},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.Pattern);
        std::string name = "unchanged";
        int32_t size = -5;
        uint32_t time = 0x1234;
        const bool found = FindFile(Dir + c.Pattern, name, size, time);
        ASSERT_EQ(found, c.Name != nullptr);
        if (found) {
            EXPECT_EQ(name, c.Name);
            EXPECT_EQ(size, c.Size);
        } else {
            EXPECT_EQ(name, "unchanged");
            EXPECT_EQ(size, -5);
            EXPECT_EQ(time, 0x1234u);
        }
    }
}

// Every match of a pattern, in name order, each with the path it is opened by; a plain name
// finds its one file; nothing at all is an empty list.
TEST_F(FindFileTest, FindFilesListsEveryMatchInNameOrder) {
    struct Case {
        const char* Pattern;
        std::vector<std::string> Names;
    };
    const Case cases[] = {
        {"/*.txt", {"Alpha.txt", "NOTES.TXT", "readme.txt"}},
        {"/*.*",
         {"Alpha.txt", "NOTES.TXT", "README", "a_long_host_name.document", "link.dat",
          "readme.txt"}},
        {"/README.TXT", {"readme.txt"}},
        {"/.hidden.txt", {".hidden.txt"}},
        {"/zdir\\*.*", {"inner.txt"}},
        {"/*.XYZ", {}},
        {"/nodir/*.*", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pattern);
        std::vector<std::string> names;
        for (const FoundFile& f : FindFiles(Dir + c.Pattern)) {
            names.push_back(f.Name);
            std::string pattern = Dir + c.Pattern;
            EXPECT_EQ(f.Path, pattern.substr(0, pattern.find_last_of("\\/") + 1) + f.Name);
            DosFileHandle file;
            EXPECT_TRUE(OpenForRead(file, f.Path)) << f.Path;
            CloseFile(file);
        }
        EXPECT_EQ(names, c.Names);
    }
}

TEST_F(FindFileTest, ExactSpellingComesFirst) {
    Write("README.TXT", Pattern(99));  // now two spellings of one DOS name
    std::string name;
    int32_t size = 0;
    uint32_t time = 0;
    ASSERT_TRUE(FindFile(PathOf("readme.txt"), name, size, time));
    EXPECT_EQ(name, "readme.txt");
    ASSERT_TRUE(FindFile(PathOf("Readme.Txt"), name, size, time));
    EXPECT_EQ(name, "README.TXT");  // lower in byte order
    DosFileHandle file;
    ASSERT_TRUE(OpenForRead(file, PathOf("readme.txt")));
    uint8_t buffer[200];
    uint16_t n = 0;
    ASSERT_TRUE(ReadBlock(file, buffer, sizeof buffer, n));
    EXPECT_EQ(n, 22);
    CloseFile(file);
}

TEST_F(FindFileTest, ReportsTheModificationTimeInLocalTime) {
    const time_t when = LocalTime(2001, 2, 3, 4, 5, 7);
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(PathOf("NOTES.TXT").c_str(), times), 0);
    std::string name;
    int32_t size = 0;
    uint32_t time = 0;
    ASSERT_TRUE(FindFile(PathOf("NOTES.TXT"), name, size, time));
    EXPECT_EQ(time, Packed(2001, 2, 3, 4, 5, 6));  // two-second steps

    // Before the DOS epoch there is no DOS date: the earliest one stands in.
    const time_t old = LocalTime(1975, 6, 1, 12, 0, 0);
    const struct timeval oldTimes[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(utimes(PathOf("NOTES.TXT").c_str(), oldTimes), 0);
    ASSERT_TRUE(FindFile(PathOf("NOTES.TXT"), name, size, time));
    EXPECT_EQ(time, Packed(1980, 1, 1, 0, 0, 0));
}

// What the receiver does: it finds and then opens (or creates) the upper-cased name that
// came over the line, while the host file may be spelled in lower case.
TEST_F(FindFileTest, OpenAndCreateReachTheFileUnderAnySpelling) {
    DosFileHandle file;
    ASSERT_TRUE(OpenForRead(file, Dir + "\\README.TXT"));
    uint8_t buffer[100];
    uint16_t n = 0;
    ASSERT_TRUE(ReadBlock(file, buffer, sizeof buffer, n));
    EXPECT_EQ(n, 22);
    CloseFile(file);

    ASSERT_TRUE(CreateFile(file, Dir + "\\Readme.Txt"));
    CloseFile(file);
    EXPECT_EQ(Read("readme.txt").size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(PathOf("Readme.Txt")));
}

// A drive letter means nothing on the host: D:\DOCS\*.TXT is the folder "D:/DOCS" under
// the working directory, and the name comes back without it.
TEST_F(FindFileTest, DriveLetterIsAnOrdinaryPartOfTheRelativePath) {
    std::filesystem::create_directories(PathOf("D:/DOCS"));
    Write("D:/DOCS/NOTES.TXT", Pattern(5));
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(Dir);
    std::string name;
    int32_t size = 0;
    uint32_t time = 0;
    const bool found = FindFile("D:\\DOCS\\*.TXT", name, size, time);
    std::filesystem::current_path(saved);
    ASSERT_TRUE(found);
    EXPECT_EQ(name, "NOTES.TXT");
    EXPECT_EQ(size, 5);
}

}  // namespace
