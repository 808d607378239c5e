// corvantis_listen: plays the dashboard app at the desk. It receives the plug-in's datagrams
// (and the link test tool's) on a UDP port, checks each one, decodes it with the plug-in's own
// record declaration and shows it live; it can also write every datagram to a CSV file or a
// recording, and replay a recording to a device.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/interrupt.h"
#include "csv.h"
#include "dashboard.h"
#include "datagram.h"
#include "net.h"
#include "preferences/preferences.h"
#include "record_fields.h"
#include "recording.h"
#include "replay.h"
#include "stats.h"

namespace {

struct Options {
    long port = -1;  // -1: from the preferences file
    std::string preferences = "preferences.ini";
    bool preferencesGiven = false;
    std::string bind = "127.0.0.1";
    bool once = false;
    bool quiet = false;
    std::string csv, record, replay, to;
    long long count = -1;
    double seconds = -1;
    bool layout = false;
};

const char usage[] =
    "Usage: corvantis_listen [options]\n"
    "Receives the plug-in's datagrams, checks and decodes each one and shows them live.\n"
    "\n"
    "  --port N            UDP port (0: any free port, shown on the first line); without it the\n"
    "                      port is Android_Port of the preferences file\n"
    "  --preferences FILE  the preferences file to take the port from (default preferences.ini)\n"
    "  --bind ADDR         local address to listen on (default 127.0.0.1, this machine only;\n"
    "                      0.0.0.0 receives from the local network too)\n"
    "  --once              print one decoded datagram and exit\n"
    "  --csv FILE          write one line for each datagram, with named columns\n"
    "  --record FILE       write every datagram with its arrival time, for --replay\n"
    "  --count N           stop after N datagrams\n"
    "  --seconds S         stop after S seconds\n"
    "  --quiet             no live screen; only the summary at the end\n"
    "  --replay FILE       send a recording's datagrams again at their recorded pace, to --to\n"
    "                      (default: Android_IP1 of the preferences file, else 127.0.0.1) and\n"
    "                      the port as above\n"
    "  --to ADDR           the address to replay to\n"
    "  --layout            list the record's fields: offset, bytes, type, name\n"
    "  --help              this text\n";

bool Whole(const char* text, long long low, long long high, long long& value) {
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

// 0 to run, 1 after --help, 2 on a usage error.
int ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(usage, stdout);
            return 1;
        }
        if (name == "--once" || name == "--quiet" || name == "--layout") {
            (name == "--once" ? o.once : name == "--quiet" ? o.quiet : o.layout) = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "corvantis_listen: %s needs a value\n", name.c_str());
            return 2;
        }
        const char* value = argv[++i];
        long long number = 0;
        bool ok = true;
        if (name == "--port") {
            ok = Whole(value, 0, 65535, number);
            o.port = static_cast<long>(number);
        } else if (name == "--preferences") {
            o.preferences = value;
            o.preferencesGiven = true;
        } else if (name == "--bind") {
            o.bind = value;
        } else if (name == "--csv") {
            o.csv = value;
        } else if (name == "--record") {
            o.record = value;
        } else if (name == "--replay") {
            o.replay = value;
        } else if (name == "--to") {
            o.to = value;
        } else if (name == "--count") {
            ok = Whole(value, 1, 1LL << 40, number);
            o.count = number;
        } else if (name == "--seconds") {
            char* end = nullptr;
            o.seconds = std::strtod(value, &end);
            ok = end != value && *end == '\0' && o.seconds >= 0;
        } else {
            std::fprintf(stderr, "corvantis_listen: unknown option %s (see --help)\n", name.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "corvantis_listen: bad value for %s: %s\n", name.c_str(), value);
            return 2;
        }
    }
    return 0;
}

// The port and first device address as the plug-in reads them from the same file.
bool ReadPreferencesFile(const std::string& path, Preferences& preferences) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    ReadPreferenceTexts(preferences, pluginPreferences, file);
    std::fclose(file);
    return true;
}

// Resolves the port (and, for a replay, the address) from the options and the preferences.
bool ResolveDestination(Options& o) {
    Preferences preferences = {};
    bool found = ReadPreferencesFile(o.preferences, preferences);
    if (o.preferencesGiven && !found) {
        std::fprintf(stderr, "corvantis_listen: cannot read %s\n", o.preferences.c_str());
        return false;
    }
    if (o.port < 0) {
        // The plug-in's own reading: atoi, cut to 16 bits.
        long port = std::atoi(preferences.androidPort) & 0xFFFF;
        if (!found || port == 0) {
            std::fprintf(stderr, "corvantis_listen: no port: give --port N, or a preferences "
                                 "file with Android_Port (%s %s)\n", o.preferences.c_str(),
                         found ? "has none" : "not found");
            return false;
        }
        o.port = port;
    }
    if (o.to.empty()) {
        // inet_addr stops at the blank or line feed that may end the value.
        std::string first = preferences.androidIP1;
        size_t end = first.find_first_of(" \t\r\n");
        o.to = found && !first.empty() ? first.substr(0, end) : "127.0.0.1";
    }
    return true;
}

