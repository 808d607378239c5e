#pragma once
// corvantis_web's command line. The UDP port is --port N, or else Android_Port of a
// preferences file, read as the plug-in reads it (the desk tools' PortChoice). With --replay
// there is no UDP port: the datagrams come from the file.
#include <cstdint>
#include <string>
#include <vector>

#include "common/port_choice.h"

struct ForwardTarget {
    std::string address;  // dotted IPv4
    uint16_t port = 0;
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
};

constexpr size_t forwardTargetLimit = 8;

// Parses the command line and resolves the port. -1: go on and run; otherwise the exit code:
// 0 after --help, 2 after a usage error or when there is no port (the reason on stderr).
int ParseWebOptions(int argc, char** argv, WebOptions& options);
