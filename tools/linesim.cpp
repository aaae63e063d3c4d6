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
//     --seed S           random seed (default 1): each direction draws from its own
//                        generator, so the same seed and the same characters give the
//                        same damage, however the two directions interleave
//     --drop-at N        lose the Nth character from A to B (counted from 1), besides any
//                        random damage: to hit one chosen byte, e.g. a frame's end
//     --timeout SEC      give up after SEC seconds (default 600)
//     --buffer N         characters the line takes in ahead of its pace from each end
//                        (default 4096, about a serial driver's transmit buffer): the
//                        most a sender can have in flight behind a repositioning request
//     --log FILE         record every character delivered, each way, with its time:
//                        lines "SECONDS A>B|B>A HEX-BYTES...", seconds since the start,
//                        and a mark for each character the line damaged (below)
//     --help             every option with a line on what it does, on standard output
//
// Ends when every exec: command has ended and nothing is left to carry, at the cut, at the
// timeout, or on SIGTERM, SIGINT or SIGHUP (a cable between two pty: ends has no command to
// wait for: whoever started it ends it so). Prints what it did on standard error, one line:
//   linesim: done|cut|timeout|stopped A->B N chars (...), B->A N chars (...), T s
// then the longest idle spans, from the first character on the line to the last:
//   linesim: idle line Z s, A->B X s, B->A Y s
// (the line: the longest time with no character in either direction; a direction: the
// longest time between two of its characters), and, for each exec: end,
// "linesim: A|B cpu U+S s exit X" with the command's own CPU seconds (user+system, its
// children included) and its exit status.
// Exit status 0, or 2 on a usage error or an endpoint that cannot be opened.
//
// The log's damage marks say which character the line damaged, so that a reader can tell
// what was sent from what arrived. N counts the characters of that direction as the log
// delivers them, from 1; SECONDS is when the character crossed, the time of the line that
// delivers it unless the far end was slow to take it. The second field is never "A>B" or
// "B>A" alone, so a reader of the bytes passes over them:
//   SECONDS A>B! flip N OLD NEW   the Nth character was sent as OLD and arrived as NEW
//   SECONDS A>B! drop N OLD       OLD was lost; the Nth character is the one after it
//   SECONDS A>B! insert N BYTE    the Nth character (an XON or XOFF) was never sent
// (and "B>A!" the same). Its first lines are comments, one of them "# linesim line BPS
// bit/s".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// A command's pipe is cut to one page, the least the host allows; the rest of the buffer
// is linesim's own queue. Without that a pipe holds 64 KiB: a sender could run a dozen
// seconds ahead of a 57600 bit/s line, which no serial port does.
constexpr int PIPE_BYTES = 4096;
constexpr size_t MIN_QUEUE = 256;
constexpr double IDLE_WAKE_S = 0.02;
constexpr double MIN_WAKE_S = 0.002;
constexpr double NO_CREDIT_S = 0.05;
constexpr int LOG_BYTES_PER_LINE = 32;
// Gaps shorter than this do not split a busy spell: the idle spans that matter last a good
// part of a second or more, and merging the rest keeps a long transfer's record small.
constexpr double BUSY_GAP_S = 0.05;

struct Side {
    char Name = '?';
    std::string Setting;
    int ReadFd = -1, WriteFd = -1;
    int KeepFd = -1;   // our own hold on a pty's far end, so the master never sees a hang-up
    pid_t Child = -1;  // -1 for a pty
    bool OutputEnded = false;  // the command closed its output
    bool Reaped = false;
    int Status = 0;
    rusage Usage{};
    std::string Link;
};

struct Direction {
    Side* From = nullptr;
    Side* To = nullptr;
    const char* Label = "";
    std::deque<uint8_t> Queue;      // read from the source, not yet on the line
    size_t QueueLimit = MIN_QUEUE;  // it takes no more input beyond this
    std::vector<uint8_t> Held;      // on the line but not yet taken by the far end
    long Carried = 0, BitErrors = 0, Dropped = 0, Inserted = 0;
    long Handed = 0;  // characters put out for the far end, lost ones not counted
    long DropAt = 0;  // this character is lost (counted from 1), when not 0
    std::mt19937_64 Rng;
    double NextDue = 0;  // seconds
    // Spells of characters with less than BUSY_GAP_S between them, start and end, in order.
    std::vector<std::pair<double, double>> Busy;
};

