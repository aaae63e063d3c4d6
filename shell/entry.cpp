#include "shell/entry.h"

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "display/status_window.h"
#include "files/file_access.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/host/process.h"
#include "platform/machine/clock.h"
#include "platform/machine/speaker.h"
#include "platform/machine/wiring.h"
#include "shell/ports.h"
#include "shell/session_view.h"
#include "shell/transfer_log.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

namespace {

constexpr int BLACK = 0, BLUE = 1, CYAN = 3, LIGHT_GREY = 7, YELLOW = 14, WHITE = 15;
constexpr size_t MAX_ARGUMENT_LENGTH = 80;
constexpr int NOT_A_NUMBER_EXIT = 106;
constexpr int32_t UART_FASTEST = 57600;  // divisor 2 on the PC's clock
constexpr int32_t UART_CLOCK = 115200;   // the PC's UART clock over 16
constexpr int MAX_CLOCK = 64;

struct Settings {
    char Direction = '\r';
    uint16_t Port = 0;
    int32_t Baud = 0;
    std::string Path;                  // the receive directory, or the first name to send
    std::vector<std::string> Sending;  // every name to send, in the order given
    bool FinishWithZfin = true;
};

constexpr int MISTAKE_EXIT = 1;
constexpr int32_t FIRST_PORT = 1, LAST_PORT = 4;

// A port or speed on the command line that is no number ends the run at once, as the same
// answer at the prompt does, and says which argument it was (taken as 0 it would run the
// line at 110 bit/s and fail much later for no reason given).
int32_t NumberArgument(const char* text, const char* what, const char* example) {
    if (IsArgumentNumber(text)) return ArgumentNumber(text);
    platform::ShowLineBelowScreen(
        std::string(" The ") + what + " \"" + text + "\" is not a number (" + example + ")", true);
    platform::ExitProgram(NOT_A_NUMBER_EXIT);
}

// The same at the prompt; the console has said what was typed.
int32_t TypedNumber() {
    int32_t value = 0;
    if (!platform::ReadTypedNumber(value)) platform::ExitProgram(NOT_A_NUMBER_EXIT);
    return value;
}

// The wiring setting with its clock option set to `clock` (one it had is replaced).
std::string WithClock(const std::string& setting, int clock) {
    std::string text = setting;
    size_t at = text.rfind(",clock=");
    if (at != std::string::npos) {
        size_t end = text.find(',', at + 1);
        text.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return text + ",clock=" + std::to_string(clock);
}

// The clock (1 to 64 times the PC's) on which the UART runs at exactly `asked` bit/s, and
// the speed to program for it; false when none does.
bool ClockForSpeed(int32_t asked, int& clock, int32_t& give) {
    if (asked <= 0) return false;
    for (int c = 1; c <= MAX_CLOCK; ++c) {
        int64_t scaled = static_cast<int64_t>(UART_CLOCK) * c;
        if (scaled % asked != 0 || scaled / asked < 2) continue;
        clock = c;
        give = static_cast<int32_t>(UART_CLOCK / (scaled / asked));
        return true;
    }
    return false;
}

// A line named where the port goes, as it would stand in DORVAK_COM1.
bool IsLineSetting(const std::string& text) {
    for (const char* kind : {"/", "tcp:", "telnet:", "rfc2217:", "exec:"}) {
        if (text.starts_with(kind)) return true;
    }
    return text == "stdio" || text.starts_with("stdio,");
}

// COM1 is wired to the line given for this run. Above the UART's fastest, the clock that
// runs the line at exactly the speed asked is set with it, unless the setting names one.
void WireLineGiven(Settings& s, const std::string& line) {
    std::string setting = line;
    int clock = 1;
    int32_t give = s.Baud;
    if (s.Baud > UART_FASTEST && setting.find(",clock=") == std::string::npos &&
        ClockForSpeed(s.Baud, clock, give)) {
        setting = WithClock(setting, clock);
        s.Baud = give;
    }
    platform::WireComPort(1, setting);
}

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
    std::string line;
    if (present >= 2 && IsLineSetting(argv[2])) {
        line = argv[2];
        s.Port = 1;
    } else if (present >= 2) {
        int32_t port = NumberArgument(argv[2], "port", "1 to 4, or a line such as /dev/ttyUSB0");
        // The driver would take port 9 for COM4 and 0 for COM1: a line nobody named.
        if (port < FIRST_PORT || port > LAST_PORT) {
            platform::ShowLineBelowScreen(
                std::string(" The port ") + argv[2] + " is not one of COM1 to COM4 (1 to 4)", true);
            platform::ExitProgram(MISTAKE_EXIT);
        }
        s.Port = static_cast<uint16_t>(port);
    } else {
        SetTextColor(CYAN);
        WriteLine();
        WriteText("Communication Port ( 1 - 2 ) : ");
        s.Port = static_cast<uint16_t>(TypedNumber());
        DiscardTypedLine();
    }
    if (present >= 3) {
        // Taken whole, as at the prompt: kept in 16 bits, 76800 would run the line at 11520.
        s.Baud = NumberArgument(argv[3], "speed", "bits per second, e.g. 57600");
    } else {
        WriteText("Baudrate ................... : ");
        s.Baud = TypedNumber();
        DiscardTypedLine();
    }
    if (!line.empty()) WireLineGiven(s, line);
    if (present >= 4) {
        // Whole: a path cut short names another file or directory. The sessions judge its
        // length. Sending, every name after the speed is sent, as the shell expands them.
        s.Path = argv[4];
        for (int i = 4; i <= present; ++i)
            s.Sending.push_back(argv[i]);
    } else {
        WriteText("Enter file/path name ....... : ");
        s.Path = ReadTypedLine();
        // A line longer than one read takes goes on in the next.
        s.Path += ReadTypedLine();
        DiscardTypedLine();
        ClearWindow();
        s.Sending = {s.Path};
    }
    return s;
}

// What the run did, in one line that stays after the window has gone: each file with its
// bytes, seconds and rate, or why it failed; when no file got that far, why the session
// failed (else the last status) and what the port is wired to.
std::string SummaryLine(bool sending, uint16_t port) {
    std::string files = TransferSummary(sending);
    if (!files.empty()) return std::string(sending ? " Sent: " : " Received: ") + files;
    std::string line = sending ? " Nothing sent" : " Nothing received";
    const std::string& why =
        Transfers.SessionReason.empty() ? Transfers.LastStatus : Transfers.SessionReason;
    if (!why.empty()) line += ": " + why;
    std::string wiring = platform::ComPortWiring(port);
    line += wiring.empty() ? " (COM" + std::to_string(port) + " has no line)"
                           : " (COM" + std::to_string(port) + " is " + wiring + ")";
    return line;
}

// The run under way, for a closing line when it is ended from outside.
struct RunUnderWay {
    bool Active = false;
    bool Sending = false;
    uint16_t Port = 0;
};
RunUnderWay Run;

// Ctrl-C (or a signal, or a fatal error of the window stack) ends the program inside the
// session: the closing line is given all the same, before the console puts the terminal
// back. Runs as an exit hook, so only while a run is under way.
void CloseRunAtExit() {
    if (!Run.Active) return;
    Run.Active = false;
    NoteRunEnded(EndedFromOutside());
    platform::ShowLineBelowScreen(SummaryLine(Run.Sending, Run.Port), true);
}

// Above the UART's fastest the line runs at that, not at the speed asked: said before the
// transfer, with the clock setting (and the speed to give with it) that runs the line at
// exactly the speed asked, when one does. Empty when the line runs as fast as asked.
std::vector<std::string> SlowerLineNotice(uint16_t port, int32_t asked) {
    int64_t runs = static_cast<int64_t>(UART_FASTEST) * platform::ComPortClock(port);
    if (asked <= runs) return {};
    std::string com = "COM" + std::to_string(port);
    std::vector<std::string> lines = {com + " runs at " + std::to_string(runs) +
                                      " bit/s, not the " + std::to_string(asked) +
                                      ": the UART's fastest on its clock."};
    int clock = 1;
    int32_t give = asked;
    if (ClockForSpeed(asked, clock, give)) {
        std::string setting = WithClock(platform::ComPortWiring(port), clock);
        std::string with = give == UART_FASTEST ? "" : " with the speed " + std::to_string(give);
        lines.push_back("DORVAK_" + com + "='" + setting + "'" + with + " runs it at " +
                        std::to_string(asked) + ".");
        return lines;
    }
    lines.push_back("No clock= setting runs it at exactly " + std::to_string(asked) + ".");
    return lines;
}

}  // namespace

