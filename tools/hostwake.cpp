// What one wake-up of the emulated PC costs the host before any emulation: a timed wait,
// a write of one wake's worth of line output to a pseudo-terminal whose far side a reader
// drains, and a read of the line. The emulated PC wakes about 25 times a second on a busy
// line, so this, times 25, is the CPU a second of line costs at the least on this machine.
//
//   hostwake [wakes [wait-ms [bytes]]]     (default 250 40 233: 57600 bit/s, 40 ms a wake)
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double CpuUs(const rusage& u) {
    return (static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_stime.tv_sec)) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec) + static_cast<double>(u.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
    int wakes = argc > 1 ? std::atoi(argv[1]) : 250;
    int waitMs = argc > 2 ? std::atoi(argv[2]) : 40;
    int bytes = argc > 3 ? std::atoi(argv[3]) : 233;
    if (wakes <= 0 || waitMs < 0 || bytes <= 0) {
        std::fprintf(stderr, "usage: hostwake [wakes [wait-ms [bytes]]]\n");
        return 2;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("hostwake: pseudo-terminal");
        return 1;
    }
    int line = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (line < 0) {
        std::perror("hostwake: open");
        return 1;
    }
    pid_t reader = fork();
    if (reader == 0) {
        close(line);
        char sink[4096];
        while (read(master, sink, sizeof sink) > 0) {
        }
        _exit(0);
    }
    close(master);
    std::vector<char> out(static_cast<size_t>(bytes), 'x');
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < wakes; ++i) {
        pollfd p{line, POLLIN, 0};
        timespec wait{waitMs / 1000, static_cast<long>(waitMs % 1000) * 1000000L};
        ppoll(&p, 1, &wait, nullptr);
        if (write(line, out.data(), out.size()) < 0) break;
        char in[64];
        ssize_t got = read(line, in, sizeof in);  // nothing comes, as on the line most of the time
        (void)got;
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    close(line);
    waitpid(reader, nullptr, 0);
    double perWake = (CpuUs(after) - CpuUs(before)) / wakes;
    std::printf("hostwake: %d wakes of %d ms, %d bytes each: %.1f us CPU per wake\n", wakes, waitMs,
                bytes, perWake);
    return 0;
}
