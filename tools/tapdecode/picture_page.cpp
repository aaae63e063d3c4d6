/*
 * Builds the SVG text of the page piece by piece, each drawing function appending its elements to
 * the string in Page::S. SetTimeSpan fixes T0 and T1 first, because Page::X turns times into page
 * coordinates with them and TimeAxis picks its labels from them. BeginPage must then write the
 * head before anything else is drawn, and EndPage closes the root element last. SVG paints in
 * document order, so the order of calls in between decides what covers what. The mark functions
 * take groups already placed in page coordinates and write their count and hover title; text from
 * callers goes through XmlText.
 */
#include "picture_page.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "show_bytes.h"

namespace tapdecode {

namespace {

// BeginPage writes this unescaped into the style element, so it must hold no markup characters.
// The white stroke painted behind the .scale glyphs keeps those labels readable on top of the
// data, and the low fill opacities let lines show through the shading.
constexpr const char* STYLE =
    "text{font-family:DejaVu Sans,Verdana,Arial,sans-serif;fill:#222}"
    ".title{font-size:17px;font-weight:bold}.subtitle{font-size:11px;fill:#666}"
    ".heading{font-size:13px;font-weight:bold}.name{font-size:11px;fill:#444}"
    ".value{font-size:10px;fill:#777}"
    ".scale{font-size:9px;fill:#666;paint-order:stroke;stroke:#fff;stroke-width:3px}"
    ".note{font-size:10px;fill:#555}"
    ".axis{font-size:10px;fill:#555}.legend{font-size:11px}"
    ".panel{fill:none;stroke:#c8c8c8}.grid{stroke:#ececec}"
    ".position{fill:none;stroke:#1f5fa8;stroke-width:1.4}"
    ".block{fill:none;stroke:#444;stroke-width:1.2}"
    ".use{fill:#4c9f4c;fill-opacity:.55;stroke:#3b7f3b;stroke-width:.6}"
    ".zrpos line{stroke:#e8730c;stroke-width:1.4}.zrpos path{fill:#e8730c}"
    ".damaged{fill:#d0202a;fill-opacity:.75}"
    ".damaged-header{fill:#7a0d14}.fault{fill:#444}"
    ".cut-short{fill:#fff;stroke:#1f5fa8;stroke-width:1.3}"
    ".thrown-away{fill:#c0561b;fill-opacity:.2}.resent{fill:#e8730c;fill-opacity:.16}"
    ".hold{fill:#8e5cc4;fill-opacity:.22}.silence{fill:#888;fill-opacity:.2}"
    ".frame{stroke:#999;stroke-width:1}";

// Starts with a space so that it can follow the closing quote of the class attribute directly.
std::string CountAttribute(long count) {
    return Format(" data-count=\"%ld\"", count);
}

// One decimal of a page unit is kept for each coordinate, which bounds the size of long lines.
std::string PointList(const Points& points) {
    std::string out;
    for (const auto& [x, y] : points)
        out += Format("%s%.1f,%.1f", out.empty() ? "" : " ", x, y);
    return out;
}

// Gives the smallest 1, 2, 5 or 10 times a power of ten that is not below a tenth of the span, so
// about ten steps at most cover it. A span of 37 gives raw 3.7 and magnitude 1, hence a step of 5.
// The span must be positive and finite, which SetTimeSpan sees to.
double NiceStep(double span) {
    double raw = span / 10, magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * magnitude >= raw) return m * magnitude;
    }
    // Reached only when no comparison above holds, as when rounding leaves the magnitude a hair
    // too small.
    return 10 * magnitude;
}

