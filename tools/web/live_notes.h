#pragma once
// The text messages of a broker-fed /live, beside its binary ones (each of those a datagram,
// byte for byte, as everywhere). Each is one JSON object:
//   {"arrival":1734612345678.901}   the rig's Unix time, ms, of the datagram's arrival there;
//                                   sent just before that datagram, which it dates
//   {"link":"lost","since":1734612345678.901,"reason":"the server closed the connection"}
//                                   this bridge's link to the broker: "connecting",
//                                   "connected", "lost" or "refused", since when (Unix ms), and
//                                   the client's words for why; sent when it changes, and first
//                                   of all to a page that opens /live
// A bridge that receives its datagrams itself sends none of them.
#include <string>

#include "broker_link.h"

std::string ArrivalNote(double unixSeconds);
std::string LinkNote(const BrokerLink& link);
