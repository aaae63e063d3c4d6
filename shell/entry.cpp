#include "shell/entry.h"

#include <cctype>
#include <cstdint>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/speaker.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

namespace {

constexpr int BLACK = 0, BLUE = 1, CYAN = 3, LIGHT_GREY = 7, YELLOW = 14, WHITE = 15;
constexpr size_t MAX_ARGUMENT_LENGTH = 80;
constexpr size_t MAX_PATH_LENGTH = 255;

struct Settings {
    char Direction = '\r';
    uint16_t Port = 0;
    int32_t Baud = 0;
    std::string Path;
    bool FinishWithZfin = true;
};

Settings CollectSettings(int argc, const char* const* argv) {
    using namespace platform;
    Settings s;
    int present = argc - 1;
    if (present >= 1) {
        std::string first = std::string(argv[1]).substr(0, MAX_ARGUMENT_LENGTH);
        s.Direction = first.empty() ? '\r' : first[0];
    } else {
        ShowUsageScreen();
        WriteText("Enter (S)end or [ Cr ] to Receive .. : ");
        s.Direction = ReadTypedChar();  // the rest of the line answers the next prompt
    }
    if (present >= 2) {
        s.Port = static_cast<uint16_t>(ArgumentNumber(argv[2]));
    } else {
        SetTextColor(CYAN);
        WriteLine();
        WriteText("Communication Port ( 1 - 2 ) : ");
        s.Port = static_cast<uint16_t>(ReadTypedNumber());
        DiscardTypedLine();
    }
    if (present >= 3) {
        s.Baud = static_cast<uint16_t>(ArgumentNumber(argv[3]));
    } else {
        WriteText("Baudrate ................... : ");
        s.Baud = ReadTypedNumber();
        DiscardTypedLine();
    }
    if (present >= 4) {
        s.Path = std::string(argv[4]).substr(0, MAX_PATH_LENGTH);
    } else {
        WriteText("Enter file/path name ....... : ");
        s.Path = ReadTypedLine().substr(0, MAX_PATH_LENGTH);
        DiscardTypedLine();
        ClearWindow();
    }
    return s;
}

void PlayTone(int hz, uint32_t ms) {
    platform::Sound(hz);
    platform::DelayMs(ms);
}

}  // namespace

void ShowUsageScreen() {
    using namespace platform;
    SetTextColor(CYAN);
    WriteLine("Dorvak ZMODEM file transfer, version 1.2");
    WriteLine("Written by the Dorvak developers for PCs with a modem or a null-modem cable");
    WriteLine();
    SetTextColor(WHITE);
    WriteLine("Command Line options are :");
    SetTextColor(YELLOW);
    WriteLine();
    WriteLine(std::string(26, ' ') + "[ DORVAK S <port> <Baud> <Path:Filename ]");
    WriteLine(std::string(26, ' ') + "[ DORVAK R <port> <Baud> <Path> ]");
    WriteLine();
    WriteLine("Note : Filename may be a wildcard pattern, e.g. C:\\DATA\\*.TXT ; 1st match sent");
    WriteLine();
    SetTextColor(WHITE);
    WriteLine("Where S=Send and R=Receive , Manual input Enabled .");
    WriteLine();
    SetTextColor(YELLOW);
    SetTextBackground(BLUE);
    WriteText(" Use Ctrl-Break to Abort ! ");
    WriteLine();
    SetTextBackground(BLACK);
    SetTextColor(WHITE);
    WriteLine();
    SetTextColor(YELLOW);
}

int32_t ArgumentNumber(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return 0;
    // Wide enough that no run of digits an 80-character argument can hold wraps before the
    // range check: a number past 32 bits is no number, not its value modulo 2^32.
    constexpr uint64_t LARGEST = static_cast<uint64_t>(INT32_MAX) + 1;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > LARGEST) return 0;
    }
    if (value == LARGEST && !negative) return 0;
    return negative ? static_cast<int32_t>(0 - static_cast<int64_t>(value))
                    : static_cast<int32_t>(value);
}

SessionCalls RealSessions() {
    return {SendSession, ReceiveSession, FileDelivered};
}

int RunEntry(int argc, const char* const* argv, const SessionCalls& sessions) {
    using namespace platform;
    SetDirectVideo(true);
    ClearWindow();
    Settings s = CollectSettings(argc, argv);
    ClearWindow();
    PlayTone(1000, 50);
    PlayTone(455, 50);
    NoSound();
    if (s.Path == "*.*") s.FinishWithZfin = false;
    if (s.Path.empty()) s.Path = ".";
    SetTextColor(BLACK);
    SetTextBackground(LIGHT_GREY);
    ClearWindow();

    bool done;
    if (s.Direction == 'S' || s.Direction == 's') {
        done = sessions.Send(s.Path, s.FinishWithZfin, s.Port, s.Baud) && sessions.Delivered();
    } else {
        done = sessions.Receive(s.Path, s.Port, s.Baud);
    }

    WriteLine();
    WriteLine();
    SetTextColor(WHITE);
    SetTextBackground(BLACK);
    ClearWindow();
    WriteLine(" ZModem Dorvak Down Communication port Released .");
    FlushScreen();
    PlayTone(2000, 40);
    PlayTone(455, 30);
    PlayTone(1000, 40);
    NoSound();
    return done ? 0 : 1;
}
