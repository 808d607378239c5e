#pragma once
// corvantis_web's command line. The UDP port is --port N, or else Android_Port of a
// preferences file, read as the plug-in reads it (the desk tools' PortChoice).
#include <string>

#include "common/port_choice.h"

struct WebOptions {
    PortChoice port;
    long httpPort = 8080;
    std::string bind = "127.0.0.1";
    double statsSeconds = 10;  // 0: no periodic line
    double idleSeconds = 15;
};

// Parses the command line and resolves the port. -1: go on and run; otherwise the exit code:
// 0 after --help, 2 after a usage error or when there is no port (the reason on stderr).
int ParseWebOptions(int argc, char** argv, WebOptions& options);
