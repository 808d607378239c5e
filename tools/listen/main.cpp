// corvantis_listen: plays the dashboard app at the desk. It receives the plug-in's datagrams
// (and the link test tool's) on a UDP port, checks each one, decodes it with the plug-in's own
// record declaration and shows it live; it can also write every datagram to a CSV file, a
// recording or a pcap capture, and replay a recording or a capture to a device.
#include <winsock2.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/command_line.h"
#include "common/interrupt.h"
#include "common/port_choice.h"
#include "csv.h"
#include "dashboard.h"
#include "datagram/kinds.h"
#include "datagram/pcap.h"
#include "datagram/record_fields.h"
#include "datagram/recording.h"
#include "net.h"
#include "preferences/preferences.h"
#include "replay.h"
#include "stats.h"

namespace {

// The -1 defaults mean no limit. Parsing accepts a count only from 1 up, so Listen can take any
// positive value as a limit that was given.
struct Options {
    PortChoice port;
    std::string bind = "127.0.0.1";
    bool once = false;
    bool quiet = false;
    std::string csv, record, pcap, replay, to;
    long long count = -1;
    double seconds = -1;
    bool layout = false;
};

// Each option is bound to its field by reference, so `o` has to stay in place until the command
// line has been parsed; a field whose option is absent keeps its default.
void AddOptions(CLI::App& app, Options& o) {
    AddPortOptions(app, o.port);
    app.add_option("--bind", o.bind,
                   "local address to listen on (default 127.0.0.1, this machine only;\n"
                   "0.0.0.0 receives from the local network too)")
        ->option_text("ADDR");
    app.add_flag("--once", o.once, "print one decoded datagram and exit");
    app.add_option("--csv", o.csv, "write one line for each datagram, with named columns")
        ->option_text("FILE");
    app.add_option("--record", o.record, "write every datagram with its arrival time, for --replay")
        ->option_text("FILE");
    app.add_option("--pcap", o.pcap,
                   "write every datagram to a pcap capture (Ethernet, IPv4, UDP, arrival\n"
                   "times) for Wireshark, tcpdump or --replay")
        ->option_text("FILE");
    app.add_option("--count", o.count, "stop after N datagrams")
        ->option_text("N")
        ->check(CLI::Range(1LL, 1LL << 40));
    // Zero passes the check: Listen then leaves its loop at the first test, before it waits for
    // anything.
    app.add_option("--seconds", o.seconds, "stop after S seconds")
        ->option_text("S")
        ->check(Between(0, HUGE_VAL));
    app.add_flag("--quiet", o.quiet, "no live screen; only the summary at the end");
    app.add_option("--replay", o.replay,
                   "send the datagrams of a recording or a pcap capture again at their\n"
                   "recorded pace, to --to\n"
                   "(default: Android_IP1 of the preferences file, else 127.0.0.1) and\n"
                   "the port as above")
        ->option_text("FILE");
    app.add_option("--to", o.to, "the address to replay to")->option_text("ADDR");
    app.add_flag("--layout", o.layout, "list the record's fields: offset, bytes, type, name");
}

// Resolves the port (and, for a replay, the address) from the options and the preferences.
bool ResolveDestination(Options& o) {
    Preferences preferences;
    std::string error;
    // The address below is read from the same Preferences object that this call is handed, so the
    // port has to be resolved first.
    if (!ResolvePort(o.port, preferences, error)) {
        std::fprintf(stderr, "corvantis_listen: %s\n", error.c_str());
        return false;
    }
    // An address given with --to wins over the preferences and is used as typed.
    if (o.to.empty()) {
        // inet_addr stops at the blank or line feed that may end the value.
        std::string first = preferences.androidIP1;
        size_t end = first.find_first_of(" \t\r\n");
        o.to = !first.empty() ? first.substr(0, end) : "127.0.0.1";
    }
    return true;
}

void PrintLayout() {
    for (size_t i = 0; i < recordFieldCount; ++i) {
        const RecordField& f = recordFields[i];
        std::printf("%zu %zu %s %s\n", f.offset, f.size, FieldTypeText(f).c_str(), f.name);
    }
}

// Precondition: the datagram is well-formed. The bytes are read at the offsets its kind implies,
// with no check against `length`, which is why Listen tests WellFormed before calling.
void PrintDecoded(const uint8_t* bytes, size_t length, DatagramKind kind, const std::string& from) {
    std::printf("datagram from %s: %zu bytes, %s\n", from.c_str(), length, DatagramKindName(kind));
    if (!CarriesRecord(kind)) {
        float tag;
        // Copied rather than read through a float pointer, since a byte buffer promises no
        // alignment. Nine significant digits are enough to tell any two floats apart.
        std::memcpy(&tag, bytes, sizeof tag);
        std::printf("sourceTag = %.9g\n", tag);
        return;
    }
    for (size_t i = 0; i < recordFieldCount; ++i) {
        const RecordField& f = recordFields[i];
        if (f.alwaysZero) continue;
        std::printf("%s =", f.name);
        for (size_t e = 0; e < ElementCount(f); ++e)
            std::printf(" %s", ElementText(f, e, bytes).c_str());
        std::printf("\n");
    }
}

// The rate comes from OverallRate, which measures between the first and last well-formed
// datagrams, not over `seconds`. Ten datagrams 0.1 s apart in a 60 s run print 10.0 Hz.
void PrintSummary(const ListenStats& s, double seconds) {
    auto count = [&](DatagramKind k) {
        // The cast makes the argument match %llu whatever type uint64_t is on the compiler in use.
        return static_cast<unsigned long long>(s.byKind[static_cast<int>(k)]);
    };
    std::printf("received %llu datagrams in %.1f s, %.1f Hz%s%s\n",
                static_cast<unsigned long long>(s.total), seconds, OverallRate(s),
                s.lastSender.empty() ? "" : " from ", s.lastSender.c_str());
    // Two lines, so that each fits a console 80 columns wide (Windows 7's default).
    std::printf("  plug-in %llu, before first update %llu, link test %llu,\n"
                "  wrong length %llu, wrong tag %llu\n",
                count(DatagramKind::PlugIn), count(DatagramKind::BeforeFirstUpdate),
                count(DatagramKind::LinkTest), count(DatagramKind::WrongLength),
                count(DatagramKind::WrongTag));
}

// Returns 0 after a normal run, 1 when --once ended without a well-formed datagram, and 3 when the
// socket or an output file can't be opened.
int Listen(const Options& o) {
    std::string error;
    sockaddr_in bound;
    // Done before the output files are opened, so a port that can't be bound leaves them
    // untouched.
    SOCKET s = OpenReceiver(o.bind, static_cast<uint16_t>(o.port.port), bound, error);
    if (s == INVALID_SOCKET) {
        std::fprintf(stderr, "corvantis_listen: %s\n", error.c_str());
        return 3;
    }
    CsvWriter csv;
    RecordingWriter recording;
    PcapWriter pcap;
    // Only the files asked for are opened; the first one that fails ends the chain and leaves its
    // message in `error`.
    if ((!o.csv.empty() && !csv.Open(o.csv, error)) ||
        (!o.record.empty() && !recording.Open(o.record, error)) ||
        (!o.pcap.empty() && !pcap.Open(o.pcap, error))) {
        std::fprintf(stderr, "corvantis_listen: %s\n", error.c_str());
        return 3;
    }
    std::string listening = EndpointText(bound);
    std::printf("listening on %s\n", listening.c_str());
    // Output to a pipe is held in a buffer, so without the flush a program waiting for this line
    // would not see it yet.
    std::fflush(stdout);

    bool live = !o.quiet && !o.once;
    if (live) BeginDashboard();
    ListenStats stats;
    // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut. Static, to keep
    // 64 KB off the stack.
    static uint8_t buffer[65536];
    // A copy of its own, because the next receive overwrites `buffer` while the view still points
    // at the record.
    static uint8_t latest[recordLength];
    // The view points at `stats`, so each drawing sees the current counts; `record` stays null
    // until a datagram carries one.
    DashboardView view = {listening, &stats, 0, nullptr, DatagramKind::PlugIn, 0, false};
    // The wall clock is read once, next to the start of `clock`. Capture times are this plus the
    // arrival: 1.5 s adds 1500000 microseconds.
    const uint64_t wallStart = UnixMicroseconds();
    Clock clock;
    // Below zero by more than the redraw interval, so the first round draws at once.
    double lastDrawn = -1;
    bool printedOnce = false;
    for (;;) {
        double now = clock.Seconds();
        if (Interrupted() || (o.seconds >= 0 && now >= o.seconds) ||
            (o.count > 0 && stats.total >= static_cast<unsigned long long>(o.count)) || printedOnce)
            break;
        // Waiting at most 100 ms keeps the interrupt test and the redraw going when nothing
        // arrives.
        int wait = 100;
        // Rounded up: with 40.4 ms left the wait is 41 ms, and with 0.4 ms left it is 1 rather
        // than 0, which would spin until the end.
        if (o.seconds >= 0 && (o.seconds - now) * 1000 < wait)
            wait = static_cast<int>((o.seconds - now) * 1000) + 1;
        if (WaitForDatagram(s, wait)) {
            sockaddr_in from;
            int n;
            // Takes everything that is waiting before the next redraw. A length of 0 is an empty
            // datagram and is counted like the rest; only a negative result ends the loop.
            while ((n = ReceiveDatagram(s, buffer, sizeof buffer, from)) >= 0) {
                double arrival = clock.Seconds();
                size_t length = static_cast<size_t>(n);
                DatagramKind kind = ClassifyDatagram(buffer, length);
                std::string sender = EndpointText(from);
                // Malformed datagrams are counted and written to the files too; the kind matters
                // only to the screen and --once.
                CountDatagram(stats, kind, length, sender, arrival);
                if (!o.record.empty()) recording.Write(arrival, from, buffer, length);
                if (!o.pcap.empty())
                    pcap.Write(wallStart + static_cast<uint64_t>(arrival * 1e6), from, bound,
                               buffer, length);
                if (!o.csv.empty()) csv.Write(arrival, sender, buffer, length, kind);
                if (CarriesRecord(kind)) {
                    std::memcpy(latest, buffer, recordLength);
                    view.record = latest;
                    view.recordKind = kind;
                    view.recordArrival = arrival;
                }
                // A malformed datagram leaves the flag as it was.
                if (WellFormed(kind)) view.linkTestLatest = kind == DatagramKind::LinkTest;
                // Malformed datagrams are passed over until a well-formed one comes; the flag then
                // ends the outer loop as well.
                if (o.once && WellFormed(kind)) {
                    PrintDecoded(buffer, length, kind, sender);
                    printedOnce = true;
                    break;
                }
                // Tested here too, so a backlog can't overshoot: with --count 5 and eight waiting,
                // the fifth is the last one read.
                if (o.count > 0 && stats.total >= static_cast<unsigned long long>(o.count)) break;
            }
        }
        now = clock.Seconds();
        if (live && now - lastDrawn >= 0.1) {
            view.now = now;
            ShowDashboard(RenderDashboard(view));
            lastDrawn = now;
        }
    }
    double ran = clock.Seconds();
    // Draws once more, since datagrams may have come after the last timed redraw, and restores the
    // cursor before the summary is printed.
    if (live) {
        view.now = ran;
        ShowDashboard(RenderDashboard(view));
        EndDashboard();
    }
    closesocket(s);
    if (o.once && !printedOnce) {
        std::fprintf(stderr, "corvantis_listen: no well-formed datagram arrived\n");
        PrintSummary(stats, ran);
        return 1;
    }
    if (!o.once) PrintSummary(stats, ran);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Receives the plug-in's datagrams, checks and decodes each one and shows them live.",
                 "corvantis_listen"};
    PrepareCommandLine(app);
    Options options;
    AddOptions(app, options);
    int parsed = ParseCommandLine(app, argc, argv);
    // A negative result means go on; anything else is the exit code.
    if (parsed >= 0) return parsed;
    // Answered before the port is resolved or sockets start, so it works without either.
    if (options.layout) {
        PrintLayout();
        return 0;
    }
    if (!ResolveDestination(options)) return 2;
    CatchInterrupts();
    std::string error;
    if (!StartSockets(error)) {
        std::fprintf(stderr, "corvantis_listen: %s\n", error.c_str());
        return 3;
    }
    int code;
    if (!options.replay.empty()) {
        // The values are matched to ReplayOptions by position, so their order must follow the
        // struct's.
        code = Replay({options.replay, options.to, static_cast<unsigned>(options.port.port),
                       options.seconds, options.quiet});
    } else {
        code = Listen(options);
    }
    StopSockets();
    return code;
}
