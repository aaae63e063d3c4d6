// tapdecode: a line tap (DORVAK_TAP) shown as ZMODEM frames, or drawn as one picture, for
// finding out why a transfer stalled or failed.
//
//   tapdecode [-v] [-g SECONDS] [--from SECONDS] [--to SECONDS] [FILE]
//                     (standard input when FILE is missing or "-")
//     -v          every data subpacket and every XON/XOFF on a line of its own
//     -g SECONDS  report silences of the whole line longer than this (default 1)
//     --from, --to  only the part of the tap between these times; a noisy transfer's marks
//                 lie too close together on a picture of all of it
//   tapdecode --svg OUT.svg [-g SECONDS] [--from SECONDS] [--to SECONDS] [FILE]
//                 the picture instead of the text ("-" for standard output)
//   tapdecode --costs [-v] [--bps N] [FILE]
//                 FILE is a line simulator's log (tools/linesim --log), end A the sender:
//                 where each repositioning's time went (costs.h), a line each with -v;
//                 --bps gives the line's speed, whatever the log states
//
// The tap holds lines "<seconds> COM<n> <TX|RX> <hex bytes...>": TX was sent by Dorvak, RX was
// received by it; comment lines start with "#". decode.h turns the tap into one Recording;
// report.h prints it as text, one line per event (headers, data subpackets with their ends,
// lengths and CRC checks, CAN runs, stray bytes, long silences; "!" marks a fault) and a
// summary per direction; picture.h draws it. Nothing in the input can make the tool fail.
// Exit status 0, or 2 on a usage error, a file that cannot be opened or a picture that cannot
// be written.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "costs.h"
#include "costs_report.h"
#include "decode.h"
#include "line_log.h"
#include "picture.h"
#include "report.h"

namespace {

using tapdecode::DecodeOptions;

constexpr const char* VERSION_TEXT = "tapdecode, the line tap reader of Dorvak " DORVAK_VERSION;

struct Options {
    DecodeOptions Decode;
    tapdecode::Window Shown;
    const char* Path = nullptr;
    const char* SvgPath = nullptr;
    bool Costs = false;
    long Bps = 0;
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: tapdecode [-v] [-g SECONDS] [--from SECONDS] [--to SECONDS] [FILE]\n"
                 "       tapdecode --svg OUT.svg [-g SECONDS] [--from SECONDS] [--to SECONDS] "
                 "[FILE]\n"
                 "       tapdecode --costs [-v] [--bps N] [FILE]\n"
                 "  shows a DORVAK_TAP line record as ZMODEM frames (standard input when no "
                 "FILE)\n"
                 "  -v             every subpacket and XON/XOFF on its own line\n"
                 "  -g SECONDS     report silences longer than this (default 1)\n"
                 "  --from SECONDS, --to SECONDS\n"
                 "                 show only this part of the tap (its times, as the report "
                 "gives them)\n"
                 "  --svg OUT.svg  draw the recording as one SVG picture instead (- for standard "
                 "output)\n"
                 "  --costs        FILE is a linesim log (end A sending): the time each "
                 "repositioning\n"
                 "                 cost, in parts, and a perfect go-back-N's time (-v: each "
                 "one)\n"
                 "  --bps N        with --costs: the line's speed, whatever the log states "
                 "it\n"
                 "  --help, --version\n");
}

// Returns 0 when the options are good, else the exit status to end with (-1: end with 0).
int ParseOptions(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-v") {
            opt.Decode.Verbose = true;
        } else if (a == "-g" && i + 1 < argc) {
            char* end = nullptr;
            opt.Decode.Gap = std::strtod(argv[++i], &end);
            if (*end != '\0' || !std::isfinite(opt.Decode.Gap) || opt.Decode.Gap <= 0) {
                std::fprintf(stderr, "tapdecode: -g needs a number of seconds above 0\n");
                return 2;
            }
        } else if ((a == "--from" || a == "--to") && i + 1 < argc) {
            char* end = nullptr;
            double t = std::strtod(argv[++i], &end);
            if (*end != '\0' || end == argv[i] || !std::isfinite(t)) {
                std::fprintf(stderr, "tapdecode: %s needs a number of seconds\n", a.c_str());
                return 2;
            }
            (a == "--from" ? opt.Shown.From : opt.Shown.To) = t;
        } else if (a == "--costs") {
            opt.Costs = true;
        } else if (a == "--bps" && i + 1 < argc) {
            char* end = nullptr;
            opt.Bps = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || opt.Bps <= 0) {
                std::fprintf(stderr, "tapdecode: --bps needs a speed above 0\n");
                return 2;
            }
        } else if (a == "--svg" && i + 1 < argc && argv[i + 1][0] != '\0') {
            opt.SvgPath = argv[++i];
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return -1;
        } else if (a == "--version") {
            std::printf("%s\n", VERSION_TEXT);
            return -1;
        } else if ((a.size() > 1 && a[0] == '-') || opt.Path) {
            Usage(stderr);
            return 2;
        } else {
            opt.Path = argv[i];
        }
    }
    if (opt.Shown.From >= opt.Shown.To) {
        std::fprintf(stderr, "tapdecode: --from must be before --to\n");
        return 2;
    }
    return 0;
}

// Returns the exit status.
int WritePicture(const tapdecode::Recording& r, const char* path, const tapdecode::Window& shown) {
    bool toStdout = std::strcmp(path, "-") == 0;
    FILE* out = toStdout ? stdout : std::fopen(path, "w");
    if (!out) {
        std::fprintf(stderr, "tapdecode: cannot write %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    bool good = tapdecode::DrawPicture(r, out, shown);
    good = (toStdout ? std::fflush(out) : std::fclose(out)) == 0 && good;
    if (!good) {
        std::fprintf(stderr, "tapdecode: cannot write %s\n", path);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    int status = ParseOptions(argc, argv, opt);
    if (status != 0) return status < 0 ? 0 : status;
    std::ifstream file;
    bool useStdin = !opt.Path || std::string(opt.Path) == "-";
    if (!useStdin) {
        file.open(opt.Path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "tapdecode: cannot open %s\n", opt.Path);
            return 2;
        }
    }
    std::istream& in = useStdin ? std::cin : file;
    if (opt.Costs) {
        tapdecode::LineLog log = tapdecode::ReadLineLog(in, opt.Bps);
        tapdecode::PrintCosts(log, tapdecode::FindCosts(log), opt.Decode.Verbose);
        return 0;
    }
    tapdecode::Recording r = tapdecode::ReadTap(in, opt.Decode);
    if (opt.SvgPath) return WritePicture(r, opt.SvgPath, opt.Shown);
    tapdecode::PrintReport(r, opt.Decode.Verbose, opt.Shown);
    return 0;
}
