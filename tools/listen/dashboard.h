#pragma once
// The live screen: one page redrawn in place, showing what a dashboard app would show from the
// latest record, and how the datagrams are arriving.
//
// On a console the page is written through the console's own cursor calls, which every
// Windows console (and Wine's) honours. When standard output is a pipe or a file, as under a
// terminal that reads a Windows program's output, the page goes out with ANSI cursor controls
// for that terminal to interpret.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datagram/kinds.h"
#include "stats.h"

struct DashboardView {
    std::string listening;  // "127.0.0.1:47001"
    const ListenStats* stats;
    double now;                // s since the listener started
    const uint8_t* record;     // the latest record-carrying datagram (1172 bytes), or null
    DatagramKind recordKind;
    double recordArrival;
    bool linkTestLatest;       // the latest well-formed datagram was the link test's
};

// The page's lines, at most 80 characters each and at most 32 of them.
std::vector<std::string> RenderDashboard(const DashboardView& view);

// Clears the screen and hides the cursor.
void BeginDashboard();
void ShowDashboard(const std::vector<std::string>& page);
// Leaves the cursor below the last page, visible again.
void EndDashboard();
