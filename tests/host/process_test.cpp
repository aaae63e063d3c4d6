// Ending the program: exit hooks, signals, the break.
#include "platform/host/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/machine/clock.h"

namespace {

using namespace platform;
using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

std::vector<char> HooksRun;
void HookA() {
    HooksRun.push_back('A');
}
void HookB() {
    HooksRun.push_back('B');
}
void HookC() {
    HooksRun.push_back('C');
}
void ReportHook() {
    std::fputs("hooks ran\n", stderr);
}

TEST(ExitHooks, RunOnceInReverseOrderAndOncePerHook) {
    HooksRun.clear();
    RegisterExitHook(HookA);
    RegisterExitHook(HookB);
    RegisterExitHook(HookA);
    RegisterExitHook(HookC);
    RunExitHooks();
    EXPECT_EQ(HooksRun, (std::vector<char>{'C', 'B', 'A'}));
    RunExitHooks();
    EXPECT_EQ(HooksRun.size(), 3u);
}

TEST(ExitHooks, ExitProgramRunsThemAndEndsWithTheCode) {
    EXPECT_EXIT(
        {
            RegisterExitHook(ReportHook);
            ExitProgram(7);
        },
        ExitedWithCode(7), "hooks ran");
}

TEST(ExitHooks, AReturnFromMainRunsThem) {
    EXPECT_EXIT(
        {
            InstallSignalHandlers();
            RegisterExitHook(ReportHook);
            std::exit(0);
        },
        ExitedWithCode(0), "hooks ran");
}

// Written with write(2) alone: fault hooks run inside the signal handler.
void ReportFaultHook() {
    const char text[] = "fault hook ran\n";
    ssize_t n = write(STDERR_FILENO, text, sizeof text - 1);
    (void)n;
}

TEST(Signals, AFaultRunsOnlyTheFaultHooksAndStillEndsTheProcessBySignal) {
    for (int sig : {SIGABRT, SIGUSR1, SIGALRM}) {
        EXPECT_EXIT(
            {
                InstallSignalHandlers();
                RegisterExitHook(ReportHook);
                RegisterFaultHook(ReportFaultHook);
                raise(sig);
                std::exit(3);
            },
            KilledBySignal(sig), "^fault hook ran\n$")
            << sig;
    }
}

// Asked to end from outside, the program ends as after Ctrl-C: at the next check, with
// every exit hook run in order and status 255.
TEST(Signals, EndSignalsOnlyRaiseTheBreakFlag) {
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        EXPECT_EXIT(
            {
                InstallSignalHandlers();
                RegisterExitHook(ReportHook);
                RegisterFaultHook(ReportFaultHook);
                raise(sig);
                std::fputs("still running\n", stderr);
                CheckBreak();
                std::exit(3);
            },
            ExitedWithCode(255), "^still running\nhooks ran\n$")
            << sig;
    }
}

TEST(Signals, AnEndSignalIgnoredByTheParentStaysIgnored) {
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            InstallSignalHandlers();
            raise(SIGHUP);
            CheckBreak();
            std::exit(4);
        },
        ExitedWithCode(4), "");
}

TEST(Signals, TheBreakKeyOnlyRaisesAFlagUntilItIsChecked) {
    EXPECT_EXIT(
        {
            InstallSignalHandlers();
            RegisterExitHook(ReportHook);
            raise(SIGINT);
            std::fputs("still running\n", stderr);
            CheckBreak();
            std::exit(3);
        },
        ExitedWithCode(255), "still running\nhooks ran");
}

// A held break is left for the program, which stops in good order and then lets it end the
// run: the hooks run then, and the exit code is the break's.
TEST(Signals, AHeldBreakWaitsForTheProgram) {
    EXPECT_EXIT(
        {
            InstallSignalHandlers();
            RegisterExitHook(ReportHook);
            HoldBreak(true);
            raise(SIGINT);
            CheckBreak();
            if (BreakRequested()) std::fputs("seen\n", stderr);
            HoldBreak(false);
            CheckBreak();
            std::exit(3);
        },
        ExitedWithCode(255), "^seen\nhooks ran");
}

// Held or not, a second break before the first was dealt with ends the program at once.
TEST(Signals, ASecondHeldBreakEndsTheProgramAtOnce) {
    EXPECT_EXIT(
        {
            InstallSignalHandlers();
            RegisterExitHook(ReportHook);
            RegisterFaultHook(ReportFaultHook);
            HoldBreak(true);
            raise(SIGINT);
            raise(SIGTERM);
            std::exit(3);
        },
        ExitedWithCode(255), "^fault hook ran\n$");
}

// The second is not queued behind the first: a loop that never checks cannot keep the user
// from leaving. Inside the handler only the fault hooks can run.
TEST(Signals, ASecondBreakBeforeAnyCheckEndsTheProgramAtOnce) {
    for (int second : {SIGINT, SIGTERM}) {
        EXPECT_EXIT(
            {
                InstallSignalHandlers();
                RegisterExitHook(ReportHook);
                RegisterFaultHook(ReportFaultHook);
                raise(SIGINT);
                raise(second);
                std::exit(3);
            },
            ExitedWithCode(255), "^fault hook ran\n$")
            << second;
    }
}

TEST(Signals, AWriteToAClosedPipeFailsInsteadOfKilling) {
    EXPECT_EXIT(
        {
            InstallSignalHandlers();
            int fds[2];
            if (pipe(fds) != 0) std::exit(5);
            close(fds[0]);
            ssize_t n = write(fds[1], "x", 1);
            std::exit(n < 0 && errno == EPIPE ? 9 : 8);
        },
        ExitedWithCode(9), "");
}

}  // namespace