struct Options {
    double Bps = 57600, Ber = 0, Drop = 0, Flow = 0, Timeout = 600;
    long NoiseAfter = 0, CutAfter = -1, Buffer = 4096, DropAt = 0;
    unsigned long Seed = 1;
    std::string LogPath;
};

struct Line {
    Options Opt;
    FILE* Log = nullptr;
    double Start = 0;
};

volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool OpenPty(Side& s, const std::string& link) {
    // Every descriptor of ours is closed on exec: a command that held the other end's pty
    // would keep its carrier up after the cut.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    if (!name) return false;
    s.KeepFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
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
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    s.Child = fork();
    if (s.Child < 0) return false;
    if (s.Child == 0) {
        setpgid(0, 0);  // its own group, so that whatever the shell starts can be ended too
        signal(SIGPIPE, SIG_DFL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(s.Child, s.Child);  // also here, so that no signal can come before it
    close(in[0]);
    close(out[1]);
    fcntl(in[1], F_SETPIPE_SZ, PIPE_BYTES);
    fcntl(out[0], F_SETPIPE_SZ, PIPE_BYTES);
    s.WriteFd = in[1];
    s.ReadFd = out[0];
    SetNonBlocking(s.ReadFd);
    SetNonBlocking(s.WriteFd);
    return true;
}

bool OpenSide(Side& s) {
    if (s.Setting.rfind("pty:", 0) == 0) return OpenPty(s, s.Setting.substr(4));
    if (s.Setting.rfind("exec:", 0) == 0) return OpenExec(s, s.Setting.substr(5));
    errno = EINVAL;
    return false;
}

void CloseSide(Side& s) {
    if (s.ReadFd >= 0) close(s.ReadFd);
    if (s.WriteFd >= 0 && s.WriteFd != s.ReadFd) close(s.WriteFd);
    if (s.KeepFd >= 0) close(s.KeepFd);
    s.ReadFd = s.WriteFd = s.KeepFd = -1;
    if (!s.Link.empty()) unlink(s.Link.c_str());
}

void Reap(Side& s) {
    if (s.Child <= 0 || s.Reaped) return;
    if (wait4(s.Child, &s.Status, WNOHANG, &s.Usage) == s.Child) s.Reaped = true;
}

// After the cable is gone a command normally ends by itself (end of input, a broken pipe);
// one that does not within a grace time is ended, with everything it started.
void EndCommands(Side& a, Side& b) {
    constexpr double GRACE_S = 3;
    for (int signal : {0, SIGTERM, SIGKILL}) {
        for (Side* s : {&a, &b}) {
            if (signal != 0 && s->Child > 0 && !s->Reaped) kill(-s->Child, signal);
        }
        double until = Seconds() + GRACE_S;
        for (;;) {
            Reap(a);
            Reap(b);
            bool waiting = (a.Child > 0 && !a.Reaped) || (b.Child > 0 && !b.Reaped);
            if (!waiting) return;
            if (Seconds() > until) break;
            usleep(10000);
        }
    }
}

void ReadInto(Direction& d) {
    if (d.From->ReadFd < 0 || d.Queue.size() >= d.QueueLimit) return;
    uint8_t buffer[1024];
    size_t room = std::min(sizeof buffer, d.QueueLimit - d.Queue.size());
    ssize_t n = read(d.From->ReadFd, buffer, room);
    if (n > 0) {
        d.Queue.insert(d.Queue.end(), buffer, buffer + n);
    } else if (n == 0 && d.From->Child != -1) {
        d.From->OutputEnded = true;
        close(d.From->ReadFd);
        d.From->ReadFd = -1;
    }
}

// Once a command has ended and its last characters have crossed, the far end sees the end
// of its input too.
void PassOnEnd(Direction& d) {
    if (d.From->OutputEnded && d.Queue.empty() && d.Held.empty() && d.To->Child != -1 &&
        d.To->WriteFd >= 0) {
        close(d.To->WriteFd);
        d.To->WriteFd = -1;
    }
}

void LogDelivered(Line& line, const Direction& d, const uint8_t* bytes, size_t n, double now) {
    for (size_t i = 0; line.Log && i < n; ++i) {
        if (i % LOG_BYTES_PER_LINE == 0) {
            std::fprintf(line.Log, "%s%.6f %s", i ? "\n" : "", now - line.Start, d.Label);
        }
        std::fprintf(line.Log, " %02x", bytes[i]);
    }
    if (line.Log && n) std::fputc('\n', line.Log);
}

// Hands what is on the line to the far end without waiting: what it cannot take now stays
// held, and the line carries nothing new until it is taken.
void Deliver(Line& line, Direction& d, double now) {
    size_t done = 0;
    while (done < d.Held.size() && d.To->WriteFd >= 0) {
        ssize_t n = write(d.To->WriteFd, d.Held.data() + done, d.Held.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            break;
        } else {
            done = d.Held.size();  // the far end is gone: the characters are lost
        }
    }
    LogDelivered(line, d, d.Held.data(), done, now);
    d.Held.erase(d.Held.begin(), d.Held.begin() + static_cast<long>(done));
}

// The line is busy with a character from `start` for `length` seconds.
void NoteBusy(Direction& d, double start, double length) {
    if (d.Busy.empty() || start - d.Busy.back().second > BUSY_GAP_S) {
        d.Busy.emplace_back(start, start + length);
    } else {
        d.Busy.back().second = std::max(d.Busy.back().second, start + length);
    }
}

// The longest gap between the spells given (sorted by start), from the first to the last.
double LongestGap(std::vector<std::pair<double, double>> spells) {
    std::sort(spells.begin(), spells.end());
    double longest = 0;
    for (size_t i = 1, covered = 0; i < spells.size(); ++i) {
        longest = std::max(longest, spells[i].first - spells[covered].second);
        if (spells[i].second > spells[covered].second) covered = i;
    }
    return longest;
}

// A damage mark for the log: `what` befell the character that the far end gets as its
// `nth`, or (a drop) the one before it.
void LogDamage(Line& line, const Direction& d, double now, const char* what, long nth, int sent,
               int got) {
    if (!line.Log) return;
    std::fprintf(line.Log, "%.6f %s! %s %ld", now - line.Start, d.Label, what, nth);
    if (sent >= 0) std::fprintf(line.Log, " %02x", sent);
    if (got >= 0) std::fprintf(line.Log, " %02x", got);
    std::fputc('\n', line.Log);
}

// One character onto the line, with the damage the options ask for.
void PutOnLine(Line& line, Direction& d, uint8_t b, double now) {
    const Options& o = line.Opt;
    NoteBusy(d, d.NextDue, 10.0 / o.Bps);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    double charTime = 10.0 / o.Bps;
    bool noisy = d.Carried >= o.NoiseAfter;
    ++d.Carried;
    if (d.Carried == d.DropAt) {
        ++d.Dropped;
        LogDamage(line, d, now, "drop", d.Handed + 1, b, -1);
        d.NextDue += charTime;
        return;
    }
    if (noisy && o.Flow > 0 && chance(d.Rng) < o.Flow) {
        uint8_t flow = chance(d.Rng) < 0.5 ? 0x11 : 0x13;
        d.Held.push_back(flow);
        ++d.Inserted;
        LogDamage(line, d, now, "insert", ++d.Handed, flow, -1);
        d.NextDue += charTime;
    }
    if (noisy && o.Drop > 0 && chance(d.Rng) < o.Drop) {
        ++d.Dropped;
        LogDamage(line, d, now, "drop", d.Handed + 1, b, -1);
        d.NextDue += charTime;  // a lost character still took its time on the line
        return;
    }
    uint8_t sent = b;
    for (int bit = 0; noisy && o.Ber > 0 && bit < 8; ++bit) {
        if (chance(d.Rng) < o.Ber) {
            b ^= static_cast<uint8_t>(1 << bit);
            ++d.BitErrors;
        }
    }
    d.Held.push_back(b);
    ++d.Handed;
    if (b != sent) LogDamage(line, d, now, "flip", d.Handed, sent, b);
    d.NextDue += charTime;
}

// Puts the characters that are due on the line and delivers them; returns how many were
// carried. `budget` bounds them, so that a cut falls exactly after its character.
long Carry(Line& line, Direction& d, double now, long budget) {
    Deliver(line, d, now);
    if (!d.Held.empty()) return 0;  // the far end is full: the line is held
    if (d.NextDue < now - NO_CREDIT_S) d.NextDue = now - NO_CREDIT_S;  // idle is no credit
    long crossed = 0;
    while (!d.Queue.empty() && d.NextDue <= now && crossed < budget) {
        uint8_t b = d.Queue.front();
        d.Queue.pop_front();
        PutOnLine(line, d, b, now);
        ++crossed;
    }
    Deliver(line, d, now);
    return crossed;
}

// Every option, with a line on what it does: --help prints them.
constexpr const char* HELP =
    "usage: linesim [options] ENDPOINT_A ENDPOINT_B\n"
    "A null-modem cable between two ends, paced at a serial line's speed, that can damage what\n"
    "it carries. ENDPOINT is one of:\n"
    "  pty:PATH          a new pseudo-terminal; PATH becomes a link to the end a program opens\n"
    "  exec:CMD          a command run by /bin/sh -c on its standard input and output\n"
    "Options:\n"
    "  --bps N           line speed in bit/s, 10 bits a character (default 57600)\n"
    "  --ber R           chance that each data bit is flipped (default 0)\n"
    "  --drop R          chance that a character is lost (default 0)\n"
    "  --flow R          chance that an XON or XOFF is slipped in before a character (default 0)\n"
    "  --noise-after N   damage only the characters after the first N of each direction\n"
    "  --cut-after N     cut the cable (carrier lost) after N characters in all\n"
    "  --seed S          random seed (default 1); each direction draws from its own generator,\n"
    "                    so the same seed and characters give the same damage\n"
    "  --drop-at N       lose the Nth character from A to B (from 1), to hit one chosen byte\n"
    "  --timeout SEC     give up after SEC seconds (default 600)\n"
    "  --buffer N        characters the line takes in ahead of its pace from each end\n"
    "                    (default 4096): the most a sender can have in flight\n"
    "  --log FILE        record every character delivered, each way, with its time:\n"
    "                    lines \"SECONDS A>B|B>A HEX-BYTES...\", and one for each character\n"
    "                    the line damaged, N counting that direction's delivered characters\n"
    "                    from 1 (SECONDS: when it crossed):\n"
    "                    \"SECONDS A>B!|B>A! flip N SENT GOT\" (it arrived as GOT),\n"
    "                    \"... drop N SENT\" (lost before the Nth), \"... insert N BYTE\"\n"
    "  --help            this text\n"
    "Ends when every exec: command has ended and nothing is left to carry, at the cut, at the\n"
    "timeout, or on SIGTERM, SIGINT or SIGHUP; then prints on standard error what it carried,\n"
    "the damage done and the longest idle spans. Exit status 0, or 2 on a usage error or an\n"
    "endpoint that cannot be opened.\n"
    "Example, Dorvak sending to rz over a noisy line, recorded and drawn:\n"
    "  linesim --bps 57600 --ber 1e-4 pty:/tmp/line 'exec:rz -b -q -y' &\n"
    "  DORVAK_TAP=line.tap DORVAK_COM1=/tmp/line dorvak S 1 57600 FILE\n"
    "  tapdecode --svg line.svg line.tap\n";

// A numeric option's name and where its value goes.
struct NumberOption {
    const char* Name;
    double* Real;
    long* Whole;
};

// False on an unknown option, an option without a value, or not exactly two ends.
bool ParseArguments(int argc, char** argv, Options& o, Side& a, Side& b) {
    double seed = static_cast<double>(o.Seed);
    const NumberOption numbers[] = {
        {"--bps", &o.Bps, nullptr},
        {"--ber", &o.Ber, nullptr},
        {"--drop", &o.Drop, nullptr},
        {"--flow", &o.Flow, nullptr},
        {"--timeout", &o.Timeout, nullptr},
        {"--seed", &seed, nullptr},
        {"--noise-after", nullptr, &o.NoiseAfter},
        {"--cut-after", nullptr, &o.CutAfter},
        {"--buffer", nullptr, &o.Buffer},
        {"--drop-at", nullptr, &o.DropAt},
    };
    std::vector<std::string> ends;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            ends.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (arg == "--log") {
            o.LogPath = value;
            continue;
        }
        const NumberOption* found = nullptr;
        for (const NumberOption& n : numbers) {
            if (arg == n.Name) found = &n;
        }
        if (!found) return false;
        if (found->Real) *found->Real = std::atof(value);
        if (found->Whole) *found->Whole = std::atol(value);
    }
    o.Seed = static_cast<unsigned long>(seed);
    if (ends.size() != 2 || o.Bps <= 0) return false;
    a.Setting = ends[0];
    b.Setting = ends[1];
    return true;
}

void InstallSignals() {
    signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = RequestStop;
    sigemptyset(&stop.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &stop, nullptr);
}

// Sleeps until input comes, the next character is due, or a held write can go on.
void WaitForWork(Direction& ab, Direction& ba, double now) {
    double due = IDLE_WAKE_S;
    for (Direction* d : {&ab, &ba}) {
        if (!d->Queue.empty() && d->Held.empty()) {
            due = std::min(due, std::max(MIN_WAKE_S, d->NextDue - now));
        }
    }
    // A source is only watched while its direction has room: readable input that is not
    // taken would wake the loop at once, over and over.
    auto wanted = [](const Direction& d) {
        return d.Queue.size() < d.QueueLimit ? d.From->ReadFd : -1;
    };
    pollfd fds[4] = {
        {wanted(ab), POLLIN, 0}, {wanted(ba), POLLIN, 0}, {-1, POLLOUT, 0}, {-1, POLLOUT, 0}};
    if (!ab.Held.empty() && ab.To->WriteFd != ab.To->ReadFd) fds[2].fd = ab.To->WriteFd;
    if (!ba.Held.empty() && ba.To->WriteFd != ba.To->ReadFd) fds[3].fd = ba.To->WriteFd;
    // A pty master is read and written on one descriptor: its POLLOUT would wake the loop at
    // once all the time, so a held pty is simply retried at the short wake.
    if ((!ab.Held.empty() && fds[2].fd < 0) || (!ba.Held.empty() && fds[3].fd < 0)) {
        due = std::min(due, MIN_WAKE_S);
    }
    timespec wait{0, static_cast<long>(due * 1e9)};
    sigset_t none;
    sigemptyset(&none);
    ppoll(fds, 4, &wait, &none);
}

bool Finished(const Side& a, const Side& b, const Direction& ab, const Direction& ba) {
    bool anyExec = a.Child != -1 || b.Child != -1;
    bool execsDone = (a.Child == -1 || a.Reaped) && (b.Child == -1 || b.Reaped);
    return anyExec && execsDone && ab.Queue.empty() && ba.Queue.empty() && ab.Held.empty() &&
           ba.Held.empty();
}

void Report(const char* how, const Direction& ab, const Direction& ba, double seconds) {
    std::fprintf(stderr,
                 "linesim: %s A->B %ld chars (%ld bit errors, %ld dropped, %ld inserted), "
                 "B->A %ld chars (%ld bit errors, %ld dropped, %ld inserted), %.2f s\n",
                 how, ab.Carried, ab.BitErrors, ab.Dropped, ab.Inserted, ba.Carried, ba.BitErrors,
                 ba.Dropped, ba.Inserted, seconds);
    std::vector<std::pair<double, double>> both = ab.Busy;
    both.insert(both.end(), ba.Busy.begin(), ba.Busy.end());
    std::fprintf(stderr, "linesim: idle line %.2f s, A->B %.2f s, B->A %.2f s\n", LongestGap(both),
                 LongestGap(ab.Busy), LongestGap(ba.Busy));
    for (const Side* s : {ab.From, ba.From}) {
        if (s->Child <= 0 || !s->Reaped) continue;
        double user = s->Usage.ru_utime.tv_sec + s->Usage.ru_utime.tv_usec / 1e6;
        double system = s->Usage.ru_stime.tv_sec + s->Usage.ru_stime.tv_usec / 1e6;
        int code = WIFEXITED(s->Status) ? WEXITSTATUS(s->Status) : 128 + WTERMSIG(s->Status);
        std::fprintf(stderr, "linesim: %c cpu %.3f+%.3f s exit %d\n", s->Name, user, system, code);
    }
}

// Runs the cable until it ends; returns how it ended.
const char* Run(Line& line, Side& a, Side& b, Direction& ab, Direction& ba) {
    const Options& o = line.Opt;
    long total = 0;
    for (;;) {
        double now = Seconds();
        if (stopRequested) return "stopped";
        if (now - line.Start >= o.Timeout) return "timeout";
        WaitForWork(ab, ba, now);
        ReadInto(ab);
        ReadInto(ba);
        now = Seconds();
        long budget = o.CutAfter >= 0 ? o.CutAfter - total : std::numeric_limits<long>::max();
        total += Carry(line, ab, now, budget);
        budget = o.CutAfter >= 0 ? o.CutAfter - total : std::numeric_limits<long>::max();
        total += Carry(line, ba, now, budget);
        if (o.CutAfter >= 0 && total >= o.CutAfter) return "cut";
        PassOnEnd(ab);
        PassOnEnd(ba);
        Reap(a);
        Reap(b);
        if (Finished(a, b, ab, ba)) return "done";
    }
}

}  // namespace