std::string PathProblem(bool sending, const std::string& path) {
    using platform::DirectoryCheck;
    if (!sending) {
        switch (platform::DosCheckDirectory(path)) {
            case DirectoryCheck::Writable:
                return "";
            case DirectoryCheck::Missing:
                return " Nothing received: the directory " + path + " does not exist";
            case DirectoryCheck::NotADirectory:
                return " Nothing received: " + path + " is not a directory";
            case DirectoryCheck::NotWritable:
                return " Nothing received: the directory " + path + " cannot be written";
        }
    }
    const std::vector<FoundFile> files = FindFiles(path);
    for (const FoundFile& f : files) {
        // What the session would find only after the handshake, said now: with no receiver
        // the run would end on a silence instead.
        if (f.Size > INT32_MAX) return " Nothing sent: " + f.Path + ": " + TOO_LONG_TO_OFFER;
        DosFileHandle file;
        bool opens = OpenForRead(file, f.Path);
        CloseFile(file);
        if (opens) continue;
        std::string problem = LastFileProblem();
        if (problem == "permission denied")
            return " Nothing sent: " + f.Path +
                   " is read-only (a file to send is opened for writing too)";
        return " Nothing sent: " + f.Path + ": cannot open it: " +
               (problem.empty() ? std::string("not a file that can be read") : problem);
    }
    if (!files.empty()) return "";
    if (platform::DosCheckDirectory(path) != DirectoryCheck::Missing &&
        platform::DosCheckDirectory(path) != DirectoryCheck::NotADirectory)
        return " Nothing sent: " + path + " is a directory; name a file in it";
    if (path.find_first_of("*?") != std::string::npos)
        return " Nothing sent: no file matches " + path;
    return " Nothing sent: " + path + ": no such file";
}

