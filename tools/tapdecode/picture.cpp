#include "picture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "event_text.h"
#include "frames.h"
#include "picture_page.h"
#include "show_bytes.h"

namespace tapdecode {

namespace {

// Heights of a direction's panels, and the gaps between them.
constexpr double LABEL_H = 36, POSITION_H = 150, BLOCK_H = 60, USE_H = 48, FRAMES_H = 20;
constexpr double PANEL_GAP = 6, LANE_GAP = 18, TITLE_H = 56, AXIS_H = 34, LEGEND_H = 78;
// Marks nearer than this (page units) are drawn as one.
constexpr double MARK_PX = 4;
// The line's use is counted in time slices about this wide on the page.
constexpr double SLICE_PX = 3;

// A direction's events, in line order: found once for all directions, not by a walk over all
// the events for each (a tap may have a thousand ports).
using EventsOf = std::vector<std::vector<const Event*>>;

// What one direction gets on the page.
struct Lane {
    int Id = -1;
    std::vector<const Event*> Data;  // its ZDATA subpackets, good and bad, in line order
    uint64_t FileMax = 0;            // the top of its position scale
    // Where the data had reached when each subpacket ended, in order of those times.
    std::vector<std::pair<double, uint64_t>> Reached;
    // The good ZRPOS of the far end: when, and the position asked for, in order of time.
    std::vector<std::pair<double, uint64_t>> Asked;
    Band Label, Position, Block, Use, Frames;
    double Top = 0, Bottom = 0;
};

std::string DirectionName(const Recording& r, int id, bool manyPorts) {
    const Direction& w = r.Directions[size_t(id)];
    std::string name = w.Tx ? "TX, sent by Dorvak" : "RX, received by Dorvak";
    return manyPorts ? Format("COM%d ", w.Com) + name : name;
}

// The other direction of each direction's port, or -1.
std::vector<int> Partners(const Recording& r) {
    std::vector<int> partner(r.Directions.size(), -1), byPort(2000, -1);
    for (size_t i = 0; i < r.Directions.size(); ++i) {
        const Direction& w = r.Directions[i];
        if (w.Com >= 0 && w.Com < 1000) byPort[size_t(w.Com * 2 + w.Tx)] = int(i);
    }
    for (size_t i = 0; i < r.Directions.size(); ++i) {
        const Direction& w = r.Directions[i];
        if (w.Com >= 0 && w.Com < 1000) partner[i] = byPort[size_t(w.Com * 2 + !w.Tx)];
    }
    return partner;
}

EventsOf SortByDirection(const Recording& r) {
    EventsOf all(r.Directions.size());
    for (const Event& e : r.Events) {
        if (e.Stream >= 0 && size_t(e.Stream) < all.size()) all[size_t(e.Stream)].push_back(&e);
    }
    return all;
}

bool IsFileData(const Event& e) {
    return e.Type == zm::ZDATA && (e.Kind == EventKind::Subpacket || e.Hit == Damage::Subpacket ||
                                   e.Hit == Damage::CutShort);
}

// The position the data of `lane` had reached at `time`: the end of its last subpacket that
// ended by then, or 0.
uint64_t ReachedAt(const Lane& lane, double time) {
    auto after = std::upper_bound(
        lane.Reached.begin(), lane.Reached.end(), time,
        [](double t, const std::pair<double, uint64_t>& r) { return t < r.first; });
    return after == lane.Reached.begin() ? 0 : std::prev(after)->second;
}

void NoteReached(Lane& lane) {
    for (const Event* e : lane.Data) {
        if (e->Kind == EventKind::Subpacket)
            lane.Reached.push_back({e->EndTime, e->Value + e->Length});
    }
    std::stable_sort(lane.Reached.begin(), lane.Reached.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

double ValueY(const Band& b, double value, double max) {
    double f = max > 0 ? std::clamp(value / max, 0.0, 1.0) : 0;
    return b.Top + b.Height - f * b.Height;
}

// A picture of part of a tap leaves out the marks beyond the plot's edges, and cuts the spans
// that reach over an edge at it.
std::vector<MarkGroup> MarksOnPage(std::vector<Mark> marks, double width, const std::string& what,
                                   const TitleOf& title) {
    std::erase_if(marks, [](const Mark& m) { return m.X < PLOT_X0 || m.X > PLOT_X1; });
    return GatherMarks(std::move(marks), width, what, title);
}

std::vector<SpanGroup> SpansOnPage(std::vector<Span> spans, double gap, const std::string& what,
                                   const TitleOf& title) {
    for (Span& s : spans) {
        if (s.X1 < s.X0) std::swap(s.X0, s.X1);
    }
    std::erase_if(spans, [](const Span& s) { return s.X1 < PLOT_X0 || s.X0 > PLOT_X1; });
    for (Span& s : spans) {
        s.X0 = std::max(s.X0, PLOT_X0);
        s.X1 = std::min(s.X1, PLOT_X1);
    }
    return GatherSpans(std::move(spans), gap, what, title);
}

// ---- Layout ----------------------------------------------------------------------------------

std::vector<Lane> LayOut(const Recording& r, const EventsOf& events, double top) {
    std::vector<int> order;
    for (size_t i = 0; i < r.Directions.size(); ++i)
        order.push_back(int(i));
    std::sort(order.begin(), order.end(), [&r](int a, int b) {
        const Direction &x = r.Directions[size_t(a)], &y = r.Directions[size_t(b)];
        return x.Com != y.Com ? x.Com < y.Com : x.Tx > y.Tx;
    });
    std::vector<Lane> lanes;
    for (int id : order) {
        Lane lane;
        lane.Id = id;
        for (const Event* e : events[size_t(id)]) {
            if (!IsFileData(*e)) continue;
            lane.Data.push_back(e);
            uint64_t length = e->Kind == EventKind::Subpacket ? e->Length : 0;
            lane.FileMax = std::max(lane.FileMax, e->Value + length);
        }
        for (const FileOffer& f : r.Files) {
            if (f.Stream == id) lane.FileMax = std::max(lane.FileMax, f.Length);
        }
        NoteReached(lane);
        double y = top;
        lane.Top = y;
        lane.Label = {y, LABEL_H};
        y += LABEL_H;
        if (!lane.Data.empty()) {
            lane.Position = {y, POSITION_H};
            y += POSITION_H + PANEL_GAP;
            lane.Block = {y, BLOCK_H};
            y += BLOCK_H + PANEL_GAP;
        }
        lane.Use = {y, USE_H};
        y += USE_H + PANEL_GAP;
        lane.Frames = {y, FRAMES_H};
        y += FRAMES_H;
        lane.Bottom = y;
        top = y + LANE_GAP;
        lanes.push_back(std::move(lane));
    }
    return lanes;
}

bool IsRestart(const Event& e) {
    return e.Kind == EventKind::Header && e.Good && e.Type == zm::ZRPOS;
}

// Everything the drawing looks up.
struct Scene {
    const Recording& R;
    EventsOf Events;           // by direction
    std::vector<int> Partner;  // by direction
    std::vector<Lane> Lanes;
    std::vector<int> LaneIndex;  // by direction: its lane, or -1

    const Lane* LaneOf(int id) const {
        if (id < 0 || size_t(id) >= LaneIndex.size() || LaneIndex[size_t(id)] < 0) return nullptr;
        return &Lanes[size_t(LaneIndex[size_t(id)])];
    }
};

std::string MarkTitle(const Recording& r, const Event& e) {
    return Format("%.3f s: ", e.Time) + EventText(r, e);
}

void NoteAsked(const Scene& c, Lane& lane) {
    int asker = c.Partner[size_t(lane.Id)];
    if (asker < 0) return;
    for (const Event* e : c.Events[size_t(asker)]) {
        if (IsRestart(*e)) lane.Asked.push_back({e->Time, e->Value});
    }
    std::stable_sort(lane.Asked.begin(), lane.Asked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// ---- Shaded spans ----------------------------------------------------------------------------

void DrawSilences(Page& p, const Recording& r, double top, double bottom) {
    std::vector<Span> spans;
    for (size_t i = 0; i < r.Silences.size(); ++i)
        spans.push_back({p.X(r.Silences[i].From), p.X(r.Silences[i].To), i});
    auto title = [&r](size_t i) {
        const Silence& s = r.Silences[i];
        return Format("silence of %.1f s from %.3f s", s.To - s.From, s.From);
    };
    for (const SpanGroup& g : SpansOnPage(spans, 1, "silences", title))
        ShadeSpan(p, g, top, bottom, "silence");
}

// An XOFF stops the output of the other side of the line: one in RX, from the far end, holds
// what Dorvak sends (TX), and one Dorvak sends holds RX. Each hold is drawn on the lane of the
// output it stops, or, when that side sent nothing at all and has no lane, on the lane of the
// XOFF.
void DrawHolds(Page& p, const Scene& c, const Lane& lane) {
    const Recording& r = c.R;
    std::vector<const Direction*> from;  // the directions whose XOFFs are drawn here
    int sender = c.Partner[size_t(lane.Id)];
    if (sender >= 0) from.push_back(&r.Directions[size_t(sender)]);
    if (sender < 0 || !c.LaneOf(sender)) from.push_back(&r.Directions[size_t(lane.Id)]);
    std::vector<std::pair<const Direction*, const Hold*>> holds;
    std::vector<Span> spans;
    for (const Direction* w : from) {
        for (const Hold& h : w->Holds) {
            spans.push_back({p.X(h.From), p.X(h.To), holds.size()});
            holds.push_back({w, &h});
        }
    }
    const Direction* own = &r.Directions[size_t(lane.Id)];
    auto title = [&holds, own](size_t i) {
        const auto& [w, h] = holds[i];
        const char* what = w->Tx ? "XOFF from Dorvak: the far end's output (RX) held"
                                 : "XOFF from the far end: Dorvak's output (TX) held";
        std::string text = h->Open ? Format("%.3f s: %s, never lifted", h->From, what)
                                   : Format("%.3f s: %s for %.3f s, until its XON", h->From, what,
                                            h->To - h->From);
        if (w == own) text += " (drawn here: that side sent nothing)";
        return text;
    };
    double top = lane.Label.Top + lane.Label.Height, bottom = lane.Bottom;
    for (const SpanGroup& g : SpansOnPage(spans, 1, "flow-control holds", title))
        ShadeSpan(p, g, top, bottom, "hold");
}

// ---- Bytes thrown away ----------------------------------------------------------------------

// Stray bytes and CAN runs too short to cancel: what the reading end threw away.
bool ThrownAway(const Event& e) {
    return e.Kind == EventKind::Note &&
           (e.Note == NoteKind::Stray || (e.Note == NoteKind::CanRun && e.Value < 5));
}

bool IsFlowNote(const Event& e) {
    return e.Kind == EventKind::Note &&
           (e.Note == NoteKind::Xoff || e.Note == NoteKind::Xon || e.Note == NoteKind::XoffHeld);
}

// Why the reading end threw bytes away, from the last thing before them that was neither thrown
// away itself nor flow control.
std::string WhyThrownAway(const Event* cause) {
    if (!cause) return "no frame had begun";
    const Event& e = *cause;
    std::string at = Format(" at %.3f s", e.Time);
    if (e.Kind == EventKind::Header && !e.Good)
        return "the " + FrameName(e.Type) + " header" + at +
               " was damaged, so what came after it belonged to no frame";
    if (e.Hit == Damage::Header)
        return "the header" + at + " was broken off, and its frame with it";
    if (e.Hit == Damage::Subpacket && e.Kind == EventKind::Note)
        return "the subpacket" + at + " was broken off, and the reader lost the rest of its frame";
    if (e.Hit == Damage::CutShort) return "they came after the subpacket cut short" + at;
    if (e.Kind == EventKind::Note && e.Note == NoteKind::CanRun)
        return "they came after the cancel" + at;
    return "no frame was open (the last thing before them" + at + " was complete)";
}

// Runs of bytes thrown away one after another for one cause, touching on the page: one span.
// A tap of nothing but stray bytes and CANs has millions of them.
struct ThrownRun {
    const Event* First = nullptr;
    const Event* Cause = nullptr;
    double X0 = 0, X1 = 0, From = 0, To = 0;
    long Count = 0, Cans = 0;
    uint64_t Bytes = 0;
};

std::string ThrownRunTitle(const Recording& r, const ThrownRun& run) {
    std::string what;
    if (run.Count == 1) {
        what = EventText(r, *run.First);
        if (run.First->Note == NoteKind::CanRun) what += ", too few to cancel";
    } else {
        what = Format("%ld runs, %llu stray bytes and %ld CANs too few to cancel", run.Count,
                      (unsigned long long)run.Bytes, run.Cans);
    }
    return Format("%.3f to %.3f s: ", run.From, run.To) + what +
           "; thrown away: " + WhyThrownAway(run.Cause);
}

// Each run of bytes the reading end threw away, shaded over the lane, with what they were and
// why; runs that touch on the page are drawn as one.
void DrawThrownAway(Page& p, const Recording& r, const std::vector<const Event*>& events,
                    const Lane& lane) {
    std::vector<ThrownRun> runs;
    const Event* cause = nullptr;
    for (const Event* e : events) {
        if (IsFlowNote(*e)) continue;
        if (!ThrownAway(*e)) {
            cause = e;
            continue;
        }
        double x0 = p.X(std::min(e->Time, e->EndTime)), x1 = p.X(std::max(e->Time, e->EndTime));
        if (runs.empty() || runs.back().Cause != cause || x0 > runs.back().X1 + 1 ||
            x1 < runs.back().X0 - 1)
            runs.push_back({e, cause, x0, x1, e->Time, e->EndTime, 0, 0, 0});
        ThrownRun& run = runs.back();
        run.X0 = std::min(run.X0, x0);
        run.X1 = std::max(run.X1, x1);
        run.From = std::min(run.From, e->Time);
        run.To = std::max(run.To, e->EndTime);
        run.Count++;
        if (e->Note == NoteKind::CanRun)
            run.Cans += long(std::min<uint64_t>(e->Value, LONG_MAX));
        else
            run.Bytes += e->Value;
    }
    std::vector<Span> spans;
    for (size_t i = 0; i < runs.size(); ++i)
        spans.push_back({runs[i].X0, runs[i].X1, i, runs[i].Count});
    auto title = [&](size_t i) { return ThrownRunTitle(r, runs[i]); };
    double top = lane.Label.Top + lane.Label.Height, bottom = lane.Bottom;
    for (const SpanGroup& g : SpansOnPage(std::move(spans), 1, "runs of bytes thrown away", title))
        ShadeSpan(p, g, top, bottom, "thrown-away");
}

// ---- The file position -----------------------------------------------------------------------

// A point within two page units of the one before the last adds nothing to a rising line that
// can be seen: it takes the place of the last one.
void AddPoint(Points& run, std::pair<double, double> point) {
    size_t n = run.size();
    if (n >= 2 && std::fabs(point.first - run[n - 2].first) < 2)
        run.back() = point;
    else
        run.push_back(point);
}

// Subpackets that follow on from each other in the file make one rising line.
void DrawPositionLine(Page& p, const Lane& lane) {
    const Band& b = lane.Position;
    double max = double(lane.FileMax);
    std::vector<Points> runs;
    uint64_t expected = UINT64_MAX;
    for (const Event* e : lane.Data) {
        if (e->Kind != EventKind::Subpacket) continue;
        uint64_t end = e->Value + e->Length;
        if (e->Value != expected) runs.emplace_back();
        AddPoint(runs.back(), {p.X(e->Time), ValueY(b, double(e->Value), max)});
        AddPoint(runs.back(), {p.X(e->EndTime), ValueY(b, double(end), max)});
        expected = end;
    }
    for (const Points& run : runs)
        Polyline(p, run, "position");
}

// Each ZRPOS of the far end drawn from where the data had reached down to where it asked the
// sender to go on.
void DrawRestarts(Page& p, const Scene& c, const Lane& lane) {
    int asker = c.Partner[size_t(lane.Id)];
    if (asker < 0) return;
    const Band& b = lane.Position;
    double max = double(lane.FileMax);
    const std::vector<const Event*>& asked = c.Events[size_t(asker)];
    std::vector<Mark> marks;
    for (size_t i = 0; i < asked.size(); ++i) {
        const Event& e = *asked[i];
        if (!IsRestart(e)) continue;
        uint64_t reached = ReachedAt(lane, e.Time);
        marks.push_back(
            {p.X(e.Time), ValueY(b, double(reached), max), ValueY(b, double(e.Value), max), i});
    }
    auto title = [&asked, &lane](size_t i) {
        const Event& e = *asked[i];
        return Format("%.3f s: ZRPOS pos %llu (the data had reached %llu)", e.Time,
                      (unsigned long long)e.Value, (unsigned long long)ReachedAt(lane, e.Time));
    };
    for (const MarkGroup& g : MarksOnPage(marks, MARK_PX, "restarts (ZRPOS)", title))
        DrawDrop(p, g);
}

// The far end's last ZRPOS at or before `time`, if any.
const std::pair<double, uint64_t>* AskedBefore(const Lane& lane, double time) {
    auto after = std::upper_bound(
        lane.Asked.begin(), lane.Asked.end(), time,
        [](double t, const std::pair<double, uint64_t>& a) { return t < a.first; });
    return after == lane.Asked.begin() ? nullptr : &*std::prev(after);
}

// What a subpacket cut short on purpose is, and what made its sender cut it.
std::string CutShortTitle(const Recording& r, const Event& e) {
    const Direction& w = r.Directions[size_t(e.Stream)];
    std::string title = Format("%.3f s: %s subpacket", e.Time, FrameName(e.Type).c_str());
    if (e.Type == zm::ZDATA) title += Format(" at %llu", (unsigned long long)e.Value);
    bool inCrc = e.Kind == EventKind::Note;
    title +=
        Format(", %u bytes, cut short on purpose by %s%s: no damage on the line (%s)",
               unsigned(e.Length), w.Tx ? "Dorvak" : "the far end", inCrc ? " in its CRC" : "",
               inCrc ? "an empty subpacket follows it" : "it ends as an empty subpacket would");
    return title;
}

void DrawCutShort(Page& p, const Recording& r, const Lane& lane) {
    std::vector<Mark> marks;
    for (size_t i = 0; i < lane.Data.size(); ++i) {
        const Event& e = *lane.Data[i];
        if (e.Hit != Damage::CutShort) continue;
        double y = ValueY(lane.Position, double(e.Value), double(lane.FileMax));
        marks.push_back({p.X(e.Time), y, y, i});
    }
    auto title = [&r, &lane](size_t i) {
        const Event& e = *lane.Data[i];
        std::string text = CutShortTitle(r, e);
        if (const auto* asked = AskedBefore(lane, e.EndTime))
            text += Format("; the far end's ZRPOS at %.3f s had asked for %llu", asked->first,
                           (unsigned long long)asked->second);
        return text;
    };
    for (const MarkGroup& g : MarksOnPage(marks, MARK_PX, "subpackets cut short on purpose", title))
        DrawDot(p, g, "cut-short");
}

void DrawDamagedData(Page& p, const Recording& r, const Lane& lane) {
    std::vector<Mark> marks;
    for (size_t i = 0; i < lane.Data.size(); ++i) {
        const Event& e = *lane.Data[i];
        if (e.Hit != Damage::Subpacket) continue;
        double y = ValueY(lane.Position, double(e.Value), double(lane.FileMax));
        marks.push_back({p.X(e.Time), y, y, i});
    }
    auto title = [&r, &lane](size_t i) { return MarkTitle(r, *lane.Data[i]); };
    for (const MarkGroup& g : MarksOnPage(marks, MARK_PX, "damaged subpackets", title))
        DrawDot(p, g, "damaged");
}

std::string SizeText(double bytes) {
    if (bytes >= 1048576) return Format("%.3g MiB", bytes / 1048576);
    if (bytes >= 1024) return Format("%.3g KiB", bytes / 1024);
    return Format("%.0f B", bytes);
}

// The data that the far end's ZRPOS sends the sender back over was thrown away by the reader:
// from the first subpacket since the ZRPOS before that reached past the position asked for, to
// the ZRPOS, and from that position up to where the data had reached. Shaded between the two.
void DrawResent(Page& p, const Recording& r, const Lane& lane) {
    const Band& b = lane.Position;
    double max = double(lane.FileMax);
    bool tx = r.Directions[size_t(lane.Id)].Tx;
    size_t next = 0;  // the first subpacket not yet passed, in line order
    double since = -std::numeric_limits<double>::infinity();
    for (const auto& [time, asked] : lane.Asked) {
        const Event* first = nullptr;  // the first one since `since` that went past `asked`
        for (; next < lane.Data.size() && lane.Data[next]->Time <= time; ++next) {
            const Event& e = *lane.Data[next];
            if (e.Kind == EventKind::Subpacket && e.Time > since && !first &&
                e.Value + e.Length > asked)
                first = &e;
        }
        uint64_t reached = ReachedAt(lane, time);
        since = time;
        if (!first || reached <= asked) continue;
        SpanGroup g{std::max(p.X(first->Time), PLOT_X0), std::min(p.X(time), PLOT_X1), 1, ""};
        if (g.X0 > PLOT_X1 || g.X1 < PLOT_X0) continue;
        g.Title = Format(
            "%.3f to %.3f s: %llu bytes from %llu to %llu thrown away by the %s, "
            "which asked for %llu again at %.3f s (ZRPOS)",
            first->Time, time, (unsigned long long)(reached - asked), (unsigned long long)asked,
            (unsigned long long)reached, tx ? "far end" : "reader (Dorvak)",
            (unsigned long long)asked, time);
        g.Title += tx ? ": the line damaged it after the tap, which holds what Dorvak sent"
                      : ": see the damage before it";
        // At least a few units high, to be seen and pointed at when it is little of the file.
        double top = ValueY(b, double(reached), max), bottom = ValueY(b, double(asked), max);
        ShadeSpan(p, g, std::min(top, bottom - 3), bottom, "resent");
    }
}

void DrawPosition(Page& p, const Scene& c, const Lane& lane) {
    PanelFrame(p, lane.Position, "file position", SizeText(double(lane.FileMax)), "0");
    DrawResent(p, c.R, lane);
    DrawPositionLine(p, lane);
    // The drops go over the damage: on a noisy line the dots lie thick along the line.
    DrawCutShort(p, c.R, lane);
    DrawDamagedData(p, c.R, lane);
    DrawRestarts(p, c, lane);
}

// ---- Block length ----------------------------------------------------------------------------

// Each length the sender used, labelled at its place on the scale, longest first; a label that
// would touch the one above it is left out, except the shortest's, which takes that one's place.
template <typename Y>
void LabelLengths(Page& p, const Band& b, const std::vector<std::pair<double, long>>& steps,
                  const Y& y) {
    std::vector<long> lengths;
    for (const auto& step : steps)
        lengths.push_back(step.second);
    std::sort(lengths.begin(), lengths.end(), std::greater<>());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    constexpr double LABEL_GAP = 9;
    std::vector<long> shown;
    for (long length : lengths) {
        if (!shown.empty() && y(length) - y(shown.back()) < LABEL_GAP) {
            if (length == lengths.back() && shown.size() > 1) shown.back() = length;
            continue;
        }
        shown.push_back(length);
    }
    for (long length : shown)
        ScaleLabel(p, b, y(length), Format("%ld", length));
}

// The length of the good subpackets that go on within a frame (ZCRCG, ZCRCQ): the last one of a
// frame is as short as what was left. Frames of one subpacket each count as they come.
void DrawBlockLength(Page& p, const Lane& lane) {
    bool within = false;
    for (const Event* e : lane.Data)
        within = within || (e->Good && (e->End == zm::ZCRCG || e->End == zm::ZCRCQ));
    std::vector<std::pair<double, long>> steps;
    long longest = 0, shortest = 0;
    for (const Event* e : lane.Data) {
        long length = e->Length;
        if (e->Kind != EventKind::Subpacket || !e->Good || length <= 0) continue;
        if (within && e->End != zm::ZCRCG && e->End != zm::ZCRCQ) continue;
        if (steps.empty() || steps.back().second != length) steps.push_back({e->Time, length});
        longest = std::max(longest, length);
        shortest = shortest == 0 ? length : std::min(shortest, length);
    }
    const Band& b = lane.Block;
    PanelFrame(p, b, "block length", "", "");
    if (steps.empty()) return;
    // On a scale of powers of two, from half the shortest to the longest.
    double low = std::log2(std::max(1L, shortest)) - 1, high = std::log2(double(longest)) + 0.3;
    auto y = [&](long length) {
        return ValueY(b, std::log2(double(length)) - low, std::max(high - low, 1.0));
    };
    LabelLengths(p, b, steps, y);
    std::vector<std::pair<double, double>> points;
    for (size_t i = 0; i < steps.size(); ++i) {
        double x = p.X(steps[i].first);
        if (i > 0) points.push_back({x, y(steps[i - 1].second)});
        points.push_back({x, y(steps[i].second)});
    }
    points.push_back({p.X(p.T1), y(steps.back().second)});
    std::string changes;
    for (size_t i = 0; i < steps.size() && i < 12; ++i)
        changes += Format("\n%.3f s: %ld bytes", steps[i].first, steps[i].second);
    if (steps.size() > 12) changes += Format("\n... %zu changes in all", steps.size() - 1);
    Polyline(p, points, "block", "block length in use" + changes);
}

// ---- The line's use --------------------------------------------------------------------------

// Characters per slice of `seconds`, from the start of the recording.
std::vector<double> CharsPerSlice(const Page& p, const Direction& w, double seconds) {
    double slices = std::clamp(std::ceil((p.T1 - p.T0) / seconds), 1.0, PLOT_W / SLICE_PX + 1);
    std::vector<double> chars(size_t(slices), 0.0);
    for (const Burst& b : w.Traffic) {
        if (b.Time < p.T0 || b.Time > p.T1) continue;  // a picture of part of the tap
        double slice = std::clamp(std::floor((b.Time - p.T0) / seconds), 0.0, slices - 1);
        chars[size_t(slice)] += b.Chars;
    }
    return chars;
}

double SliceSeconds(const Page& p) {
    return std::max((p.T1 - p.T0) / (PLOT_W / SLICE_PX), 0.005);
}

// The busiest slice of any direction, in characters a second.
double PeakRate(const Page& p, const Recording& r) {
    double seconds = SliceSeconds(p), peak = 0;
    for (const Direction& w : r.Directions) {
        for (double c : CharsPerSlice(p, w, seconds))
            peak = std::max(peak, c / seconds);
    }
    return peak;
}

void DrawUse(Page& p, const Recording& r, const Lane& lane, double peak) {
    const Direction& w = r.Directions[size_t(lane.Id)];
    double seconds = SliceSeconds(p);
    bool known = w.Rate.CharsPerSecond > 0;
    double full = known ? w.Rate.CharsPerSecond : peak;
    std::vector<double> chars = CharsPerSlice(p, w, seconds);
    double total = 0;
    for (double c : chars)
        total += c;
    double span = std::max(p.T1 - p.T0, seconds);
    std::string scale = known ? Format("100%% = %.0f chars/s (%ld bit/s)", full, w.Rate.Bps)
                              : Format("100%% = the busiest slice, %.0f chars/s", full);
    scale += Format("; %.0f%% on average", full > 0 ? 100 * total / span / full : 0.0);
    PanelFrame(p, lane.Use, "line use", "100%", "0");
    PanelNote(p, lane.Label, "line use: " + scale);
    // Steps: a slice as busy as the one before it adds no point.
    double base = ValueY(lane.Use, 0, 1), last = base;
    Points points{{p.X(p.T0), base}};
    for (size_t i = 0; i < chars.size(); ++i) {
        double t = p.T0 + double(i) * seconds, use = full > 0 ? chars[i] / seconds / full : 0;
        double y = std::round(ValueY(lane.Use, use, 1) * 10) / 10;
        if (y == last) continue;
        points.push_back({p.X(t), last});
        points.push_back({p.X(t), y});
        last = y;
    }
    points.push_back({p.X(p.T1), last});
    points.push_back({p.X(p.T1), base});
    Area(p, points, "use");
}

// ---- Headers and faults ----------------------------------------------------------------------

void DrawFrames(Page& p, const Scene& c, const Lane& lane) {
    PanelFrame(p, lane.Frames, "frames", "", "");
    const Lane* other = c.LaneOf(c.Partner[size_t(lane.Id)]);
    bool restartsDrawn = other && !other->Data.empty();
    bool dataDrawn = !lane.Data.empty();
    std::vector<Mark> headers, restarts, damagedHeaders, damaged, cutShort, faults;
    double y = lane.Frames.Top + lane.Frames.Height / 2;
    const std::vector<const Event*>& events = c.Events[size_t(lane.Id)];
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = *events[i];
        Mark m{p.X(e.Time), y, y, i};
        if (e.Kind == EventKind::Header && e.Good) {
            headers.push_back(m);
            if (e.Type == zm::ZRPOS && !restartsDrawn) restarts.push_back(m);
        } else if (e.Hit == Damage::Header) {
            damagedHeaders.push_back(m);
        } else if (e.Hit == Damage::Subpacket && !(dataDrawn && IsFileData(e))) {
            damaged.push_back(m);
        } else if (e.Hit == Damage::CutShort && !(dataDrawn && IsFileData(e))) {
            cutShort.push_back(m);
        } else if (e.Hit == Damage::Other) {
            faults.push_back(m);
        }
    }
    auto title = [&c, &events](size_t i) { return MarkTitle(c.R, *events[i]); };
    for (const MarkGroup& g : MarksOnPage(headers, 2, "headers", title))
        DrawTick(p, g, lane.Frames, "frame");
    for (const MarkGroup& g : MarksOnPage(restarts, MARK_PX, "restarts (ZRPOS)", title))
        DrawTick(p, g, lane.Frames, "zrpos");
    for (const MarkGroup& g : MarksOnPage(damagedHeaders, MARK_PX, "damaged headers", title))
        DrawTriangle(p, g, "damaged-header");
    for (const MarkGroup& g : MarksOnPage(damaged, MARK_PX, "damaged subpackets", title))
        DrawDot(p, g, "damaged");
    auto cutTitle = [&c, &events](size_t i) { return CutShortTitle(c.R, *events[i]); };
    for (const MarkGroup& g :
         MarksOnPage(cutShort, MARK_PX, "subpackets cut short on purpose", cutTitle))
        DrawDot(p, g, "cut-short");
    for (const MarkGroup& g : MarksOnPage(faults, MARK_PX, "other faults", title))
        DrawTriangle(p, g, "fault");
}

void DrawLaneLabel(Page& p, const Recording& r, const Lane& lane, bool manyPorts) {
    const Stats& c = r.Directions[size_t(lane.Id)].Count;
    std::string text = DirectionName(r, lane.Id, manyPorts) + ": " + Counted(c.Bytes, "char") +
                       ", " + Counted(c.Headers, "header") + ", " +
                       Counted(c.Subpackets, "subpacket") + ", " +
                       Counted(c.CrcErrors, "CRC error");
    if (c.CutShort)
        text += Format(", %ld cut short by %s", c.CutShort,
                       r.Directions[size_t(lane.Id)].Tx ? "Dorvak" : "the far end");
    if (c.Broken) text += ", " + Counted(c.Broken, "broken frame");
    if (c.Xoffs) text += Format(", %ld XOFF", c.Xoffs);
    LaneHeading(p, lane.Label, text);
}

// ---- The title -------------------------------------------------------------------------------

std::string TitleText(const Recording& r) {
    double seconds = r.LastTime - r.FirstTime;
    uint64_t bytes = 0;
    for (const FileOffer& f : r.Files)
        bytes += f.Length;
    long errors = 0, broken = 0, cut = 0;
    for (const Direction& w : r.Directions) {
        errors += w.Count.CrcErrors;
        broken += w.Count.Broken;
        cut += w.Count.CutShort;
    }
    std::string what;
    if (r.Files.empty())
        what = "no file offered";
    else if (r.Files.size() == 1)
        what = r.Files[0].Name;
    else
        what = Format("%zu files", r.Files.size());
    // The span is the whole tap's, wake-up and close included; a closing line's seconds are
    // each file's data only, so the two are told apart by name.
    std::string text = what + Format(": %llu bytes", (unsigned long long)bytes);
    if (std::fabs(seconds) < 1e9)
        text += Format(" in %.1f s of tap", seconds);
    else if (std::isfinite(seconds))
        text += Format(" in %.4g s of tap", seconds);
    if (seconds > 0 && std::isfinite(seconds) && bytes > 0)
        text += Format(", %.0f chars/s", double(bytes) / seconds);
    text += ", " + Counted(errors + broken, "error");
    if (errors + broken)
        text += Format(" (%ld CRC, ", errors) + Counted(broken, "broken frame") + ")";
    if (cut) text += Format(", %ld cut short on purpose", cut);
    return text;
}

// From the earliest to the latest tap line (a tap's times may jump back), or the window asked.
void TimeSpan(Page& p, const Recording& r, const Window& window) {
    double first = r.FirstTime;
    for (const Direction& w : r.Directions) {
        for (const Burst& b : w.Traffic)
            first = std::min(first, b.Time);
    }
    SetTimeSpan(p, std::isinf(window.From) ? first : window.From,
                std::isinf(window.To) ? r.LastTime : window.To);
}

}  // namespace

bool DrawPicture(const Recording& r, std::FILE* to, const Window& window) {
    Page p;
    p.S.To = to;
    TimeSpan(p, r, window);
    Scene c{r, SortByDirection(r), Partners(r), {}, std::vector<int>(r.Directions.size(), -1)};
    c.Lanes = LayOut(r, c.Events, TITLE_H);
    for (size_t i = 0; i < c.Lanes.size(); ++i)
        c.LaneIndex[size_t(c.Lanes[i].Id)] = int(i);
    for (Lane& lane : c.Lanes)
        NoteAsked(c, lane);
    const std::vector<Lane>& lanes = c.Lanes;
    double plotBottom = lanes.empty() ? TITLE_H + 40 : lanes.back().Bottom;
    double height = plotBottom + AXIS_H + LEGEND_H;
    bool manyPorts = false;
    for (const Direction& w : r.Directions)
        manyPorts = manyPorts || w.Com != r.Directions[0].Com;
    std::string subtitle =
        "TX: sent by Dorvak, RX: received by Dorvak; times in seconds of the tap, as in the text "
        "report; hover over a mark for its frames";
    if (!window.Whole())
        subtitle +=
            Format("; drawn from %.3f s to %.3f s, the counts are of the whole tap", p.T0, p.T1);
    BeginPage(p, height, TitleText(r), subtitle);
    TimeAxis(p, TITLE_H, plotBottom);
    DrawSilences(p, r, TITLE_H, plotBottom);
    double peak = PeakRate(p, r);
    for (const Lane& lane : lanes) {
        const Direction& w = r.Directions[size_t(lane.Id)];
        std::string name = (manyPorts ? Format("COM%d ", w.Com) : "") + (w.Tx ? "TX" : "RX");
        Put(p.S, "<g class=\"lane\" data-direction=\"%s\">\n", name.c_str());
        DrawHolds(p, c, lane);
        DrawThrownAway(p, r, c.Events[size_t(lane.Id)], lane);
        DrawLaneLabel(p, r, lane, manyPorts);
        if (!lane.Data.empty()) {
            DrawPosition(p, c, lane);
            DrawBlockLength(p, lane);
        }
        DrawUse(p, r, lane, peak);
        DrawFrames(p, c, lane);
        Put(p.S, "</g>\n");
    }
    if (lanes.empty()) PageNote(p, TITLE_H + 20, "no bytes in the tap");
    Legend(p, plotBottom + AXIS_H);
    EndPage(p);
    return Flush(p.S);
}

}  // namespace tapdecode
