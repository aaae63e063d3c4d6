// The page of the picture: its frame, time scale, panels and the shapes every mark is drawn
// with, each with its class and hover text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "svg.h"

namespace tapdecode {

constexpr double PAGE_W = 1200, PLOT_LEFT = 96, PLOT_RIGHT = 24;
constexpr double PLOT_W = PAGE_W - PLOT_LEFT - PLOT_RIGHT;

struct Page {
    Svg S;
    // The time at the plot's left and right edges: SetTimeSpan keeps T1 - T0 finite and above
    // zero, so that no place on the page comes out as nan or inf.
    double T0 = 0, T1 = 1;
    // A time's place across the page; one far beyond an edge lies far outside it, but no
    // further than a number can say. What is drawn is kept within the edges (Polyline, and
    // the gathering of marks and spans in picture.cpp).
    double X(double time) const;
};

// The plot's edges on the page.
constexpr double PLOT_X0 = PLOT_LEFT, PLOT_X1 = PLOT_LEFT + PLOT_W;

// The plot from `first` to `last` (seconds; any order of them is taken). A span shorter than a
// microsecond, the tap's own resolution, is made a second, or the least step above it that
// times so large can still tell apart; one too long to compute with is cut at its left end.
void SetTimeSpan(Page& p, double first, double last);

// A panel's place: from Top down Height.
struct Band {
    double Top = 0, Height = 0;
};

using Points = std::vector<std::pair<double, double>>;

// The document's start (size, style, background, title and a line under it) and end.
void BeginPage(Page& p, double height, const std::string& title, const std::string& subtitle);
void EndPage(Page& p);
void PageNote(Page& p, double y, const std::string& text);

// Time grid lines from top to bottom, and their labels under the bottom.
void TimeAxis(Page& p, double top, double bottom);
void Legend(Page& p, double top);

void LaneHeading(Page& p, const Band& b, const std::string& text);
// A panel's outline, its name at the left, and the values at its top and bottom edges.
void PanelFrame(Page& p, const Band& b, const std::string& name, const std::string& topValue,
                const std::string& bottomValue);
// A value on a panel's scale: a faint line across the panel at `y`, its label inside the left
// edge.
void ScaleLabel(Page& p, const Band& b, double y, const std::string& label);
// Small text on a line under the band's heading.
void PanelNote(Page& p, const Band& b, const std::string& text);

// A line through the points, cut where it leaves the plot's edges (into several lines, if it
// comes back).
void Polyline(Page& p, const Points& points, const char* cls, const std::string& title = "");
// A filled shape down to the baseline its first and last points lie on.
void Area(Page& p, const Points& points, const char* cls);
void ShadeSpan(Page& p, const SpanGroup& g, double top, double bottom, const char* cls);
// A drop: a line from the highest point reached (Y) down to the lowest asked for (Y2).
void DrawDrop(Page& p, const MarkGroup& g);
// A dot that grows with the number of marks it stands for.
void DrawDot(Page& p, const MarkGroup& g, const char* cls);
void DrawTriangle(Page& p, const MarkGroup& g, const char* cls);
// A short upright line across the band's middle.
void DrawTick(Page& p, const MarkGroup& g, const Band& b, const char* cls);

}  // namespace tapdecode
