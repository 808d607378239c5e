/*
 * Turns the command line into a WebOptions, refusing bad values and combinations before anything
 * is opened. Each option has a validator that returns an empty string to accept or the reason to
 * refuse, and some validators also rewrite the text or fill a second field. Rules between options
 * are declared with excludes and needs where CLI11 can express them; the rest are checked after
 * parsing, when it is known which options were given. The UDP port is resolved last, and only for
 * a bridge that receives datagrams itself. The broker warning is separate and works from the
 * finished options.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/command_line.h"
#include "rig_stream.h"
#include "site_policy.h"

namespace {

// Four dotted decimal parts of 0 to 255: what the sockets can bind, and nothing a resolver
// would have to look up.
std::string IPv4Error(const std::string& text) {
    int parts = 0;
    size_t at = 0;
    // Runs once more when at equals the size, so that a trailing dot is seen as an empty part: in
    // "1.2.3.4." the fifth round starts at 8, the size, and refuses it. Without the dot, at ends
    // one past the size and the loop stops.
    while (at <= text.size()) {
        size_t end = text.find('.', at);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(at, end - at);
        // The tests before std::stoi are its precondition: it throws on text without digits, and
        // three digits at most can't overflow. "256" passes them and fails on its value.
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255)
            return "not an IPv4 address: " + text;
        ++parts;
        at = end + 1;
    }
    // Too few or too many parts are refused here, as "1.2.3" is with its count of 3.
    return parts == 4 ? std::string() : "not an IPv4 address: " + text;
}

// ADDR:PORT, the address as --bind takes it and the port from 1 to 65535.
std::string ParseForward(const std::string& text, ForwardTarget& target) {
    size_t colon = text.rfind(':');
    std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
    // The order matters: the colon is known to exist before the address is cut at it, and the port
    // is one to five digits before std::stol reads it, so that it neither throws nor overflows.
    // "65536" gets as far as the range test and fails there.
    if (colon == std::string::npos || !IPv4Error(text.substr(0, colon)).empty() || port.empty() ||
        port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(port) < 1 || std::stol(port) > 65535)
        return "not ADDR:PORT (an IPv4 address and a port from 1 to 65535): " + text;
    target = {text.substr(0, colon), static_cast<uint16_t>(std::stol(port))};
    return "";
}

// Takes an origin as copied from an address bar, its trailing '/' dropped, and keeps it in
// the form a browser sends.
std::string OriginError(std::string& text) {
    // Works on a copy, so that a refusal quotes what the user typed; the text is replaced only
    // once the origin has been accepted.
    std::string origin = text;
    if (!origin.empty() && origin.back() == '/') origin.pop_back();
    std::optional<std::string> normal = NormalOrigin(origin);
    if (!normal) return "not an origin like http://NAME:PORT: " + text;
    text = *normal;
    return "";
}

// Keeps the name in lower case, as a Host is compared.
std::string HostNameError(std::string& text) {
    if (!IsHost(text)) return "not a host name or IPv4 address (no port): " + text;
    text = HostName(text);
    return "";
}

// A broker's URL or list of them, parsed into `servers` when it is one.
CLI::Validator BrokerUrls(std::vector<NatsServerUrl>& servers) {
    // The servers are filled as a side effect of the check, while the option's own string stays as
    // given. The lambda keeps a reference, so the vector must outlive the parsing.
    return CLI::Validator(
        [&servers](std::string& text) {
            std::string error;
            // Starts from an empty list, so that a check run again does not add the same servers
            // twice.
            servers.clear();
            return ParseNatsServerUrls(text, servers, error) ? std::string() : error;
        },
        "");
}

CLI::Validator PositiveNumber() {
    return CLI::Validator(
        [](std::string& text) {
            char* end = nullptr;
            double value = std::strtod(text.c_str(), &end);
            // An end still at the start means that no number was read, and one short of the
            // terminator that something follows it, as in "40x". The range is written as a negated
            // condition so that NaN, for which both comparisons are false, is refused too. Zero is
            // refused because a maxRate of 0 stands for no limit.
            if (end == text.c_str() || *end != '\0' || !(value > 0 && value <= 1000))
                return "not a positive number of datagrams a second (at most 1000): " + text;
            return std::string();
        },
        "");
}

// The broker's options, added after --replay so that they can name it.
struct BrokerOptionSet {
    // The app owns the options, so these pointers hold only as long as it does. They are kept for
    // BrokerError, which asks each whether it was given.
    CLI::Option* nats;
    CLI::Option* fromNats;
    CLI::Option* rig;
    CLI::Option* credentials;
    CLI::Option* ca;
    std::string credentialsFile;
};

void AddBrokerOptions(CLI::App& app, BrokerOptions& b, BrokerOptionSet& set,
                      CLI::Option* replay) {
    // This option and --from-nats write to the same url and servers, which works because they
    // exclude each other: only one can be given.
    set.nats = app.add_option("--nats", b.url,
                              "also publish every datagram /live gets to the NATS broker at URL\n"
                              "(nats://HOST:PORT or tls://HOST:PORT, several with commas), as\n"
                              "corvantis.RIG.datagram")
                   ->option_text("URL")
                   ->check(BrokerUrls(b.servers))
                   ->excludes(replay);
    // The excluded options are looked up by name, and get_option throws for a name not added yet,
    // so they must all be registered before this call.
    set.fromNats =
        app.add_option("--from-nats", b.url,
                       "serve the page from what rig --rig publishes to the NATS broker at URL,\n"
                       "instead of receiving datagrams (no UDP port)")
            ->option_text("URL")
            ->check(BrokerUrls(b.servers))
            ->excludes(replay)
            ->excludes(set.nats)
            ->excludes(app.get_option("--port"))
            ->excludes(app.get_option("--preferences"))
            ->excludes(app.get_option("--accept-from"))
            ->excludes(app.get_option("--forward"));
    set.rig = app.add_option("--rig", b.rig,
                             "the rig's name on the broker: letters, digits, '-' and '_'")
                  ->option_text("NAME")
                  ->check(CLI::Validator(
                      [](std::string& name) { return RigNameError(name); }, ""));
    // Only the file's name is stored here; BrokerError reads the file once parsing is over.
    set.credentials =
        app.add_option("--nats-creds", set.credentialsFile,
                       "the broker's credentials: a file with lines \"user NAME\" and\n"
                       "\"password SECRET\", or \"token SECRET\"")
            ->option_text("FILE");
    set.ca = app.add_option("--nats-ca", b.caFile,
                            "the certificate authority (PEM) that a tls:// broker's certificate\n"
                            "must come from (default: Windows' own store)")
                 ->option_text("FILE")
                 ->check(CLI::ExistingFile);
    // Without --nats the rate would have nothing to act on, so needs refuses it alone and also
    // beside --from-nats.
    app.add_option("--nats-hz", b.maxRate,
                   "publish at most N datagrams a second, for a thin uplink (default every\n"
                   "one: 40 a second, about 47 KB/s)")
        ->option_text("N")
        ->check(PositiveNumber())
        ->needs(set.nats);
    app.add_option("--nats-keep", b.keepHours,
                   "keep the rig's datagrams on the broker for H hours, when the bridge makes\n"
                   "the rig's stream there (default 6; 0.1 to 8760)")
        ->option_text("H")
        ->check(Between(0.1, 8760))
        ->needs(set.nats);
}

// What CLI11 can't say of the broker's options: the pairs they need, and the credentials file.
std::string BrokerError(const BrokerOptionSet& set, BrokerOptions& b) {
    // Names the option for the message below; with neither given it holds "--from-nats", but is
    // then not used.
    const char* side = set.nats->count() ? "--nats" : "--from-nats";
    bool broker = set.nats->count() || set.fromNats->count();
    if (broker && !set.rig->count()) return std::string(side) + " needs --rig NAME";
    if (!broker) {
        // These three serve both directions, and needs can't say "one or the other", so each is
        // refused here when there is no broker.
        for (CLI::Option* option : {set.rig, set.credentials, set.ca})
            if (option->count()) return option->get_name() + " needs --nats or --from-nats";
        return "";
    }
    // Set only when a broker was named, so the role stays None otherwise. ParseWebOptions reads it
    // afterwards to decide whether a port is needed.
    b.role = set.nats->count() ? BrokerOptions::Publish : BrokerOptions::Subscribe;
    std::string error;
    if (set.credentials->count() && !ReadNatsCredentials(set.credentialsFile, b.credentials, error))
        return "--nats-creds: " + error;
    return "";
}

bool LoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

std::string PlainBrokerWarning(const BrokerOptions& broker) {
    for (const NatsServerUrl& server : broker.servers) {
        // One plain server on another computer is enough for the warning, even among TLS ones; the
        // first such in the list is the one named.
        if (server.tls || LoopbackHost(server.host)) continue;
        std::string exposed = "the telemetry crosses";
        // The user is looked at before the token, so with both set the message names the user and
        // password.
        if (!broker.credentials.user.empty())
            exposed = "the telemetry and the user and password cross";
        else if (!broker.credentials.token.empty())
            exposed = "the telemetry and the token cross";
        return "warning: " + server.Text() + " is not TLS: " + exposed +
               " the network unencrypted, readable by anyone on the way (tls:// encrypts it all)";
    }
    return "";
}

// Registers the options, parses, then checks what spans several of them. A result of 0 or more
// ends the program with that code, and -1 lets main go on.
int ParseWebOptions(int argc, char** argv, WebOptions& o) {
    CLI::App app{"Serves a live dashboard page to any browser: receives the plug-in's datagrams\n"
                 "on a UDP port and streams each well-formed one, as received, to the page over\n"
                 "a WebSocket at /live.",
                 "corvantis_web"};
    // The shared options go in first, since --replay and --from-nats look up --port and
    // --preferences by name.
    PrepareCommandLine(app);
    AddPortOptions(app, o.port);
    app.add_option("--http-port", o.httpPort,
                   "TCP port of the page (default 8080; 0: any free one)")
        ->option_text("N")
        ->check(CLI::Range(0L, 65535L));
    app.add_option("--bind", o.bind,
                   "local address of both ports (default 127.0.0.1, this computer only;\n"
                   "0.0.0.0 serves tablets and phones on the network and receives from\n"
                   "a simulator on another PC)")
        ->option_text("ADDR")
        ->check(CLI::Validator(IPv4Error, ""));
    app.add_option("--stats", o.statsSeconds,
                   "print a line of counts every S seconds (default 10; 0: never)")
        ->option_text("S")
        ->check(Between(0, 86400));
    app.add_option("--idle-timeout", o.idleSeconds,
                   "close a connection that sends nothing for S seconds (default 15); a\n"
                   "browser answers the bridge's pings, so only a stalled one is closed")
        ->option_text("S")
        ->check(Between(1, 3600));
    // A transform, not a check, because the validator rewrites its text: the list then holds the
    // normal form, not what was typed. The same goes for --allow-host.
    app.add_option("--allow-origin", o.allowOrigins,
                   "also let pages of ORIGIN (as http://NAME:PORT) read /live: a dashboard\n"
                   "page of your own served elsewhere; repeatable")
        ->option_text("ORIGIN")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->transform(CLI::Validator(OriginError, ""));
    app.add_option("--allow-host", o.allowHosts,
                   "also answer requests that reach the bridge by NAME (another name of\n"
                   "this computer); repeatable")
        ->option_text("NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->transform(CLI::Validator(HostNameError, ""));
    app.add_option("--accept-from", o.acceptFrom,
                   "take datagrams only from ADDR (the simulator's PC); others are\n"
                   "counted and dropped; repeatable")
        ->option_text("ADDR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(IPv4Error, ""));
    app.add_option_function<std::vector<std::string>>(
           "--forward",
           [&o](const std::vector<std::string>& values) {
               // TakeAll hands over the values of every --forward together. The first bad one
               // throws, which CLI11 treats as a parse error like any other.
               for (const std::string& value : values) {
                   ForwardTarget target;
                   std::string error = ParseForward(value, target);
                   if (!error.empty()) throw CLI::ValidationError("--forward", error);
                   o.forwards.push_back(target);
               }
           },
           "also send every accepted datagram, byte for byte, to ADDR:PORT (a\n"
           "fourth device, another program); repeatable, up to 8")
        ->option_text("ADDR:PORT")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI::Option* replay =
        app.add_option("--replay", o.replay,
                       "play a recording (corvantis_listen --record) or a pcap capture into the\n"
                       "page instead of receiving datagrams, from when the first page opens;\n"
                       "of a capture with copies for several devices, the first one's")
            ->option_text("FILE")
            ->excludes(app.get_option("--port"))
            ->excludes(app.get_option("--preferences"))
            ->excludes(app.get_option("--accept-from"))
            ->excludes(app.get_option("--forward"));
    app.add_option("--speed", o.speed,
                   "the replay's pace, times the recorded one (default 1; 0.1 to 1000)")
        ->option_text("X")
        ->check(Between(0.1, 1000))
        ->needs(replay);
    // Declared here, not inside the call below, because CLI11 keeps a reference to its
    // credentialsFile and writes to it during the parse.
    BrokerOptionSet broker;
    AddBrokerOptions(app, o.broker, broker, replay);
    int parsed = ParseCommandLine(app, argc, argv);
    if (parsed >= 0) return parsed;
    // Must come after the parse, which settles what was given, and before the role is tested
    // further down.
    std::string brokerError = BrokerError(broker, o.broker);
    if (!brokerError.empty()) {
        app.exit(CLI::ValidationError(brokerError));
        return 2;
    }
    // Counted only now, when every target has been collected: eight pass, a ninth is refused. The
    // exit call prints the message, and its own code is passed over for the 2 of a usage error.
    if (o.forwards.size() > forwardTargetLimit) {
        app.exit(CLI::ValidationError(
            "--forward", "at most " + std::to_string(forwardTargetLimit) + " targets"));
        return 2;
    }
    // A replay's datagrams come from its file, the engineer's from the broker: there is no port
    // to find.
    if (!o.replay.empty() || o.broker.role == BrokerOptions::Subscribe) return -1;
    Preferences preferences;
    std::string error;
    // Failing to find a port ends with 2 like a usage error, but is printed directly, as it need
    // not come from a bad option.
    if (!ResolvePort(o.port, preferences, error)) {
        std::fprintf(stderr, "corvantis_web: %s\n", error.c_str());
        return 2;
    }
    return -1;
}