// The legend's swatches, each in a 22 by 12 box from (x, y).
void Swatch(Page& p, int kind, double x, double y) {
    // The kind is the index into NAMES in Legend, so the cases must keep that order; the last
    // entry, 12, is drawn by the default case.
    switch (kind) {
        case 0:
            Put(p.S, "<path class=\"position\" d=\"M%.1f %.1f l22 -10\"/>", x, y + 11);
            break;
        case 1:
            // Styled in place: the classes of counted marks stay on counted marks only.
            Put(p.S, "<path d=\"M%.1f %.1f v12\" style=\"stroke:#e8730c;stroke-width:1.4\"/>",
                x + 11, y);
            Put(p.S, "<path d=\"M%.1f %.1f l-4 -5 h8 z\" style=\"fill:#e8730c\"/>", x + 11, y + 13);
            break;
        case 2:
            Put(p.S, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" style=\"fill:#d0202a\"/>", x + 11,
                y + 6);
            break;
        case 3:
            Put(p.S, "<path d=\"M%.1f %.1f l-5 -9 h10 z\" style=\"fill:#7a0d14\"/>", x + 11,
                y + 11);
            break;
        case 4:
            Put(p.S, "<path d=\"M%.1f %.1f l-5 -9 h10 z\" style=\"fill:#444\"/>", x + 11, y + 11);
            break;
        case 5:
            Put(p.S,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"22\" height=\"12\" style=\"fill:#8e5cc4;"
                "fill-opacity:.22\"/>",
                x, y);
            break;
        case 6:
            Put(p.S,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"22\" height=\"12\" style=\"fill:#888;"
                "fill-opacity:.2\"/>",
                x, y);
            break;
        case 7:
            // The steps add up to 22 across and 0 down, so the outline ends on its baseline and z
            // closes it along the bottom.
            Put(p.S, "<path class=\"use\" d=\"M%.1f %.1f v-7 h7 v-3 h8 v6 h7 v4 z\"/>", x, y + 12);
            break;
        case 8:
            Put(p.S, "<path class=\"block\" d=\"M%.1f %.1f h10 v6 h12\"/>", x, y + 3);
            break;
        case 9:
            // Relative moves put the three ticks at x + 2, x + 7 and x + 16.
            Put(p.S, "<path d=\"M%.1f %.1f v10 m5 -10 v10 m9 -10 v10\" style=\"stroke:#999\"/>",
                x + 2, y + 1);
            break;
        case 10:
            Put(p.S,
                "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" style=\"fill:#fff;stroke:#1f5fa8;"
                "stroke-width:1.3\"/>",
                x + 11, y + 6);
            break;
        case 11:
            Put(p.S,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"22\" height=\"12\" style=\"fill:#c0561b;"
                "fill-opacity:.2\"/>",
                x, y);
            break;
        default:
            Put(p.S,
                "<path d=\"M%.1f %.1f l22 -10 v10 z\" style=\"fill:#e8730c;fill-opacity:.3\"/>", x,
                y + 11);
            break;
    }
}

}  // namespace

// T0 lands on the left edge of the plot and T1 on the right. Times outside the span are not pulled
// to the edges but land beyond them, so that ClipToPlot can cut a line there without changing its
// slope. The clamp only keeps far or infinite times at finite coordinates.
double Page::X(double time) const {
    double f = (time - T0) / (T1 - T0);
    // std::clamp would let a NaN through into the SVG; the left edge is used instead.
    if (std::isnan(f)) f = 0;
    return PLOT_LEFT + std::clamp(f, -1e4, 1e4) * PLOT_W;
}

// Whatever is passed in, in either order, leaves T0 and T1 finite with T0 below T1, which the
// division in X and the logarithm in NiceStep rely on.
void SetTimeSpan(Page& p, double first, double last) {
    constexpr double SHORTEST = 1e-6;
    p.T0 = std::min(first, last);
    p.T1 = std::max(first, last);
    // Both ends become 0 here, and the widening below then turns that into 0 to 1.
    if (!std::isfinite(p.T0) || !std::isfinite(p.T1)) p.T0 = p.T1 = 0;
    // Two finite ends can still be further apart than a double can hold, such as -1e308 and 1e308.
    // The late end is kept and the early one moved up.
    if (!std::isfinite(p.T1 - p.T0)) p.T0 = p.T1 - std::numeric_limits<double>::max();
    if (p.T1 - p.T0 >= SHORTEST) return;
    double step = 1;
    // Far from zero, adding 1 is lost to rounding. At 1e17 neighbouring doubles are 16 apart, so
    // the step doubles up to 16 before the sum changes.
    while (p.T0 + step == p.T0)
        step *= 2;
    // At the very top of the double range the sum overflows, so the span is widened downwards
    // instead.
    if (std::isfinite(p.T0 + step))
        p.T1 = p.T0 + step;
    else
        p.T0 = p.T1 - step;
}