namespace {

void PlayTone(int hz, uint32_t ms) {
    platform::Sound(hz);
    platform::DelayMs(ms);
}

}  // namespace

#ifndef DORVAK_VERSION
#error "DORVAK_VERSION comes from project() in CMakeLists.txt"
#endif
const char* const VERSION_TEXT = "Dorvak ZMODEM file transfer, version " DORVAK_VERSION;

namespace {

constexpr const char* HELP_TEXT =
    "Usage:\n"
    "  dorvak S <port> <Baud> <Path:Filename>...  send every file named, in one session\n"
    "  dorvak R <port> <Baud> <Path>            receive files into a directory\n"
    "  <port> is 1 to 4 (COM1..COM4, wired as below), or a line as it would stand in\n"
    "  DORVAK_COM1, which wires COM1 for this run:\n"
    "    dorvak S 1 57600 *.txt                   every .txt file of this folder\n"
    "    dorvak S /dev/ttyUSB0 115200 a.zip b.zip  the device at 115200, no clock= needed\n"
    "  dorvak --help | -h                       this text\n"
    "  dorvak --version                         the version\n"
    "  dorvak --ports                           what COM1..COM4 are wired to, and this\n"
    "                                           machine's serial devices (opens nothing)\n"
    "\n"
    "Whatever is missing from the command line is asked for. S or s sends, any other\n"
    "letter receives. A port or speed that is not a number ends the run at once (106);\n"
    "a port outside 1 to 4, and a name to send that is missing, a directory, read-only\n"
    "or 2 GiB or longer, end it at once with 1, naming it: nothing is sent.\n"
    "Escape aborts a transfer; Ctrl-C ends the program. The last line says what the run\n"
    "did (on standard error too when a run failed and the output is not a terminal).\n"
    "\n"
    "Rules you may not guess:\n"
    "  - the names to send go in one session, in the order given; a pattern sends its\n"
    "    matches in name order and passes over names that start with a dot, as the shell\n"
    "    does (a dot file named on its own is sent); a file the receiver skips is\n"
    "    followed by the next; the exit status is 0 only when every file arrived or was\n"
    "    there already;\n"
    "  - received names are upper-cased, a to z only (resume.txt arrives as RESUME.TXT,\n"
    "    r\xC3\xA9sum\xC3\xA9.txt as R\xC3\xA9SUM\xC3\xA9.TXT);\n"
    "  - an existing file is never overwritten: a shorter one is continued when the\n"
    "    sender asks to resume (sz -r), otherwise skipped (exit 1);\n"
    "  - file times are kept in 2-second steps (DOS dates, 1980 to 2107);\n"
    "  - a file to send is opened for reading and writing: a read-only one is refused.\n"
    "\n"
    "Speed: 110 to 57600 bit/s, the range of the 8250 UART on the PC's clock (57600 is\n"
    "its smallest divisor, 2). Asked for more, the line runs at its fastest and a notice\n"
    "names the clock= setting that gets the speed asked: ,clock=2 runs 57600 as 115200.\n"
    "\n"
    "Wiring: DORVAK_COM1 .. DORVAK_COM4 say what each COM port is connected to:\n"
    "  (unset)              /dev/ttyS0 .. /dev/ttyS3, the host's own COM1..COM4\n"
    "  /dev/ttyUSB0         a serial device, raw; carrier from DCD\n"
    "  /dev/ttyUSB0,clocal  the same with carrier always on (three-wire cable)\n"
    "  /dev/pts/7           a pseudo-terminal; carrier while its other side is open\n"
    "  tcp:HOST:PORT        a TCP connection; carrier while connected\n"
    "  telnet:HOST:PORT     a telnet connection in binary mode; carrier while connected\n"
    "  rfc2217:HOST:PORT    telnet with the COM-PORT option: the remote port's speed and\n"
    "                       format follow Dorvak, carrier from its DCD\n"
    "  exec:COMMAND         a command run by /bin/sh -c, on its standard input and output\n"
    "  stdio                Dorvak's own standard input and output, as a terminal\n"
    "                       program's transfer command (the screen goes to /dev/tty)\n"
    "Options after a comma, in any order, after any of these:\n"
    "  ,clocal              carrier always on (three-wire cable, a remote port with no\n"
    "                       modem lines)\n"
    "  ,clock=N             the UART's clock is N (1..64) times the PC's: 57600 runs at\n"
    "                       N x 57600 (,clock=2: 115200; ,clock=16: 921600)\n"
    "\n"
    "Environment:\n"
    "  DORVAK_COM1..4       the wiring above\n"
    "  DORVAK_TAP=FILE      records every byte that crosses the line, each way, with its\n"
    "                       time (read it with tapdecode)\n"
    "  DORVAK_EXEC_STDERR=FILE  where an exec: command's standard error goes (appended;\n"
    "                       otherwise it is dropped)\n"
    "\n"
    "Exit status: 0 the transfer did its job, 1 it did not (or the path was wrong), 106 a\n"
    "port or speed that is not a number, 255 Ctrl-C or SIGTERM, SIGHUP, SIGQUIT.\n";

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
    if (option == "--ports") {
        text = PortsReport();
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

namespace {

// The whole text as a decimal number with an optional sign, within 32 bits.
bool ParseArgumentNumber(const std::string& text, int32_t& result) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    // Wide enough that no run of digits an 80-character argument can hold wraps before the
    // range check: a number past 32 bits is no number, not its value modulo 2^32.
    constexpr uint64_t LARGEST = static_cast<uint64_t>(INT32_MAX) + 1;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > LARGEST) return false;
    }
    if (value == LARGEST && !negative) return false;
    result = negative ? static_cast<int32_t>(0 - static_cast<int64_t>(value))
                      : static_cast<int32_t>(value);
    return true;
}

}  // namespace

