// A transfer's screen when standard output is not a terminal: the status window becomes a
// readable log, one line per field change and status message.
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/machine/clock.h"
#include "tests/display/display_fixture.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string ReadAll(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    return out;
}

TEST(StatusWindowLog, ReadsAsAListOfWhatAppeared) {
    FreshDisplay();
    platform::UseVirtualClock();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    platform::StartConsoleOn(out[1], -1, -1);
    platform::SetTextColor(0);
    platform::SetTextBackground(7);
    platform::ClearWindow();
    OpenStatusWindow(" Dorvak [ Zmodem ] 1.2\xE1  ");
    ShowStatus("Initializing Remote ...        ");
    ShowFileName("README.TXT");
    ShowFileSize(30000);
    ShowBlockCheck(true);
    ShowTransferTime(30000, 9600);
    for (int32_t position = 0; position <= 30000; position += 1024) {
        ShowCurrentByte(position);
        platform::DelayMs(107);
    }
    ShowCurrentByte(30000);
    ShowStatus("Sending EOF                    ");
    CloseStatusWindow();
    platform::SetTextColor(15);
    platform::SetTextBackground(0);
    platform::ClearWindow();
    platform::WriteLine(" ZModem Dorvak Down Communication port Released .");
    platform::StopConsole();
    close(out[1]);
    std::string log = ReadAll(out[0]);
    close(out[0]);
    platform::UseRealClock();

    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    std::vector<std::string> lines = Lines(log);
    auto count = [&lines](const std::string& text) {
        int n = 0;
        for (const std::string& line : lines)
            n += line == text ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count("Dorvak [ Zmodem ] 1.2\xc3\x9f"), 1) << log;
    EXPECT_EQ(count("File name .....:"), 1) << log;
    EXPECT_EQ(count("File name .....:README.TXT"), 1) << log;
    EXPECT_EQ(count("File size .....:30000"), 1) << log;
    EXPECT_EQ(count("Blocks in File.:235"), 1) << log;
    EXPECT_EQ(count("Block check....:32 Bits Cyclic Redundany Checking"), 1) << log;
    EXPECT_EQ(count("Transfer time..:0.52 Minutes ."), 1) << log;
    EXPECT_EQ(count("<< Press Escape to Abort >>"), 1) << log;
    EXPECT_EQ(count("Initializing Remote ..."), 1) << log;
    EXPECT_EQ(count("Sending EOF"), 1) << log;
    EXPECT_EQ(count("Current Byte...:30000"), 1) << log;
    EXPECT_EQ(lines.back(), " ZModem Dorvak Down Communication port Released .") << log;
    // The last progress comes before the news that followed it.
    auto at = [&lines](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    EXPECT_LT(at("Current Block..:235"), at("Sending EOF")) << log;
    EXPECT_LT(at("Initializing Remote ..."), at("File name .....:README.TXT")) << log;
    int progress = 0;
    for (const std::string& line : lines)
        progress += line.rfind("Current Byte", 0) == 0 ? 1 : 0;
    // Three seconds of updates, ten a second: a few lines, not thirty.
    EXPECT_LE(progress, 6) << log;
    FreshDisplay();
}

}  // namespace

namespace {

// The status line is not cleared before a message, as designed: the screen keeps the tail
// of a longer one after a short one, but the log shows the message itself, and the screen
// text again once the row changes otherwise.
TEST(StatusWindowLog, AShortMessageOverALongerOneIsLoggedAsItself) {
    FreshDisplay();
    platform::UseVirtualClock();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    platform::StartConsoleOn(out[1], -1, -1);
    OpenStatusWindow(" Dorvak [ Zmodem ] 1.2\xE1  ");
    ShowStatus("Initializing Remote ...                           ");
    ShowStatus("Timeout");
    ShowStatus("Sending CAN                                   ");
    CloseStatusWindow();
    platform::StopConsole();
    close(out[1]);
    std::string log = ReadAll(out[0]);
    close(out[0]);
    platform::UseRealClock();
    std::vector<std::string> lines = Lines(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Timeout"), lines.end()) << log;
    EXPECT_EQ(log.find("Timeoutizing"), std::string::npos) << log;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Sending CAN"), lines.end()) << log;
}

}  // namespace
