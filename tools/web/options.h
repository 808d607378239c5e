#pragma once
// corvantis_web's command line. The UDP port is --port N, or else Android_Port of a
// preferences file, read as the plug-in reads it (the desk tools' PortChoice). With --replay
// there is no UDP port: the datagrams come from the file; with --from-nats neither: they come
// from the broker.
#include <cstdint>
#include <string>
#include <vector>

#include "common/port_choice.h"
#include "nats/settings.h"

struct ForwardTarget {
    std::string address;  // dotted IPv4
    uint16_t port = 0;
};

// The broker: the rig's bridge publishes to it (--nats), the engineer's reads from it
// (--from-nats). The credentials are read from their file while the options are parsed, so a
// file that can't be read is a usage error, and no secret is ever on the command line.
struct BrokerOptions {
    enum Role { None, Publish, Subscribe };
    Role role = None;
    std::string url;  // as given, for the console
    std::vector<NatsServerUrl> servers;
    std::string rig;
    NatsCredentials credentials;
    std::string caFile;  // empty: Windows' own certificate store
    double maxRate = 0;  // datagrams a second published; 0: every one
    double keepHours = 6;  // how long the rig's stream keeps its datagrams, when the rig makes it
};

struct WebOptions {
    PortChoice port;
    long httpPort = 8080;
    std::string bind = "127.0.0.1";
    double statsSeconds = 10;  // 0: no periodic line
    double idleSeconds = 15;
    std::vector<std::string> allowOrigins;  // lower case, as "http://host:port" (NormalOrigin)
    std::vector<std::string> allowHosts;    // lower case
    std::vector<std::string> acceptFrom;    // dotted IPv4; empty: every sender
    std::vector<ForwardTarget> forwards;
    std::string replay;  // a recording or capture to play into /live instead of the UDP port
    double speed = 1;    // the replay's pace, times the recorded one
    BrokerOptions broker;
};

constexpr size_t forwardTargetLimit = 8;

// Parses the command line and resolves the port. -1: go on and run; otherwise the exit code:
// 0 after --help, 2 after a usage error or when there is no port (the reason on stderr).
int ParseWebOptions(int argc, char** argv, WebOptions& options);

// The warning a plain (not TLS) link to a broker on another computer deserves, naming what
// crosses the network readable: the telemetry, and the credentials when there are any. Empty
// for tls:// and for loopback.
std::string PlainBrokerWarning(const BrokerOptions& broker);
