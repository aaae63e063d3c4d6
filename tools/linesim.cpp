// linesim: a virtual null-modem cable with a bad line, for recovery tests and benchmarks.
//
//   linesim [options] ENDPOINT_A ENDPOINT_B
//     ENDPOINT  pty:PATH   a new pseudo-terminal; PATH becomes a link to the end a program opens
//               exec:CMD   a command run by /bin/sh -c on its standard input and output
//     --bps N            line speed, 10 bits a character (default 57600)
//     --ber R            bit error rate on data bits (default 0)
//     --drop R           probability that a character is lost (default 0)
//     --flow R           probability that an XON or XOFF is slipped in before a character
//     --noise-after N    impair only characters after the first N of each direction
//     --cut-after N      cut the cable (carrier loss) after N characters in all
//     --seed S           random seed (default 1): the same seed gives the same damage
//     --timeout SEC      give up after SEC seconds (default 600)
//
// Ends when every exec: command has ended and nothing is left to carry, at the cut, or at the
// timeout; prints what it did on standard error. Exit status 0, or 2 on a usage error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

struct Side {
    std::string Spec;
    int ReadFd = -1, WriteFd = -1;
    int KeepFd = -1;  // our own hold on a pty's far end, so the master never sees a hang-up
    pid_t Child = -1;
    bool Ended = false;
    std::string Link;
};

struct Direction {
    Side* From;
    Side* To;
    std::deque<uint8_t> Queue;
    long Carried = 0, BitErrors = 0, Dropped = 0, Inserted = 0;
    double NextDue = 0;  // seconds
};

struct Options {
    double Bps = 57600, Ber = 0, Drop = 0, Flow = 0, Timeout = 600;
    long NoiseAfter = 0, CutAfter = -1;
    unsigned long Seed = 1;
};

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

bool OpenPty(Side& s, const std::string& link) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    if (!name) return false;
    s.KeepFd = open(name, O_RDWR | O_NOCTTY);
    termios t{};
    if (s.KeepFd >= 0 && tcgetattr(s.KeepFd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(s.KeepFd, TCSANOW, &t);
    }
    unlink(link.c_str());
    if (symlink(name, link.c_str()) != 0) return false;
    s.Link = link;
    s.ReadFd = s.WriteFd = master;
    SetNonBlocking(master);
    return true;
}

bool OpenExec(Side& s, const std::string& command) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    s.Child = fork();
    if (s.Child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    s.WriteFd = in[1];
    s.ReadFd = out[0];
    SetNonBlocking(s.ReadFd);
    SetNonBlocking(s.WriteFd);
    return true;
}

bool OpenSide(Side& s) {
    if (s.Spec.rfind("pty:", 0) == 0) return OpenPty(s, s.Spec.substr(4));
    if (s.Spec.rfind("exec:", 0) == 0) return OpenExec(s, s.Spec.substr(5));
    return false;
}

void CloseSide(Side& s) {
    if (s.ReadFd >= 0) close(s.ReadFd);
    if (s.WriteFd >= 0 && s.WriteFd != s.ReadFd) close(s.WriteFd);
    if (s.KeepFd >= 0) close(s.KeepFd);
    s.ReadFd = s.WriteFd = s.KeepFd = -1;
    if (!s.Link.empty()) unlink(s.Link.c_str());
}

double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ReadInto(Direction& d) {
    if (d.From->ReadFd < 0 || d.Queue.size() > 4096) return;
    uint8_t buffer[1024];
    ssize_t n = read(d.From->ReadFd, buffer, sizeof buffer);
    if (n > 0) {
        d.Queue.insert(d.Queue.end(), buffer, buffer + n);
    } else if (n == 0 && d.From->Child != -1) {
        d.From->Ended = true;  // the command closed its output
        close(d.From->ReadFd);
        d.From->ReadFd = -1;
    }
}

// Once a command has ended and its last characters have crossed, the far end sees the end
// of its input too.
void PassOnEnd(Direction& d) {
    if (d.From->Ended && d.Queue.empty() && d.To->Child != -1 && d.To->WriteFd >= 0) {
        close(d.To->WriteFd);
        d.To->WriteFd = -1;
    }
}