int main(int argc, char** argv) {
    Line line;
    Side a, b;
    a.Name = 'A';
    b.Name = 'B';
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(HELP, stdout);
            return 0;
        }
    }
    if (!ParseArguments(argc, argv, line.Opt, a, b)) {
        std::fprintf(stderr,
                     "usage: linesim [--bps N] [--ber R] [--drop R] [--flow R] "
                     "[--noise-after N] [--cut-after N] [--seed S] [--drop-at N] [--timeout SEC] "
                     "[--buffer N] [--log FILE] pty:PATH|exec:CMD pty:PATH|exec:CMD\n"
                     "(linesim --help says what each option does)\n");
        return 2;
    }
    InstallSignals();
    if (!line.Opt.LogPath.empty()) {
        line.Log = std::fopen(line.Opt.LogPath.c_str(), "we");
        if (!line.Log) {
            std::fprintf(stderr, "linesim: cannot write %s: %s\n", line.Opt.LogPath.c_str(),
                         std::strerror(errno));
            return 2;
        }
        std::fprintf(line.Log, "# linesim log: seconds A>B|B>A bytes, or A>B!|B>A! damage\n");
        std::fprintf(line.Log, "# linesim line %.0f bit/s\n", line.Opt.Bps);
    }
    if (!OpenSide(a) || !OpenSide(b)) {
        std::fprintf(stderr, "linesim: cannot open %s or %s: %s\n", a.Setting.c_str(),
                     b.Setting.c_str(), std::strerror(errno));
        CloseSide(a);
        CloseSide(b);
        return 2;
    }
    line.Start = Seconds();
    Direction ab, ba;
    ab.From = ba.To = &a;
    ab.To = ba.From = &b;
    ab.Label = "A>B";
    ba.Label = "B>A";
    ab.Rng.seed(line.Opt.Seed * 2);
    ba.Rng.seed(line.Opt.Seed * 2 + 1);
    ab.DropAt = line.Opt.DropAt;
    // The host's own buffer (a pipe page, a pty's) counts towards the line's.
    long queue = line.Opt.Buffer - PIPE_BYTES;
    ab.QueueLimit = ba.QueueLimit = static_cast<size_t>(std::max<long>(queue, MIN_QUEUE));
    const char* how = Run(line, a, b, ab, ba);
    CloseSide(a);
    CloseSide(b);
    EndCommands(a, b);
    if (line.Log) std::fclose(line.Log);
    Report(how, ab, ba, Seconds() - line.Start);
    return 0;
}
