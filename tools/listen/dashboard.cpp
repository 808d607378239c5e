/*
 * Builds the live screen as text and draws it in place. RenderDashboard turns a DashboardView into
 * a list of lines without touching the screen, and ShowDashboard puts such a list over the one
 * before it. BeginDashboard comes first, as it decides whether drawing uses the Windows console
 * calls or escape sequences; EndDashboard comes last and brings the cursor back. The console
 * handle, window size and number of lines shown are kept between these calls in file-level
 * variables.
 */
#include "dashboard.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "datagram/gap.h"
#include "record/telemetry_record.h"

namespace {

// Indexed by gamePhase. Car compares the phase with a literal 9, the number of entries here, so
// the two have to change together.
const char* const phaseNames[] = {"before the session", "reconnaissance", "grid walk",
                                  "formation lap", "countdown", "green flag",
                                  "full course yellow", "session stopped", "session over"};

constexpr size_t pageWidth = 80;

// Collects the page line by line. A line is formatted into 256 bytes, where vsnprintf cuts off
// what doesn't fit, and then shortened to pageWidth characters.
class Page {
public:
    void Line(const char* format, ...) {
        char line[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        lines_.emplace_back(line, std::min(std::strlen(line), pageWidth));
    }
    std::vector<std::string> Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// Values that aren't finite count as 0 and the rest is clamped to 0..1, so neither run of
// characters can get a negative length. A share of 0.5 at width 12 gives six '#' and six '.'.
std::string Bar(double share, int width) {
    share = std::clamp(std::isfinite(share) ? share : 0.0, 0.0, 1.0);
    int filled = static_cast<int>(std::lround(share * width));
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

// A time in seconds as the host gives it, "--" where it has none yet (negative).
std::string Seconds(double s) {
    // Written as a negation so that NaN gives "--" too, as does zero. A time of 83.456 has one
    // whole minute and becomes "1:23.456"; 45.2 becomes "45.200".
    if (!(s > 0)) return "--";
    char text[32];
    int minutes = static_cast<int>(s / 60);
    if (minutes > 0) {
        std::snprintf(text, sizeof text, "%d:%06.3f", minutes, s - 60 * minutes);
    } else {
        std::snprintf(text, sizeof text, "%.3f", s);
    }
    return text;
}

// Time between two points of a lap, both counted from its start: with 50.0 at the end of sector 2
// and 20.5 at the end of sector 1, sector 2 took "29.500". If either is missing there is no
// difference to show.
std::string Split(double to, double from) {
    return to > 0 && from > 0 ? Seconds(to - from) : "--";
}

void Header(Page& page, const DashboardView& v) {
    const ListenStats& s = *v.stats;
    page.Line("CORVANTIS LISTENER on %s    %5.1f Hz from %s", v.listening.c_str(),
              RecentRate(s, v.now), s.lastSender.empty() ? "nobody yet" : s.lastSender.c_str());
    page.Line("Datagrams %llu: plug-in %llu, before first update %llu, link test %llu, "
              "malformed %llu",
              static_cast<unsigned long long>(s.total),
              static_cast<unsigned long long>(s.byKind[static_cast<int>(DatagramKind::PlugIn)]),
              static_cast<unsigned long long>(
                  s.byKind[static_cast<int>(DatagramKind::BeforeFirstUpdate)]),
              static_cast<unsigned long long>(s.byKind[static_cast<int>(DatagramKind::LinkTest)]),
              static_cast<unsigned long long>(MalformedCount(s)));
    if (MalformedCount(s) > 0) {
        page.Line("  last malformed: %zu bytes from %s, %s", s.malformedLength,
                  s.malformedSender.c_str(), DatagramKindName(s.malformedKind));
    } else {
        // An empty line in place of the report keeps everything below at the same height.
        page.Line("");
    }
}

void Car(Page& page, const TelemetryRecord& r) {
    // The phase comes from the datagram, so it is checked before it indexes the table; the number
    // itself is printed as well.
    const char* phase = r.gamePhase < 9 ? phaseNames[r.gamePhase] : "unknown phase";
    page.Line("Session %u, %s (phase %u)   clock %.1f of %.0f s   lap %.0f m   %u cars",
              r.sessionNumber, phase, r.gamePhase, r.sessionTime, r.sessionEndTime, r.lapLength,
              r.vehicleCount);
    page.Line("Air %.1f C   track %.1f C   clouds %.0f%%   rain %.0f%%   wet %.0f%%",
              r.ambientTemperature, r.trackTemperature, 100 * r.cloudDarkness,
              100 * r.rainSeverity, 100 * r.onPathWetness);
    // Length of the velocity vector, times 3.6 to get from m/s to km/h: 50 m/s shows as 180.
    double speed = std::sqrt(r.localVelocity[0] * r.localVelocity[0] +
                             r.localVelocity[1] * r.localVelocity[1] +
                             r.localVelocity[2] * r.localVelocity[2]) * 3.6;
    char gear[8];
    if (r.gear < 0) {
        std::strcpy(gear, "R");
    } else if (r.gear == 0) {
        std::strcpy(gear, "N");
    } else {
        std::snprintf(gear, sizeof gear, "%ld", static_cast<long>(r.gear));
    }
    // Stands in for a maximum that is zero or negative, so the bar's division has a usable
    // divisor. At 3600 of 7200 rpm the share is 0.5 and 10 of the 20 characters are filled.
    double limit = r.engineMaxRpm > 0 ? r.engineMaxRpm : 1;
    page.Line("Lap %-4ld  Gear %-2s  %5.0f km/h   Engine %5.0f / %5.0f rpm %s", 
              static_cast<long>(r.lapNumber), gear, speed, r.engineRpm, r.engineMaxRpm,
              Bar(r.engineRpm / limit, 20).c_str());
    page.Line("Throttle %s %3.0f%%   Brake %s %3.0f%%   Clutch %s %3.0f%%",
              Bar(r.unfilteredThrottle, 12).c_str(), 100 * r.unfilteredThrottle,
              Bar(r.unfilteredBrake, 12).c_str(), 100 * r.unfilteredBrake,
              Bar(r.unfilteredClutch, 6).c_str(), 100 * r.unfilteredClutch);
    page.Line("Fuel %5.1f l   Water %5.1f C   Oil %5.1f C   Steering %+5.2f%s%s",
              r.fuel, r.engineWaterTemperature, r.engineOilTemperature, r.unfilteredSteering,
              r.overheating ? "   OVERHEATING" : "", r.detached ? "   PART OFF" : "");
    page.Line("");
    page.Line("Tyres            front left    front right   rear left     rear right");
    // First index is the table row, second the wheel. The record is stored by quantity and the
    // page prints a quantity per line, so all cells are formatted before any line is put out.
    char row[4][4][24];
    for (int w = 0; w < 4; ++w) {
        std::snprintf(row[0][w], sizeof row[0][w], "%3.0f %3.0f %3.0f", r.tyreTemperatureLeft[w],
                      r.tyreTemperatureCentre[w], r.tyreTemperatureRight[w]);
        std::snprintf(row[1][w], sizeof row[1][w], "%6.1f", r.tyrePressure[w]);
        std::snprintf(row[2][w], sizeof row[2][w], "%6.1f", 100 * r.tyreWear[w]);
        std::snprintf(row[3][w], sizeof row[3][w], "%6.0f%s", r.brakeTemperature[w],
                      r.tyreFlat[w] ? " FLAT" : "");
    }
    const char* names[] = {"  temp C, L C R ", "  pressure kPa  ", "  wear %        ",
                           "  brake C       "};
    for (int k = 0; k < 4; ++k)
        page.Line("%s %-13s %-13s %-13s %-13s", names[k], row[k][0], row[k][1], row[k][2],
                  row[k][3]);
}

void Timing(Page& page, const TelemetryRecord& r) {
    // Keeps place[] from being read past its end; with an index out of range the place is shown as
    // "?".
    bool indexed = r.playerIndex < recordCars;
    page.Line("Player: entry %u, place %s of %u, sector %ld", r.playerIndex,
              indexed ? std::to_string(r.place[r.playerIndex]).c_str() : "?", r.vehicleCount,
              static_cast<long>(r.playerSector) + 1);
    page.Line("            sector 1    sector 2    sector 3    lap");
    page.Line("  best      %-11s %-11s %-11s %s", Seconds(r.playerBestSector1).c_str(),
              Split(r.playerBestSector2, r.playerBestSector1).c_str(),
              Split(r.playerBestLapTime, r.playerBestSector2).c_str(),
              Seconds(r.playerBestLapTime).c_str());
    page.Line("  last      %-11s %-11s %-11s %s", Seconds(r.playerLastSector1).c_str(),
              Split(r.playerLastSector2, r.playerLastSector1).c_str(),
              Split(r.playerLastLapTime, r.playerLastSector2).c_str(),
              Seconds(r.playerLastLapTime).c_str());
    // The lap is still running, so it has no third sector or lap time to show.
    page.Line("  this lap  %-11s %-11s", Seconds(r.playerCurrentSector1).c_str(),
              Split(r.playerCurrentSector2, r.playerCurrentSector1).c_str());
}

// Rows of the running order on the page: the first ten places or, when the player is further
// back, the first four, a gap (-1) and the player between the two cars ahead and the two behind,
// so the player's row is always in view.
std::vector<int> ShownRows(int count, int playerRow) {
    constexpr int shown = 10, leaders = 4, around = shown - leaders - 1;
    std::vector<int> rows;
    // Also taken for a playerRow of -1, when the player isn't in the order.
    if (playerRow < shown) {
        for (int row = 0; row < std::min(count, shown); ++row) rows.push_back(row);
        return rows;
    }
    for (int row = 0; row < leaders; ++row) rows.push_back(row);
    rows.push_back(-1);
    // Centres five rows on the player, but moves them up near the end of the order. With 20 cars,
    // row 15 gives rows 13 to 17, while row 19 would start at 17 and is pulled back to 15, giving
    // 15 to 19. Since playerRow is at least 10 here, the block never reaches back into the four
    // leaders.
    int first = std::min(playerRow - around / 2, count - around);
    for (int row = first; row < first + around; ++row) rows.push_back(row);
    return rows;
}

void RunningOrder(Page& page, const TelemetryRecord& r) {
    int cars = std::min<int>(r.vehicleCount, recordCars);
    // Holds car indexes, not places; cars whose place is zero or less are left out.
    std::vector<int> order;
    for (int i = 0; i < cars; ++i)
        if (r.place[i] > 0) order.push_back(i);
    // Stable, so cars that share a place stay in index order and don't swap rows from one page to
    // the next.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return r.place[a] < r.place[b]; });
    auto player = std::find(order.begin(), order.end(), r.playerIndex);
    int playerRow = player == order.end() ? -1 : static_cast<int>(player - order.begin());
    std::vector<int> rows = ShownRows(static_cast<int>(order.size()), playerRow);
    page.Line("");
    page.Line("Running order   entry   lap distance   gap ahead   best lap");
    // Exactly ten lines whatever the number of cars, so the page keeps its height.
    for (size_t line = 0; line < 10; ++line) {
        if (line >= rows.size()) {
            page.Line("");
            continue;
        }
        // The -1 that ShownRows puts between the leaders and the player's group. It has to be
        // caught before it is used as an index into order.
        if (rows[line] < 0) {
            page.Line("  ...");
            continue;
        }
        int i = order[rows[line]];
        char gap[16];
        std::optional<double> seconds = GapSeconds(r.timeBehindNext[i]);
        // The first car has nobody ahead, so its gap is left out even if the record holds one.
        if (rows[line] == 0 || !seconds) {
            std::strcpy(gap, "--");
        } else {
            std::snprintf(gap, sizeof gap, "+%.2f", *seconds);
        }
        // The place comes from the record, while i is the car's index in it. Best laps are in
        // hundredths of a second: 9123 is 91.23 s and shows as "1:31.230".
        page.Line("%s %3u          %3d     %6d m       %-9s   %s", i == r.playerIndex ? ">" : " ",
                  r.place[i], i, r.lapDistance[i], gap,
                  Seconds(r.bestLapTime[i] / 100.0).c_str());
    }
}

}  // namespace

// The status line takes the first case that fits, and a link test datagram comes before the rest.
// It doesn't hide the record: the car, timing and order sections still show the one in the view,
// if there is one.
std::vector<std::string> RenderDashboard(const DashboardView& v) {
    Page page;
    Header(page, v);
    if (v.linkTestLatest) {
        page.Line("Latest: a link test datagram (tag 9999.0) from %s", v.stats->lastSender.c_str());
    } else if (!v.record) {
        page.Line("Waiting for the plug-in's datagrams...");
    } else if (v.recordKind == DatagramKind::BeforeFirstUpdate) {
        page.Line("Latest: the plug-in has had no telemetry update yet (tag 0.0)");
    } else {
        page.Line("Latest record %.1f s ago", v.now - v.recordArrival);
    }
    if (v.record) {
        TelemetryRecord r;
        // Copied into a real TelemetryRecord so that its fields can be read by name with proper
        // alignment; v.record must have sizeof r bytes behind it.
        std::memcpy(&r, v.record, sizeof r);
        Car(page, r);
        Timing(page, r);
        RunningOrder(page, r);
    }
    return page.Lines();
}

namespace {

// Stays invalid when output goes to a pipe or a file, and ShowDashboard and EndDashboard then use
// escape sequences.
HANDLE console = INVALID_HANDLE_VALUE;  // standard output, when it is a console
SHORT pageTop = 0, pageWidthOnScreen = 80, pageRows = 0;
// Lines of the last page drawn on the console, which ShowDashboard needs to blank leftovers and
// EndDashboard to place the cursor.
size_t linesShown = 0;

void WriteConsoleLine(SHORT row, const std::string& text) {
    // Console coordinates count from the top of the scroll-back buffer, not of the window, hence
    // pageTop.
    COORD at = {0, static_cast<SHORT>(pageTop + row)};
    SetConsoleCursorPosition(console, at);
    // Padded to the window's width, so the line overwrites all of the one before it; one
    // column short of it, so the console never wraps or scrolls.
    std::string line = text.substr(0, pageWidthOnScreen - 1);
    line.resize(pageWidthOnScreen - 1, ' ');
    DWORD written;
    WriteConsoleA(console, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

void BeginDashboard() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    CONSOLE_SCREEN_BUFFER_INFO info;
    // GetConsoleMode fails for a handle that isn't a console, which is how redirected output is
    // told apart.
    if (GetConsoleMode(out, &mode) && GetConsoleScreenBufferInfo(out, &info)) {
        console = out;
        pageTop = info.srWindow.Top;
        pageWidthOnScreen = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
        pageRows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
        // The cursor is hidden, yet its size must still be from 1 to 100.
        CONSOLE_CURSOR_INFO cursor = {1, FALSE};
        SetConsoleCursorInfo(console, &cursor);
        // Blanks the visible window only; what has scrolled out above it stays.
        for (SHORT row = 0; row < pageRows; ++row) WriteConsoleLine(row, "");
        return;
    }
    std::fputs("\x1b[2J\x1b[?25l", stdout);
    std::fflush(stdout);
}

void ShowDashboard(const std::vector<std::string>& page) {
    if (console != INVALID_HANDLE_VALUE) {
        // Covers the longer of the old and new pages, so that leftover lines are blanked: after 30
        // lines, a page of 8 writes 30 rows, the last 22 empty, if the window has that many.
        size_t rows = std::min<size_t>(std::max(page.size(), linesShown), pageRows);
        for (size_t row = 0; row < rows; ++row)
            WriteConsoleLine(static_cast<SHORT>(row), row < page.size() ? page[row] : "");
        linesShown = std::min<size_t>(page.size(), pageRows);
        return;
    }
    // Home, each line followed by "clear to its end", then clear below the page.
    std::string text = "\x1b[H";
    // Overwriting in place instead of clearing the screen first avoids flicker.
    for (const std::string& line : page) text += line + "\x1b[K\n";
    text += "\x1b[J";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void EndDashboard() {
    if (console != INVALID_HANDLE_VALUE) {
        // Just below the last page, so that later output doesn't write over it.
        COORD below = {0, static_cast<SHORT>(pageTop + linesShown)};
        SetConsoleCursorPosition(console, below);
        CONSOLE_CURSOR_INFO cursor = {25, TRUE};
        SetConsoleCursorInfo(console, &cursor);
        return;
    }
    std::fputs("\x1b[?25h", stdout);
    std::fflush(stdout);
}
