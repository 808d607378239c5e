#pragma once
// This computer's own IPv4 addresses, for the URLs printed at start-up when the bridge serves
// the whole network (--bind 0.0.0.0): the one to type into a tablet is among them.
#include <string>
#include <vector>

// Every IPv4 address of this computer's name but loopback ones, in the resolver's order.
std::vector<std::string> NetworkAddresses();