// The height is fixed here, before the content is written, so the caller must have worked out the
// whole layout already.
void BeginPage(Page& p, double height, const std::string& title, const std::string& subtitle) {
    Put(p.S,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" "
        "height=\"%.0f\">\n",
        PAGE_W, height, PAGE_W, height);
    Put(p.S, "<title>%s</title>\n<style>%s</style>\n", XmlText(title).c_str(), STYLE);
    // Comes before all other shapes so that it lies beneath them. The percent signs are doubled
    // because the text is a format string.
    Put(p.S, "<rect width=\"100%%\" height=\"100%%\" style=\"fill:#fff\"/>\n");
    Put(p.S, "<text class=\"title\" x=\"%.0f\" y=\"24\">%s</text>\n", PLOT_LEFT,
        XmlText(title).c_str());
    Put(p.S, "<text class=\"subtitle\" x=\"%.0f\" y=\"42\">%s</text>\n", PLOT_LEFT,
        XmlText(subtitle).c_str());
}

void EndPage(Page& p) {
    Put(p.S, "</svg>\n");
}

void PageNote(Page& p, double y, const std::string& text) {
    Put(p.S, "<text class=\"heading\" x=\"%.0f\" y=\"%.1f\">%s</text>\n", PLOT_LEFT, y,
        XmlText(text).c_str());
}

void TimeAxis(Page& p, double top, double bottom) {
    double step = NiceStep(p.T1 - p.T0);
    // Just enough decimals to tell neighbouring labels apart: a step of 0.2 gives 1, a step of
    // 0.05 gives 2.
    int decimals = step >= 1 ? 0 : std::min(9, int(std::ceil(-std::log10(step))));
    // The first multiple of the step at or after T0. For 12.3 to 49.3 the step is 5, so the labels
    // run from 15 to 45.
    double first = std::ceil(p.T0 / step) * step, last = -std::numeric_limits<double>::infinity();
    // Counted, not summed: a step below the times' precision must not stall the loop, and the
    // labels it would repeat are left out.
    for (int k = 0; k <= 12; ++k) {
        double t = first + k * step;
        // The tolerance of a billionth of a step keeps a label that belongs exactly on T1 but was
        // rounded slightly past it.
        if (!std::isfinite(t) || t > p.T1 + step * 1e-9) break;
        if (t <= last || t < p.T0) continue;
        last = t;
        double x = p.X(t);
        Put(p.S, "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x, top,
            x, bottom);
        // Very large times switch to six significant digits, as their full digits would run into
        // the neighbouring labels.
        std::string label = std::fabs(t) < 1e12 ? Format("%.*f", decimals, t) : Format("%.6g", t);
        Put(p.S, "<text class=\"axis\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", x,
            bottom + 14, label.c_str());
    }
    Put(p.S, "<text class=\"axis\" x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">seconds</text>\n",
        PLOT_LEFT - 24, bottom + 14);
}

void Legend(Page& p, double top) {
    // Entry i is drawn by case i of Swatch, so a new name needs its case at the same place.
    constexpr const char* NAMES[] = {"file position (data)", "ZRPOS: drop back to",
                                     "damaged subpacket",    "damaged header",
                                     "other fault",          "held: XOFF until XON",
                                     "silence of the line",  "line use",
                                     "block length",         "headers (hover: names)",
                                     "cut short on purpose", "bytes thrown away",
                                     "data sent again"};
    // Thirteen entries at six a row take three rows of 20 units. Entry 7 goes to column 1 of row
    // 1, at PLOT_LEFT + 180 and top + 20.
    constexpr int COUNT = sizeof NAMES / sizeof NAMES[0], PER_ROW = 6;
    for (int i = 0; i < COUNT; ++i) {
        double x = PLOT_LEFT + (i % PER_ROW) * 180, y = top + (i / PER_ROW) * 20;
        Swatch(p, i, x, y);
        Put(p.S, "<text class=\"legend\" x=\"%.1f\" y=\"%.1f\">%s</text>\n", x + 28, y + 10,
            NAMES[i]);
    }
}

