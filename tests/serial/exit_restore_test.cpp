// The program ends with the port still open: the exit hooks give the port back. Each case
// runs in a child process, since ending the program is the point.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/host/process.h"
#include "platform/machine/clock.h"
#include "platform/machine/pc.h"
#include "serial/link.h"
#include "serial/uart_driver.h"
#include "tests/serial/uart_fixture.h"

namespace {

using namespace uart_test;

int ReportFd = -1;

// Registered before the port is opened, so it runs after the driver's own hook.
void ReportPortState() {
    uint8_t report[4] = {
        platform::PortIn(pic::MASTER_MASK),
        ReadRegister(1, uart::IER),
        ReadRegister(1, uart::MCR),
        static_cast<uint8_t>(platform::GetVector(0x0C) == ForeignHandler),
    };
    ssize_t written = write(ReportFd, report, sizeof report);
    (void)written;
}

enum class Ending { ExitProgram, Signal };

[[noreturn]] void RunChild(Ending ending, int fd) {
    ReportFd = fd;
    platform::RunExitHooks();  // forget hooks inherited from earlier tests
    platform::ResetMachine();
    platform::UseVirtualClock();
    static platform::MemoryWire wire;
    platform::WireComPortToMemory(1, &wire);
    platform::SetVector(0x0C, ForeignHandler);
    platform::InstallSignalHandlers();
    platform::RegisterExitHook(ReportPortState);
    if (!OpenPort(1, 9600)) _exit(90);
    if (ReadRegister(1, uart::MCR) != 0x0B) _exit(91);
    if (ending == Ending::ExitProgram) platform::ExitProgram(7);
    // Asked to end: the program ends at its next check of the break flag.
    raise(SIGTERM);
    platform::CheckBreak();
    _exit(92);
}

TEST(ExitRestore, PortIsGivenBackHoweverTheProgramEnds) {
    for (Ending ending : {Ending::ExitProgram, Ending::Signal}) {
        SCOPED_TRACE(ending == Ending::ExitProgram ? "exit" : "SIGTERM");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            RunChild(ending, fds[1]);
        }
        close(fds[1]);
        uint8_t report[4] = {};
        ssize_t got = read(fds[0], report, sizeof report);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (ending == Ending::ExitProgram) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "status " << status;
        }
        ASSERT_EQ(got, 4);
        EXPECT_EQ(report[0], 0xB8) << "IRQ 4 masked again";
        EXPECT_EQ(report[1], 0) << "IER as found";
        EXPECT_EQ(report[2], uart::MCR_DTR) << "MCR as found, DTR left up";
        EXPECT_EQ(report[3], 1) << "the vector as found";
    }
}

}  // namespace
