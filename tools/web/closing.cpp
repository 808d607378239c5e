/*
 * Cancels, then closes; errors from both, as on a closed socket, are dropped.
 */
#include "closing.h"

void CancelAndClose(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.cancel(ignored);
    socket.close(ignored);
}
