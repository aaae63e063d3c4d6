// The program entry: collects the four settings of one transfer session (direction, port,
// speed, path) from the command line or the prompts, runs exactly one session, and closes
// with a message and a tune.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zmodem/sender.h"
#include "zmodem/transfer_events.h"

// The sessions the entry dispatches to; tests put their own in. The entry gives each the
// status window and the results log as listeners, and Escape as the stop check.
struct SessionCalls {
    SendResult (*Send)(const std::vector<std::string>& paths, bool finishWithZfin, uint16_t port,
                       int32_t baud, const SessionHooks& hooks);
    bool (*Receive)(const std::string& path, uint16_t port, int32_t baud,
                    const SessionHooks& hooks);
    // Before either: what is wrong with the path (see PathProblem); nullptr checks nothing.
    std::string (*CheckPath)(bool sending, const std::string& path) = nullptr;
};

// What is wrong with a run's path before any line is touched, as the closing line says it:
// a receive directory that is missing, not a directory or not writable; a name to send that
// is missing (or a directory, or a pattern nothing matches), or a file it names that is
// read-only (a file to send is opened for writing too), cannot be opened, or is 2 GiB or
// longer. Empty when nothing is.
std::string PathProblem(bool sending, const std::string& path);

// The usage screen shown when there are no arguments, in its colours.
void ShowUsageScreen();

// The information a Linux user asks for before any transfer: "--help" or "-h" as the first
// argument gives the usage with the wiring settings, "--version" the version. Returns true
// and the text when the command line asks for one (the program then prints it to standard
// output and ends with 0, touching no port and no screen); false for every other command
// line, which keeps the design's rules ("-x" still means receive).
bool InformationRequested(int argc, const char* const* argv, std::string& text);

extern const char* const VERSION_TEXT;

// A line named where the port goes (a setting as DORVAK_COM1 takes it) wires COM1 now; the
// entry sets its clock for the speed later. Call before the console starts, which looks at
// whether standard input and output are the line.
void WireLineFromArguments(int argc, const char* const* argv);

// The real sessions.
SessionCalls RealSessions();

// Runs the entry after the units' start-up. Returns the exit code: 0 when the session did
// its job, 1 when it did not. A port or speed answer that is not a number ends the program
// at once with 106 (inside the console's number read).
int RunEntry(int argc, const char* const* argv, const SessionCalls& sessions);

// The command line's numbers: the whole text must be a decimal number (an optional sign
// and digits), else 0, as the runtime's conversion gives.
int32_t ArgumentNumber(const std::string& text);
// Whether the whole text is such a number (within 32 bits): "0" and "-0" are, "", "12x" and
// "+" are not.
bool IsArgumentNumber(const std::string& text);
