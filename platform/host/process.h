// Ending the program: every exit (normal, an exit code chosen by the program, the break
// key, a fatal signal) runs the registered restore hooks once, in reverse order of
// registration, so that the terminal and serial devices are put back.
#pragma once

namespace platform {

using ExitHook = void (*)();

// Registers a hook; registering the same hook twice keeps one.
void RegisterExitHook(ExitHook hook);
// Registers a hook for a fault (SIGSEGV, SIGABRT, ...) or a second break before the first
// was seen: it runs inside the signal handler, so it may only make async-signal-safe calls
// on data saved beforehand (tcsetattr with saved modes, write of a saved sequence).
void RegisterFaultHook(ExitHook hook);
// Runs the hooks and ends the process with the code.
[[noreturn]] void ExitProgram(int code);
// Installs the signal handlers. SIGINT, SIGTERM, SIGHUP and SIGQUIT raise the break flag
// (see CheckBreak); faults (SIGSEGV, SIGABRT, ...) run the fault hooks and end the process
// by the same signal. Called once at start.
void InstallSignalHandlers();
// Runs the hooks now (for a normal return from main). Safe to call more than once.
void RunExitHooks();

}  // namespace platform

namespace platform {

// The break key (Ctrl-C on the terminal), SIGTERM, SIGHUP and SIGQUIT only raise a flag;
// the program ends with exit code 255, every exit hook run, at the next console call or
// DelayMs that checks it, as DOS checks for Ctrl-Break; unless the break is held.
void CheckBreak();
// While held, a break only raises the flag: CheckBreak leaves it raised and returns, and the
// program asks BreakRequested when it can stop what it is doing in good order (a transfer
// tells its peer first). A second break while the first is raised still ends the program at
// once. Letting go ends nothing by itself: call CheckBreak after.
void HoldBreak(bool held);
// Whether a break was raised and the program has not ended for it yet.
bool BreakRequested();
// The signal that raised the break (SIGINT for Ctrl-C, SIGTERM, SIGHUP, SIGQUIT); 0 when
// none did.
int BreakSignal();

}  // namespace platform