void PrintLayout() {
    for (size_t i = 0; i < recordFieldCount; ++i) {
        const RecordField& f = recordFields[i];
        std::printf("%zu %zu %s %s\n", f.offset, f.size, FieldTypeText(f).c_str(), f.name);
    }
}

void PrintDecoded(const uint8_t* bytes, size_t length, DatagramKind kind, const std::string& from) {
    std::printf("datagram from %s: %zu bytes, %s\n", from.c_str(), length, DatagramKindName(kind));
    if (!CarriesRecord(kind)) {
        float tag;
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

void PrintSummary(const ListenStats& s, double seconds) {
    auto count = [&](DatagramKind k) {
        return static_cast<unsigned long long>(s.byKind[static_cast<int>(k)]);
    };
    std::printf("received %llu datagrams in %.1f s, %.1f Hz%s%s\n",
                static_cast<unsigned long long>(s.total), seconds, OverallRate(s),
                s.lastSender.empty() ? "" : " from ", s.lastSender.c_str());
    std::printf("  plug-in %llu, before first update %llu, link test %llu, wrong length %llu, "
                "wrong tag %llu\n",
                count(DatagramKind::PlugIn), count(DatagramKind::BeforeFirstUpdate),
                count(DatagramKind::LinkTest), count(DatagramKind::WrongLength),
                count(DatagramKind::WrongTag));
}

int Listen(const Options& o) {
    std::string error;
    sockaddr_in bound;
    SOCKET s = OpenReceiver(o.bind, static_cast<uint16_t>(o.port), bound, error);
    if (s == INVALID_SOCKET) {
        std::fprintf(stderr, "corvantis_listen: %s\n", error.c_str());
        return 3;
    }
    CsvWriter csv;
    RecordingWriter recording;
    if ((!o.csv.empty() && !csv.Open(o.csv, error)) ||
        (!o.record.empty() && !recording.Open(o.record, error))) {
        std::fprintf(stderr, "corvantis_listen: %s\n", error.c_str());
        return 3;
    }
    std::string listening = EndpointText(bound);
    std::printf("listening on %s\n", listening.c_str());
    std::fflush(stdout);

    bool live = !o.quiet && !o.once;
    if (live) BeginDashboard();
    ListenStats stats;
    static uint8_t buffer[65536];
    static uint8_t latest[recordLength];
    DashboardView view = {listening, &stats, 0, nullptr, DatagramKind::PlugIn, 0, false};
    Clock clock;
    double lastDrawn = -1;
    bool printedOnce = false;
    for (;;) {
        double now = clock.Seconds();
        if (Interrupted() || (o.seconds >= 0 && now >= o.seconds) ||
            (o.count > 0 && stats.total >= static_cast<unsigned long long>(o.count)) || printedOnce)
            break;
        int wait = 100;
        if (o.seconds >= 0 && (o.seconds - now) * 1000 < wait)
            wait = static_cast<int>((o.seconds - now) * 1000) + 1;
        if (WaitForDatagram(s, wait)) {
            sockaddr_in from;
            int n;
            while ((n = ReceiveDatagram(s, buffer, sizeof buffer, from)) >= 0) {
                double arrival = clock.Seconds();
                size_t length = static_cast<size_t>(n);
                DatagramKind kind = ClassifyDatagram(buffer, length);
                std::string sender = EndpointText(from);
                CountDatagram(stats, kind, length, sender, arrival);
                if (!o.record.empty()) recording.Write(arrival, from, buffer, length);
                if (!o.csv.empty()) csv.Write(arrival, sender, buffer, length, kind);
                if (CarriesRecord(kind)) {
                    std::memcpy(latest, buffer, recordLength);
                    view.record = latest;
                    view.recordKind = kind;
                    view.recordArrival = arrival;
                }
                if (kind != DatagramKind::WrongLength && kind != DatagramKind::WrongTag)
                    view.linkTestLatest = kind == DatagramKind::LinkTest;
                if (o.once && kind != DatagramKind::WrongLength && kind != DatagramKind::WrongTag) {
                    PrintDecoded(buffer, length, kind, sender);
                    printedOnce = true;
                    break;
                }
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
    Options options;
    int parsed = ParseOptions(argc, argv, options);
    if (parsed != 0) return parsed == 1 ? 0 : 2;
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
        code = Replay({options.replay, options.to, static_cast<unsigned>(options.port),
                       options.seconds, options.quiet});
    } else {
        code = Listen(options);
    }
    StopSockets();
    return code;
}