bool IsArgumentNumber(const std::string& text) {
    int32_t value = 0;
    return ParseArgumentNumber(text, value);
}

int32_t ArgumentNumber(const std::string& text) {
    int32_t value = 0;
    return ParseArgumentNumber(text, value) ? value : 0;
}

void WireLineFromArguments(int argc, const char* const* argv) {
    if (argc >= 3 && IsLineSetting(argv[2])) platform::WireComPort(1, argv[2]);
}

SessionCalls RealSessions() {
    return {SendSession, ReceiveSession, PathProblem};
}

int RunEntry(int argc, const char* const* argv, const SessionCalls& sessions) {
    using namespace platform;
    SetDirectVideo(true);
    ClearWindow();
    Settings s = CollectSettings(argc, argv);
    bool sending = s.Direction == 'S' || s.Direction == 's';
    if (s.Path.empty()) s.Path = ".";
    if (s.Sending.empty() || s.Sending[0].empty()) s.Sending = {s.Path};
    // Every name is checked before the line is touched: a typo in a list is mended and the
    // command run again, with nothing half sent.
    for (const std::string& path : sending ? s.Sending : std::vector<std::string>{s.Path}) {
        std::string problem = sessions.CheckPath ? sessions.CheckPath(sending, path) : "";
        if (!problem.empty()) {
            ShowLineBelowScreen(problem, true);
            return MISTAKE_EXIT;
        }
    }
    ClearWindow();
    PlayTone(1000, 50);
    PlayTone(455, 50);
    NoSound();
    if (s.Sending.size() == 1 && s.Sending[0] == "*.*") s.FinishWithZfin = false;
    SetTextColor(BLACK);
    SetTextBackground(LIGHT_GREY);
    ClearWindow();
    // Above the status window, there for the whole transfer (and in the log at once).
    for (const std::string& line : SlowerLineNotice(s.Port, s.Baud))
        WriteLine(line);

    bool done;
    Run = {true, sending, s.Port};
    platform::RegisterExitHook(CloseRunAtExit);
    if (const char* problem = OpenStatusWindow(SESSION_WINDOW_TITLE)) {
        // A failure of the program, not of the user: reporting it as success would hide it
        // from whoever started the program. The console is put back first, so the message
        // stands on its own line below the last screen.
        platform::RunExitHooks();
        std::fputs(problem, stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return 1;
    }
    const SessionHooks hooks = WindowAndLogHooks();
    // A break during the session is its stop request: it cancels the peer, gives the port
    // and the screen back and returns, and the run ends here as a break ends it.
    platform::HoldBreak(true);
    if (sending) {
        done = sessions.Send(s.Sending, s.FinishWithZfin, s.Port, s.Baud, hooks).Delivered;
    } else {
        done = sessions.Receive(s.Path, s.Port, s.Baud, hooks);
    }
    platform::HoldBreak(false);
    CloseStatusWindow();
    if (platform::BreakRequested()) {
        Run.Active = false;
        ShowLineBelowScreen(SummaryLine(sending, s.Port), true);
        platform::CheckBreak();
    }

    WriteLine();
    WriteLine();
    SetTextColor(WHITE);
    SetTextBackground(BLACK);
    ClearWindow();
    WriteLine(" ZModem Dorvak Down Communication port Released .");
    Run.Active = false;
    // Below the screen, not on it: the line can be longer than a row, and a script that
    // reads the log's last line gets all of it. A script that keeps only standard error
    // learns why a run failed.
    ShowLineBelowScreen(SummaryLine(sending, s.Port), !done);
    FlushScreen();
    PlayTone(2000, 40);
    PlayTone(455, 30);
    PlayTone(1000, 40);
    NoSound();
    return done ? 0 : 1;
}
