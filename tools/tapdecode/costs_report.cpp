#include "costs_report.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "frames.h"
#include "show_bytes.h"

namespace tapdecode {

namespace {

constexpr const char* PART_NAMES[PARTS] = {"resent", "detection", "zrpos", "reaction", "header"};

std::string Cause(const Repositioning& r) {
    if (!r.Caused) return "no damage it answers";
    std::string what = r.CauseIsHeader
                           ? FrameName(r.CauseType) + " header"
                           : Format("%s subpacket at %llu", FrameName(r.CauseType).c_str(),
                                    (unsigned long long)r.CausePosition);
    return Format("%s, %ld chars, hit at char %ld", what.c_str(), r.CauseChars, r.DamagedAt);
}

void PrintOne(const Repositioning& r) {
    std::string line = Format("%10.3f  %-10s ZRPOS %llu: %s:", r.At, CostClassName(r.Class),
                              (unsigned long long)r.Position, Cause(r).c_str());
    for (int p = 0; p < PARTS; ++p) {
        line += Format(" %s %.4f", PART_NAMES[p], r.Seconds[p]);
        if (p == DETECTION && r.Caused) line += Format(" (receiver %.4f)", r.ReceiverDelay);
        if (p == REACTION) {
            line += r.Answered ? Format(" (%ld chars queued)", r.Queued) : " (never answered)";
        }
    }
    if (r.Stall > 0) line += Format(", stall %.3f s", r.Stall);
    if (r.ZrposDamaged) line += r.Answered ? ", ZRPOS damaged but answered" : ", ZRPOS damaged";
    line += Format("; %ld chars thrown away", r.ThrownAway);
    std::printf("%s\n", Printable(line).c_str());
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Sums {
    long Count[COST_CLASSES] = {};
    double Seconds[PARTS] = {};
    long Stalls = 0, ZrposDamaged = 0, ZrposAnswered = 0;
    double LostZrposWait = 0;
    double StallSeconds = 0, LongestStall = 0;
    double Thrown = 0, Queued = 0;
    std::vector<double> RoundTrips;
};

Sums Add(const Costs& c) {
    Sums s;
    for (const Repositioning& r : c.List) {
        s.Count[int(r.Class)]++;
        for (int p = 0; p < PARTS; ++p)
            s.Seconds[p] += r.Seconds[p];
        if (r.Stall > 0) {
            ++s.Stalls;
            s.StallSeconds += r.Stall;
            s.LongestStall = std::max(s.LongestStall, r.Stall);
        }
        s.ZrposDamaged += r.ZrposDamaged;
        s.ZrposAnswered += r.ZrposDamaged && r.Answered;
        if (r.Class == CostClass::LostZrpos) s.LostZrposWait += r.Seconds[REACTION];
        s.Thrown += double(r.ThrownAway);
        s.Queued += double(r.Queued);
        if (r.Answered) s.RoundTrips.push_back(r.RoundTrip);
    }
    return s;
}

}  // namespace

void PrintCosts(const LineLog& log, const Costs& c, bool verbose) {
    double n = double(c.List.size());
    auto mean = [n](double total) { return n > 0 ? total / n : 0; };
    std::printf("# end A to end B, %s; %ld damage marks",
                log.Bps ? Format("%ld bit/s, %.0f chars/s", log.Bps, c.CharsPerSecond).c_str()
                        : "line speed unknown (--bps)",
                log.Marks);
    if (log.MarksAmiss) std::printf(", %ld that fit no character", log.MarksAmiss);
    if (log.BadLines) std::printf(", %ld unreadable lines", log.BadLines);
    if (log.Truncated) std::printf(", cut at %u characters", LOG_CHARS_MAX / 2);
    std::printf("\n");
    if (verbose) {
        for (const Repositioning& r : c.List)
            PrintOne(r);
    }
    Sums s = Add(c);
    std::printf("-- costs\n%zu repositionings:", c.List.size());
    for (int k = 0; k < COST_CLASSES; ++k)
        std::printf("%s %ld %s", k ? "," : "", s.Count[k], CostClassName(CostClass(k)));
    std::printf("\npart           mean s    total s\n");
    double all = 0;
    for (int p = 0; p < PARTS; ++p) {
        std::printf("%-10s %10.4f %10.3f\n", PART_NAMES[p], mean(s.Seconds[p]), s.Seconds[p]);
        all += s.Seconds[p];
    }
    std::printf("%-10s %10.4f %10.3f\n", "all", mean(all), all);
    std::printf("stalls: %ld, %.3f s in all, longest %.3f s\n", s.Stalls, s.StallSeconds,
                s.LongestStall);
    std::printf(
        "damaged ZRPOS: %ld, %ld of them answered all the same; %.3f s waiting after "
        "the others\n",
        s.ZrposDamaged, s.ZrposAnswered, s.LostZrposWait);
    std::printf("thrown away: %.0f chars a repositioning, %.0f of them queued after the ZRPOS\n",
                mean(s.Thrown), mean(s.Queued));
    std::printf(
        "block: %.0f data bytes a subpacket (%ld good ones), %.0f chars on the line, "
        "%.4f chars a byte\n",
        c.BlockBytes, c.Subpackets, c.BlockChars, c.CharsPerByte);
    double least =
        s.RoundTrips.empty() ? 0 : *std::min_element(s.RoundTrips.begin(), s.RoundTrips.end());
    double median = Median(s.RoundTrips);
    std::printf(
        "round trip: least %.4f s, median %.4f s (ZRPOS to new header, less the ZRPOS's "
        "own time as delivered; %zu answered)\n",
        least, median, s.RoundTrips.size());
    std::printf("lost to recovery: %.3f s (all parts of all repositionings)\n", c.Lost);
    double dataSeconds = c.DataPhase ? c.DataTo - c.DataFrom : 0;
    double rate = dataSeconds > 0 ? double(c.FileBytes) / dataSeconds : 0;
    if (c.DataPhase) {
        std::printf(
            "data phase: %.3f s from the first ZDATA header to the last ZEOF, %.0f file "
            "bytes/s\n",
            dataSeconds, rate);
    }
    double perfectRate = c.PerfectSeconds > 0 ? double(c.FileBytes) / c.PerfectSeconds : 0;
    std::printf("perfect go-back-N: %.3f s, %.0f file bytes/s", c.PerfectSeconds, perfectRate);
    if (rate > 0 && perfectRate > 0)
        std::printf("; this run %.1f%% of it", 100 * rate / perfectRate);
    std::printf(
        "\n  = (%llu file bytes x %.4f chars a byte + %ld x %.1f header chars\n"
        "     + %ld damaged frames' %.0f chars + %ld x (%.1f ZRPOS + %.1f header chars))"
        " / %.0f chars/s\n",
        (unsigned long long)c.FileBytes, c.CharsPerByte, c.Files, c.HeaderChars, c.DamagedFrames,
        c.DamagedFrameChars, c.DamagedFrames, c.ZrposChars, c.HeaderChars, c.CharsPerSecond);
    std::printf("numbers: repositionings %zu", c.List.size());
    for (int k = 0; k < COST_CLASSES; ++k) {
        std::string name = CostClassName(CostClass(k));
        std::replace(name.begin(), name.end(), ' ', '_');
        std::printf(" %s %ld", name.c_str(), s.Count[k]);
    }
    for (int p = 0; p < PARTS; ++p)
        std::printf(" %s_s %.4f", PART_NAMES[p], mean(s.Seconds[p]));
    std::printf(
        " stalls %ld stall_s %.3f thrown %.0f queued %.0f block %.0f rtt_least %.4f "
        "rtt_median %.4f lost_s %.3f data_s %.3f cps %.0f perfect_s %.3f perfect_cps "
        "%.0f\n",
        s.Stalls, s.StallSeconds, mean(s.Thrown), mean(s.Queued), c.BlockBytes, least, median,
        c.Lost, dataSeconds, rate, c.PerfectSeconds, perfectRate);
}

}  // namespace tapdecode
