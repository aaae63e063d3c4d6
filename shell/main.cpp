// Dorvak: one ZMODEM transfer session per run, over an emulated PC's serial port.
#include "platform/console.h"
#include "platform/process.h"
#include "serial/uart_driver.h"
#include "shell/entry.h"
#include "display/window_stack.h"

int main(int argc, char** argv) {
    platform::InstallSignalHandlers();
    platform::StartConsole();
    StartUartDriver();
    StartWindowStack();
    int code = RunEntry(argc, argv, RealSessions());
    platform::StopConsole();
    platform::ExitProgram(code);
}