// Sends the characters that are due, in one write; returns how many crossed.
long Carry(Direction& d, const Options& o, std::mt19937_64& rng, double now) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    double charTime = 10.0 / o.Bps;
    if (d.NextDue < now - 0.05) d.NextDue = now - 0.05;  // idle time is not credit
    std::vector<uint8_t> out;
    long crossed = 0;
    while (!d.Queue.empty() && d.NextDue <= now) {
        uint8_t b = d.Queue.front();
        d.Queue.pop_front();
        bool noisy = d.Carried >= o.NoiseAfter;
        ++d.Carried;
        ++crossed;
        if (noisy && o.Flow > 0 && chance(rng) < o.Flow) {
            out.push_back(chance(rng) < 0.5 ? 0x11 : 0x13);
            ++d.Inserted;
            d.NextDue += charTime;
        }
        d.NextDue += charTime;  // a lost character still took its time on the line
        if (noisy && o.Drop > 0 && chance(rng) < o.Drop) {
            ++d.Dropped;
            continue;
        }
        for (int bit = 0; noisy && o.Ber > 0 && bit < 8; ++bit) {
            if (chance(rng) < o.Ber) {
                b ^= static_cast<uint8_t>(1 << bit);
                ++d.BitErrors;
            }
        }
        out.push_back(b);
    }
    size_t done = 0;
    while (done < out.size() && d.To->WriteFd >= 0) {
        ssize_t n = write(d.To->WriteFd, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // The far end is full: wait for it, as a held line would.
            pollfd p{d.To->WriteFd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            break;
        }
    }
    return crossed;
}

bool ParseArguments(int argc, char** argv, Options& o, Side& a, Side& b) {
    std::vector<std::string> ends;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
        if (arg == "--bps")
            o.Bps = std::atof(value());
        else if (arg == "--ber")
            o.Ber = std::atof(value());
        else if (arg == "--drop")
            o.Drop = std::atof(value());
        else if (arg == "--flow")
            o.Flow = std::atof(value());
        else if (arg == "--noise-after")
            o.NoiseAfter = std::atol(value());
        else if (arg == "--cut-after")
            o.CutAfter = std::atol(value());
        else if (arg == "--seed")
            o.Seed = std::strtoul(value(), nullptr, 10);
        else if (arg == "--timeout")
            o.Timeout = std::atof(value());
        else
            ends.push_back(arg);
    }
    if (ends.size() != 2 || o.Bps <= 0) return false;
    a.Spec = ends[0];
    b.Spec = ends[1];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    Side a, b;
    if (!ParseArguments(argc, argv, o, a, b)) {
        std::fprintf(stderr,
                     "usage: linesim [--bps N] [--ber R] [--drop R] [--flow R] "
                     "[--noise-after N] [--cut-after N] [--seed S] [--timeout SEC] "
                     "pty:PATH|exec:CMD pty:PATH|exec:CMD\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (!OpenSide(a) || !OpenSide(b)) {
        std::fprintf(stderr, "linesim: cannot open %s or %s: %s\n", a.Spec.c_str(), b.Spec.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::mt19937_64 rng(o.Seed);
    Direction ab{&a, &b, {}}, ba{&b, &a, {}};
    double start = Seconds(), now = start;
    long total = 0;
    bool cut = false;
    while (now - start < o.Timeout) {
        // Sleep until input comes or the next character is due.
        double due = 0.02;
        for (Direction* d : {&ab, &ba}) {
            if (!d->Queue.empty()) due = std::min(due, std::max(0.002, d->NextDue - now));
        }
        pollfd fds[2] = {{a.ReadFd, POLLIN, 0}, {b.ReadFd, POLLIN, 0}};
        timespec wait{0, static_cast<long>(due * 1e9)};
        ppoll(fds, 2, &wait, nullptr);
        ReadInto(ab);
        ReadInto(ba);
        now = Seconds();
        total += Carry(ab, o, rng, now) + Carry(ba, o, rng, now);
        PassOnEnd(ab);
        PassOnEnd(ba);
        for (Side* s : {&a, &b}) {
            if (s->Child > 0 && !s->Ended && waitpid(s->Child, nullptr, WNOHANG) == s->Child) {
                s->Ended = true;
                s->Child = -2;  // reaped
            }
        }
        if (o.CutAfter >= 0 && total >= o.CutAfter) {
            cut = true;
            break;
        }
        bool anyExec = a.Child != -1 || b.Child != -1;
        bool execsDone = (a.Child == -1 || a.Ended) && (b.Child == -1 || b.Ended);
        if (anyExec && execsDone && ab.Queue.empty() && ba.Queue.empty()) break;
    }
    CloseSide(a);
    CloseSide(b);
    for (Side* s : {&a, &b}) {
        if (s->Child > 0) waitpid(s->Child, nullptr, 0);
    }
    std::fprintf(stderr,
                 "linesim: %s A->B %ld chars (%ld bit errors, %ld dropped, %ld inserted), "
                 "B->A %ld chars (%ld bit errors, %ld dropped, %ld inserted), %.2f s\n",
                 cut ? "cut" : "done", ab.Carried, ab.BitErrors, ab.Dropped, ab.Inserted,
                 ba.Carried, ba.BitErrors, ba.Dropped, ba.Inserted, Seconds() - start);
    return 0;
}
