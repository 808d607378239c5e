/*
 * Runs the link test: shows the preferences, opens the destinations they name and sends each
 * enabled one a single datagram. All steps work on the one global linkTest, which the console
 * handler also reads from its own thread. Socket calls go through the platform table, and failures
 * end up in the tool's log instead of stopping the run.
 */
#include "link_test.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "transport/error_log.h"
#include "transport/platform.h"

LinkTestState linkTest;

namespace {
// Points at the same logDirMade flag that Log uses, so the transport code and this file share one
// record of whether the log directory exists.
const TransportLog toolLog = {&linkTestLog, &linkTest.logDirMade, "ioctlsocket error = %d\n"};

void Log(const char* message) { LogError(linkTestLog, linkTest.logDirMade, message); }

// One sendto of sendLength bytes; a full socket buffer (10035) just loses the datagram.
void SendTestDatagram(const DestinationSlot& destination) {
    int sent = platform.sendto(destination.socket,
                               reinterpret_cast<const char*>(linkTest.testBuffer),
                               linkTest.preferences.sendLength, 0,
                               reinterpret_cast<const sockaddr*>(&destination.address),
                               sizeof destination.address);
    if (sent >= 0) return;
    // Fetched straight after the failed send, before another socket call can replace the code.
    int code = platform.wsaGetLastError();
    if (code == WSAEWOULDBLOCK) return;
    char message[100];
    std::sprintf(message, "sendto, socket error = %d\n", code);
    Log(message);
}

void OpenDestinations() {
    Preferences& preferences = linkTest.preferences;
    if (platform.wsaStartup(MAKEWORD(2, 2), &linkTest.socketLibrary) != 0) {
        char message[100];
        std::sprintf(message, "WSAStartup, socket error = %d\n", platform.wsaGetLastError());
        Log(message);
        return;
    }
    linkTest.socketLibraryHeld = true;
    bool firstOpened = OpenDestination(linkTest.destinations[0], preferences.androidIP1,
                                       preferences.androidPort, toolLog,
                                       linkTest.socketLibraryHeld);
    // The second destination is tried only when it is enabled and the first one opened.
    if (preferences.secondEnabled && firstOpened)
        OpenDestination(linkTest.destinations[1], preferences.androidIP2, preferences.androidPort,
                        toolLog, linkTest.socketLibraryHeld);
}
}  // namespace

void RunLinkTest() {
    linkTest.logDirMade = false;
    // Registered before any socket exists, so that closing the window is handled from the start of
    // the run.
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    PrintBanner();
    bool found = ReadPreferences(linkTest.preferences, linkTestPreferences);
    PrintPreferences(found, linkTest.preferences);
    if (found) OpenDestinations();

    // Sent whatever failed above: a send to a destination that isn't open fails and is logged,
    // which is how the user learns from the log that nothing went out.
    std::memcpy(linkTest.testBuffer, &linkTestSourceTag, sizeof linkTestSourceTag);
    // The first destination is sent to in every run, the second only when enabled, whether or not
    // it was opened.
    SendTestDatagram(linkTest.destinations[0]);
    if (linkTest.preferences.secondEnabled) SendTestDatagram(linkTest.destinations[1]);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_CLOSE_EVENT) {
        platform.closesocket(linkTest.destinations[0].socket);
        platform.wsaCleanup();
    }
    // FALSE lets the next handler see the event, the close event included.
    return FALSE;
}