void LaneHeading(Page& p, const Band& b, const std::string& text) {
    Put(p.S, "<text class=\"heading\" x=\"%.0f\" y=\"%.1f\">%s</text>\n", PLOT_LEFT, b.Top + 16,
        XmlText(text).c_str());
}

void PanelFrame(Page& p, const Band& b, const std::string& name, const std::string& topValue,
                const std::string& bottomValue) {
    Put(p.S, "<rect class=\"panel\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n",
        PLOT_LEFT, b.Top, PLOT_W, b.Height);
    // The y of SVG text is its baseline, so 4 units more bring the name to about the middle of the
    // panel.
    double middle = b.Top + b.Height / 2 + 4;
    Put(p.S, "<text class=\"name\" x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
        PLOT_LEFT - 8, middle, XmlText(name).c_str());
    // In a low panel the values would run into the name: at a height of 20 the three baselines
    // would be at 9, 14 and 20.
    if (b.Height < 30) return;
    if (!topValue.empty())
        Put(p.S, "<text class=\"value\" x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
            PLOT_LEFT - 8, b.Top + 9, XmlText(topValue).c_str());
    if (!bottomValue.empty())
        Put(p.S, "<text class=\"value\" x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
            PLOT_LEFT - 8, b.Top + b.Height, XmlText(bottomValue).c_str());
}

void ScaleLabel(Page& p, const Band& b, double y, const std::string& label) {
    // Written as a negated range test so that a NaN, which fails both comparisons, is turned away
    // too.
    if (!(y >= b.Top && y <= b.Top + b.Height)) return;
    Put(p.S, "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", PLOT_X0, y,
        PLOT_X1, y);
    Put(p.S, "<text class=\"scale\" x=\"%.1f\" y=\"%.1f\">%s</text>\n", PLOT_X0 + 3, y + 3,
        XmlText(label).c_str());
}

// The baseline at 30 leaves room above for a LaneHeading in the same band, whose baseline is at
// 16.
void PanelNote(Page& p, const Band& b, const std::string& text) {
    Put(p.S, "<text class=\"note\" x=\"%.0f\" y=\"%.1f\">%s</text>\n", PLOT_LEFT, b.Top + 30,
        XmlText(text).c_str());
}

namespace {

// The parts of a line between the plot's edges, each point within them; a segment that crosses
// an edge ends on it.
std::vector<Points> ClipToPlot(const Points& points) {
    std::vector<Points> parts;
    auto inside = [](double x) { return x >= PLOT_X0 && x <= PLOT_X1; };
    // Interpolates the height at x on the segment from a to b. Their x values must differ, which
    // the test before the calls ensures.
    auto cross = [](const std::pair<double, double>& a, const std::pair<double, double>& b,
                    double x) {
        double f = (x - a.first) / (b.first - a.first);
        return std::pair<double, double>{x, a.second + f * (b.second - a.second)};
    };
    // True while the previous point lies inside the plot and is the last point of the last part,
    // so that the next segment can extend that part.
    bool open = false;
    for (size_t i = 0; i < points.size(); ++i) {
        const auto& b = points[i];
        if (i == 0) {
            if (inside(b.first)) parts.push_back({b});
            open = inside(b.first);
            continue;
        }
        const auto& a = points[i - 1];
        // Only x is limited, so a segment with both ends inside needs no cutting.
        if (open && inside(b.first)) {
            parts.back().push_back(b);
            continue;
        }
        // Where the segment from a to b lies between the edges, if anywhere.
        double lo = std::max(std::min(a.first, b.first), PLOT_X0);
        double hi = std::min(std::max(a.first, b.first), PLOT_X1);
        // Either the segment misses the plot, or it is vertical and outside, where cross would
        // divide by zero.
        if (lo > hi || a.first == b.first) {
            open = false;
            continue;
        }
        // Lines may run right to left as well, so the direction decides which limit is met first.
        // With edges at 100 and 1100, a segment from (50, 0) to (150, 40) enters at (100, 20).
        auto enter = cross(a, b, a.first < b.first ? lo : hi);
        auto leave = cross(a, b, a.first < b.first ? hi : lo);
        // When a part is open, its last point is already a, which is where this segment starts.
        if (!open) parts.push_back({enter});
        // An end inside the plot is taken as it is, free of interpolation error; otherwise the
        // part stops on the edge and a later return starts a new one.
        parts.back().push_back(inside(b.first) ? b : leave);
        open = inside(b.first);
    }
    return parts;
}

}  // namespace

