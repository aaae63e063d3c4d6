#include "shell/entry.h"

#include <cctype>
#include <cstdint>

#include "display/transfer_log.h"
#include "platform/console/console.h"
#include "platform/machine/clock.h"
#include "platform/machine/speaker.h"
#include "platform/machine/wiring.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

namespace {

constexpr int BLACK = 0, BLUE = 1, CYAN = 3, LIGHT_GREY = 7, YELLOW = 14, WHITE = 15;
constexpr size_t MAX_ARGUMENT_LENGTH = 80;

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
        // Whole: a path cut short names another file or directory. The sessions judge its
        // length.
        s.Path = argv[4];
    } else {
        WriteText("Enter file/path name ....... : ");
        s.Path = ReadTypedLine();
        // A line longer than one read takes goes on in the next.
        s.Path += ReadTypedLine();
        DiscardTypedLine();
        ClearWindow();
    }
    return s;
}

// What the run did, in one line that stays after the window has gone: each file with its
// bytes, seconds and rate, or why it failed; when no file got that far, the last status and
// what the port is wired to.
std::string SummaryLine(bool sending, uint16_t port) {
    std::string files = TransferSummary();
    if (!files.empty()) return std::string(sending ? " Sent: " : " Received: ") + files;
    std::string line = sending ? " Nothing sent" : " Nothing received";
    if (!Transfers.LastStatus.empty()) line += ": " + Transfers.LastStatus;
    std::string wiring = platform::ComPortWiring(port);
    line += wiring.empty() ? " (COM" + std::to_string(port) + " has no line)"
                           : " (COM" + std::to_string(port) + " is " + wiring + ")";
    return line;
}

void PlayTone(int hz, uint32_t ms) {
    platform::Sound(hz);
    platform::DelayMs(ms);
}

}  // namespace

const char* const VERSION_TEXT = "Dorvak ZMODEM file transfer, version 1.2";

namespace {

constexpr const char* HELP_TEXT =
    "Usage:\n"
    "  dorvak S <port> <Baud> <Path:Filename>   send one file (the first match of a pattern)\n"
    "  dorvak R <port> <Baud> <Path>            receive files into a directory\n"
    "  dorvak --help | -h                       this text\n"
    "  dorvak --version                         the version\n"
    "\n"
    "Whatever is missing from the command line is asked for. S or s sends, any other\n"
    "letter receives. Escape aborts a transfer; Ctrl-C ends the program.\n"
    "\n"
    "Wiring: DORVAK_COM1 .. DORVAK_COM4 say what each COM port is connected to:\n"
    "  (unset)              /dev/ttyS0 .. /dev/ttyS3, the host's own COM1..COM4\n"
    "  /dev/ttyUSB0         a serial device, raw; carrier from DCD\n"
    "  /dev/ttyUSB0,clocal  the same with carrier always on (three-wire cable)\n"
    "  /dev/pts/7           a pseudo-terminal; carrier while its other side is open\n"
    "  tcp:HOST:PORT        a TCP connection; carrier while connected\n"
    "  exec:COMMAND         a command run by /bin/sh -c, on its standard input and output\n"
    "  stdio                Dorvak's own standard input and output, as a terminal\n"
    "                       program's transfer command (the screen goes to /dev/tty)\n"
    "DORVAK_TAP=FILE records every byte that crosses the line, each way, with its time.\n"
    "\n"
    "Exit status: 0 the transfer did its job, 1 it did not, 106 an answer that is not a\n"
    "number, 255 Ctrl-C.\n";

}  // namespace

bool InformationRequested(int argc, const char* const* argv, std::string& text) {
    if (argc < 2) return false;
    std::string option = argv[1];
    if (option == "--help" || option == "-h") {
        text = std::string(VERSION_TEXT) + "\n\n" + HELP_TEXT;
        return true;
    }
    if (option == "--version") {
        text = std::string(VERSION_TEXT) + "\n";
        return true;
    }
    return false;
}

void ShowUsageScreen() {
    using namespace platform;
    SetTextColor(CYAN);
    WriteLine(VERSION_TEXT);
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
    bool sending = s.Direction == 'S' || s.Direction == 's';
    if (sending) {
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
    WriteLine(SummaryLine(sending, s.Port));
    FlushScreen();
    PlayTone(2000, 40);
    PlayTone(455, 30);
    PlayTone(1000, 40);
    NoSound();
    return done ? 0 : 1;
}
