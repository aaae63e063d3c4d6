// Messages from the host side of the machine to the user, outside the program's own screen:
// a COM port that cannot be connected, the speed a line really runs at, a server that
// refused an option. The lines and the machine say them here; the console, which knows
// whether the screen is a terminal or a plain log, shows them. Without a console they go to
// standard error.
#pragma once

#include <string>

namespace platform {

// How notices reach the user. Show gets every notice (important: the user must see it even
// on a terminal whose screen is the program's); PutScreenBack, when set, returns the
// terminal to the user before a line is written below the last screen at exit.
struct NoticeSink {
    void (*Show)(const std::string& text, bool important) = nullptr;
    void (*PutScreenBack)() = nullptr;
};

// The console installs its sink when it starts; a sink with no Show means standard error.
void SetNoticeSink(const NoticeSink& sink);

// A notice through the sink (the plain log shows it at once; a terminal keeps an important
// one for below the last screen and leaves the others out).
void ShowHostNotice(const std::string& text, bool important);

// A line for standard error: written at once when standard error is not a terminal;
// otherwise kept and written at exit, after the screen has been put back, so that it is
// neither drawn over nor scrolled away by the screen. The last one given is kept.
void TellOnStandardError(const std::string& text);

}  // namespace platform