// Each visible part becomes an element of its own with the same title, so a line that leaves the
// plot and comes back is not joined across the gap. A line wholly outside writes nothing.
void Polyline(Page& p, const Points& points, const char* cls, const std::string& title) {
    for (const Points& part : ClipToPlot(points)) {
        Put(p.S, "<polyline class=\"%s\" points=\"%s\">", cls, PointList(part).c_str());
        if (!title.empty()) Put(p.S, "<title>%s</title>", XmlText(title).c_str());
        Put(p.S, "</polyline>\n");
    }
}

// Unlike Polyline this does not clip, so the points are drawn where the caller put them; the
// polygon closes itself from last to first.
void Area(Page& p, const Points& points, const char* cls) {
    Put(p.S, "<polygon class=\"%s\" points=\"%s\"/>\n", cls, PointList(points).c_str());
}

void ShadeSpan(Page& p, const SpanGroup& g, double top, double bottom, const char* cls) {
    // A minimum width keeps very short spans visible, growing to the right from X0.
    double width = std::max(g.X1 - g.X0, 1.5);
    Put(p.S,
        "<rect class=\"%s\"%s x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>%s"
        "</title></rect>\n",
        cls, CountAttribute(g.Count).c_str(), g.X0, top, width, bottom - top,
        XmlText(g.Title).c_str());
}

void DrawDrop(Page& p, const MarkGroup& g) {
    // Page y grows downwards, so the line for a merged group reaches from its smallest start to
    // its largest end. The max keeps the end from lying above the start, as the arrowhead always
    // points down.
    double x = (g.X0 + g.X1) / 2, from = g.YMin, to = std::max(g.Y2Max, from);
    Put(p.S,
        "<g class=\"zrpos\"%s><title>%s</title><line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
        "y2=\"%.1f\"/><path d=\"M%.1f %.1f l-3.5 -5 h7 z\"/></g>\n",
        CountAttribute(g.Count).c_str(), XmlText(g.Title).c_str(), x, from, x, to, x, to + 2);
}

void DrawDot(Page& p, const MarkGroup& g, const char* cls) {
    // The radius grows with the logarithm of the count: 2.4 for one mark, 3.6 for four, and the
    // cap of 4.5 from twelve on. The count must be at least 1, since the logarithm of 0 is minus
    // infinity.
    double r = std::min(2.4 + 0.6 * std::log2(double(g.Count)), 4.5);
    Put(p.S,
        "<circle class=\"%s\"%s cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\"><title>%s</title></circle>\n",
        cls, CountAttribute(g.Count).c_str(), (g.X0 + g.X1) / 2, (g.YMin + g.YMax) / 2, r,
        XmlText(g.Title).c_str());
}

void DrawTriangle(Page& p, const MarkGroup& g, const char* cls) {
    // Half the height and half the width of the triangle: 4 for one mark, 5 for two, 8 from
    // sixteen on. The tip points down and the shape is centred on YMin.
    double size = std::min(4.0 + 1.0 * std::log2(double(g.Count)), 8.0);
    Put(p.S, "<path class=\"%s\"%s d=\"M%.1f %.1f l%.1f %.1f h%.1f z\"><title>%s</title></path>\n",
        cls, CountAttribute(g.Count).c_str(), (g.X0 + g.X1) / 2, g.YMin + size, -size, -2 * size,
        2 * size, XmlText(g.Title).c_str());
}

// The tick spans the band less 3 units at either end, so the group's own heights play no part.
void DrawTick(Page& p, const MarkGroup& g, const Band& b, const char* cls) {
    double x = (g.X0 + g.X1) / 2;
    Put(p.S,
        "<line class=\"%s\"%s x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"><title>%s</title>"
        "</line>\n",
        cls, CountAttribute(g.Count).c_str(), x, b.Top + 3, x, b.Top + b.Height - 3,
        XmlText(g.Title).c_str());
}

}  // namespace tapdecode
