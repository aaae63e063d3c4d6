// tapdecode: a line tap (DORVAK_TAP) shown as ZMODEM frames, for finding out why a transfer
// stalled or failed.
//
//   tapdecode [-v] [-g SECONDS] [FILE]      (standard input when FILE is missing or "-")
//     -v          every data subpacket and every XON/XOFF on a line of its own
//     -g SECONDS  report silences of the whole line longer than this (default 1)
//
// The tap holds lines "<seconds> COM<n> <TX|RX> <hex bytes...>": TX was sent by Dorvak, RX was
// received by it. Each direction of each port is decoded as a stream of its own, the way a
// receiver at its far end would read it: XON and XOFF are taken out first (the link does that),
// then frames are hunted for. One line is printed per event, in the order in which the events
// began on the line: headers (hex, bin16, bin32) with their positions or flags, data subpackets
// with their ends, lengths and CRC checks, CAN runs, stray bytes, long silences. Then a summary
// per stream. Without -v, the good subpackets that follow one header are condensed into a line.
// Lines marked "!" are faults. Bad tap lines are skipped and counted; nothing in the input can
// make the tool fail. Exit status 0, or 2 on a usage error or a file that cannot be opened.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "decode.h"
#include "report.h"

namespace {

using tapdecode::DecodeOptions;

struct Options {
    DecodeOptions Decode;
    const char* Path = nullptr;
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: tapdecode [-v] [-g SECONDS] [FILE]\n"
                 "  shows a DORVAK_TAP line record as ZMODEM frames (standard input when no "
                 "FILE)\n"
                 "  -v          every subpacket and XON/XOFF on its own line\n"
                 "  -g SECONDS  report silences longer than this (default 1)\n");
}

// Returns 0 when the options are good, else the exit status to end with.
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
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return -1;
        } else if ((a.size() > 1 && a[0] == '-') || opt.Path) {
            Usage(stderr);
            return 2;
        } else {
            opt.Path = argv[i];
        }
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
    tapdecode::Recording r = tapdecode::ReadTap(useStdin ? std::cin : file, opt.Decode);
    tapdecode::PrintReport(r, opt.Decode.Verbose);
    return 0;
}
