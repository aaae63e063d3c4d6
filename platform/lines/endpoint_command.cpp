// A command run by /bin/sh -c on a pair of pipes, in a process group of its own; carrier
// while it runs. At release it gets a grace to end by itself, then SIGTERM, then SIGKILL.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/lines/line_kinds.h"

namespace platform {
namespace {

constexpr int CHILD_GRACE_MS = 1000;

}  // namespace

bool ConnectCommand(Endpoint& e, const std::string& setting, std::string& error) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) {
        error = ErrorText(setting);
        return false;
    }
    if (pipe(fromChild) != 0) {
        error = ErrorText(setting);
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    const char* logPath = std::getenv("DORVAK_EXEC_STDERR");
    pid_t pid = fork();
    if (pid < 0) {
        error = ErrorText(setting);
        return false;
    }
    if (pid == 0) {
        // A group of its own, so that ending it at exit reaches what the shell started,
        // and the terminal's Ctrl-C is ours to handle.
        setpgid(0, 0);
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // Its messages must not scribble over our screen.
        int err = open(logPath ? logPath : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) dup2(err, 2);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", setting.c_str() + 5, static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    close(toChild[0]);
    close(fromChild[1]);
    HoldLine(-1, tty::SavedLine{}, pid);
    e.Kind = EndpointKind::Exec;
    e.ReadFd = fromChild[0];
    e.WriteFd = toChild[1];
    fcntl(e.ReadFd, F_SETFD, FD_CLOEXEC);
    fcntl(e.WriteFd, F_SETFD, FD_CLOEXEC);
    SetNonBlocking(e.ReadFd);
    SetNonBlocking(e.WriteFd);
    e.Child = pid;
    e.Connected = true;
    return true;
}

// An exec child normally ends once its line is closed; one that does not is asked, then
// made to. Always reaped.
void EndCommand(pid_t child) {
    struct Step {
        int Signal;
        int WaitMs;
    };
    static constexpr Step steps[] = {{0, CHILD_GRACE_MS}, {SIGTERM, CHILD_GRACE_MS}, {SIGKILL, 0}};
    for (const Step& step : steps) {
        if (step.Signal != 0 && kill(-child, step.Signal) != 0) kill(child, step.Signal);
        if (step.Signal == SIGKILL) {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        for (int waited = 0; waited <= step.WaitMs; waited += 10) {
            if (waitpid(child, nullptr, WNOHANG) == child) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace platform
