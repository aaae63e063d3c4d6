#include "platform/host/process.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

constexpr int MAX_EXIT_HOOKS = 32;
constexpr int MAX_FAULT_HOOKS = 8;
constexpr int BREAK_EXIT_CODE = 255;

// Asked to end (the terminal closed, a kill, Ctrl-\): the same orderly end as the break key.
constexpr int END_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT};
// Signals that end the process at once by default: faults, and those nobody sends to end a
// program on purpose. The terminal and devices are put back inside the handler.
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGTRAP,
                                 SIGSYS,  SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};
constexpr int FATAL_SIGNAL_COUNT = sizeof(FATAL_SIGNALS) / sizeof(FATAL_SIGNALS[0]);

// Fixed arrays rather than vectors: the fault hooks run from signal handlers, where nothing
// may allocate.
struct ProcessState {
    ExitHook Hooks[MAX_EXIT_HOOKS] = {};
    volatile sig_atomic_t HookCount = 0;
    ExitHook FaultHooks[MAX_FAULT_HOOKS] = {};
    volatile sig_atomic_t FaultHookCount = 0;
    volatile sig_atomic_t BreakPending = 0;
    volatile sig_atomic_t BreakSignal = 0;  // the signal that raised the break last
    bool BreakHeld = false;
    bool HandlersInstalled = false;
    struct sigaction Previous[FATAL_SIGNAL_COUNT] = {};
};

ProcessState Process;

int FatalIndex(int sig) {
    for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) {
        if (FATAL_SIGNALS[i] == sig) return i;
    }
    return -1;
}

void RunFaultHooks() {
    while (Process.FaultHookCount > 0) {
        int last = Process.FaultHookCount - 1;
        ExitHook hook = Process.FaultHooks[last];
        Process.FaultHookCount = last;
        hook();
    }
}

// Puts the terminal and devices back with the fault hooks' saved settings, then gives the
// signal back to what handled it before (the default action, or a sanitizer's handler) so
// the parent sees the real cause. A fault raised by an instruction is left to recur on
// return, so that handler sees the genuine fault address.
void OnFatalSignal(int sig, siginfo_t* info, void*) {
    RunFaultHooks();
    int index = FatalIndex(sig);
    if (index < 0) _exit(128 + sig);
    sigaction(sig, &Process.Previous[index], nullptr);
    bool fromKernel = info != nullptr && info->si_code > 0;
    bool synchronous = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    if (synchronous && fromKernel) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // An earlier disposition that let the process live (a handler that returned) still
    // ends it here: the hooks have already put the machine back.
    _exit(128 + sig);
}

// The break key and the end signals only raise a flag, as DOS does for Ctrl-Break; the
// program ends at the next check with every exit hook run in order. A second one before any
// check came ends the program at once (restoring as after a fault), so a busy loop that
// never checks cannot keep the user from leaving.
void OnBreakSignal(int signal) {
    if (Process.BreakPending) {
        RunFaultHooks();
        _exit(BREAK_EXIT_CODE);
    }
    Process.BreakSignal = signal;
    Process.BreakPending = 1;
}

void RunExitHooksAtExit() {
    RunExitHooks();
}

}  // namespace

void RegisterExitHook(ExitHook hook) {
    if (hook == nullptr) return;
    for (int i = 0; i < Process.HookCount; ++i) {
        if (Process.Hooks[i] == hook) return;
    }
    if (Process.HookCount >= MAX_EXIT_HOOKS) return;
    Process.Hooks[Process.HookCount] = hook;
    Process.HookCount = Process.HookCount + 1;
}

void RegisterFaultHook(ExitHook hook) {
    if (hook == nullptr) return;
    for (int i = 0; i < Process.FaultHookCount; ++i) {
        if (Process.FaultHooks[i] == hook) return;
    }
    if (Process.FaultHookCount >= MAX_FAULT_HOOKS) return;
    Process.FaultHooks[Process.FaultHookCount] = hook;
    Process.FaultHookCount = Process.FaultHookCount + 1;
}

void RunExitHooks() {
    // Each hook is taken off before it runs, so a signal arriving during a hook never runs
    // it a second time, and a later call runs only hooks registered since.
    while (Process.HookCount > 0) {
        int last = Process.HookCount - 1;
        ExitHook hook = Process.Hooks[last];
        Process.HookCount = last;
        hook();
    }
}

[[noreturn]] void ExitProgram(int code) {
    RunExitHooks();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

void InstallSignalHandlers() {
    if (Process.HandlersInstalled) return;
    Process.HandlersInstalled = true;
    std::atexit(RunExitHooksAtExit);

    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnBreakSignal;
    action.sa_flags = 0;  // no SA_RESTART: a blocked read comes back so the flag is seen
    sigaction(SIGINT, &action, nullptr);
    for (int sig : END_SIGNALS) {
        struct sigaction previous = {};
        sigaction(sig, nullptr, &previous);
        // A signal the parent chose to ignore (nohup) stays ignored.
        if (previous.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
    }
    // A peer that went away (a closed pipe or socket, a terminal gone) is a lost line or a
    // lost screen, which the write that sees EPIPE reports; it must not end the program.
    signal(SIGPIPE, SIG_IGN);

    for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) {
        struct sigaction previous = {};
        sigaction(FATAL_SIGNALS[i], nullptr, &previous);
        Process.Previous[i] = previous;
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction fatal = {};
        sigemptyset(&fatal.sa_mask);
        fatal.sa_sigaction = OnFatalSignal;
        fatal.sa_flags = SA_SIGINFO | SA_RESETHAND;
        sigaction(FATAL_SIGNALS[i], &fatal, nullptr);
    }
}

void CheckBreak() {
    if (!Process.BreakPending || Process.BreakHeld) return;
    Process.BreakPending = 0;
    ExitProgram(BREAK_EXIT_CODE);
}

int BreakSignal() {
    return Process.BreakSignal;
}

void HoldBreak(bool held) {
    Process.BreakHeld = held;
}

bool BreakRequested() {
    return Process.BreakPending != 0;
}

}  // namespace platform
