// Dorvak: one ZMODEM transfer session per run, over an emulated PC's serial port.
#include <cstdio>
#include <string>

#include "display/window_stack.h"
#include "platform/console/console.h"
#include "platform/host/process.h"
#include "serial/uart_driver.h"
#include "shell/entry.h"

int main(int argc, char** argv) {
    std::string information;
    if (InformationRequested(argc, argv, information)) {
        std::fputs(information.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    platform::InstallSignalHandlers();
    // Before the console starts: a line on standard input and output moves the screen to
    // the terminal.
    WireLineFromArguments(argc, argv);
    platform::StartConsole();
    StartUartDriver();
    StartWindowStack();
    int code = RunEntry(argc, argv, RealSessions());
    platform::StopConsole();
    platform::ExitProgram(code);
}
