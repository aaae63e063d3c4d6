// The status window drawn on the real terminal, for tests/scripts/terminal_status_window.sh,
// which runs this case in tmux and reads the pane. Skipped unless DORVAK_DRAW_DEMO=1.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/display/display_fixture.h"

namespace {

TEST(DrawDemo, StatusWindowOnTheTerminal) {
    const char* demo = std::getenv("DORVAK_DRAW_DEMO");
    if (demo == nullptr || std::string(demo) != "1") {
        GTEST_SKIP() << "draws on the terminal only with DORVAK_DRAW_DEMO=1";
    }
    ResetStatusWindow();
    ResetWindowStack();
    platform::ResetMachine();
    platform::StartConsole();
    platform::SetTextColor(0);
    platform::SetTextBackground(7);
    platform::ClearWindow();
    OpenStatusWindow(" Dorvak [ Zmodem ] 1.2\xE1  ");
    // A received name carrying a bell and an escape sequence: the cells show their glyphs,
    // the terminal must never see them as control bytes.
    ShowFileName(
        "A\x07"
        "B\x1B[31mC");
    ShowFileSize(1500);
    ShowBlockCheck(true);
    ShowTransferTime(1500, 9600);
    ShowCurrentByte(1024);
    ShowErrorCount(0);
    ShowLastFrame(10);
    ShowStatus("Sending file data");
    platform::FlushScreen();
    // The script reads the pane now and presses a key when it is done; it never waits long.
    for (int i = 0; i < 300 && !platform::KeyWaiting(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bool keyCame = platform::KeyWaiting();
    CloseStatusWindow();
    platform::StopConsole();
    EXPECT_TRUE(keyCame);
    ResetStatusWindow();
    ResetWindowStack();
}

}  // namespace
