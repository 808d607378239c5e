// corvantis_com_test: proves that a datagram reaches the dashboard devices before the
// simulator is started. Command-line arguments are ignored.
#include <cstdio>

#include "link_test.h"

int main() {
    RunLinkTest();
    // In a console window this returns when the user presses Enter. The sockets and the socket
    // library are left to the process's end.
    std::getchar();
    return 0;
}
