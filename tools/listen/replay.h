#pragma once
// Sends a recording's datagrams again, byte for byte and in their order, to one address and
// port, each at its recorded time after the first: a session captured once with the
// simulator, played to a tablet at the desk. The file is the listener's own recording or a
// pcap capture (the listener's, or one from tcpdump or Wireshark), told apart by its first bytes.
#include <string>

struct ReplayOptions {
    std::string path;
    std::string address;
    unsigned port;
    double seconds;  // stop after this long; negative for the whole recording
    bool quiet;
};

// 0 when the recording was sent (or the time ran out), 1 when it could not be read or sent.
int Replay(const ReplayOptions& options);
