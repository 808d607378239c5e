#pragma once
// How the bridge closes a connection's socket: cancel first, then close.
//
// Under Wine, a socket closed while an overlapped send or receive is still pending on it
// (a client that stopped reading, a connection waiting for a request) neither completes nor
// aborts that operation: it stays queued against the socket's handle value. The next accepted
// connection gets the same handle value, and the queued operation then runs on it: the old
// connection's bytes (a WebSocket frame, a ping) go out on the new connection ahead of its own
// answer, or the old read takes the new connection's request. cancel() aborts both at once, so
// their handlers report and nothing is left queued when the handle is freed. Native Windows
// aborts them on close anyway; cancelling first costs nothing there.
#include <boost/asio/ip/tcp.hpp>

void CancelAndClose(boost::asio::ip::tcp::socket& socket);
