#pragma once
// This computer's own IPv4 addresses, for the URLs printed at start-up when the bridge serves
// the whole network (--bind 0.0.0.0): the one to type into a tablet is among them.
#include <string>
#include <vector>

// The IPv4 addresses of this computer's network adapters that are up, loopback left out.
std::vector<std::string> NetworkAddresses();
