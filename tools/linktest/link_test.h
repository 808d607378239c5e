#pragma once
// The link test: one run from top to bottom on the main thread (banner, preferences, socket
// library, destinations, one test datagram each). Its state is process-wide and zero at
// program start, so a destination that was never opened holds socket 0 and an all-zero
// address; a send to it fails and is logged like any other failed send.
#include <cstdint>

#include <winsock2.h>
#include <windows.h>

#include "preferences/preferences.h"
#include "record/datagrams.h"
#include "transport/destination.h"

struct LinkTestState {
    Preferences preferences;
    DestinationSlot destinations[2];
    // The test datagram proper is linkTestLength bytes; an extended send is longer, so the
    // buffer has storage for that many and the bytes after the tag stay zero. Nothing that
    // happens to follow the buffer in memory is ever sent.
    uint8_t testBuffer[extendedLength];
    WSADATA socketLibrary;
    bool logDirMade;
    bool socketLibraryHeld;
};

extern LinkTestState linkTest;

// Every step before the wait for the user. No failure stops it; failures go to the tool's log.
void RunLinkTest();

// [console's own thread] closing the window closes destination 1's socket and releases the
// socket library; every event is handed on to the default handler, which ends the process.
BOOL WINAPI OnConsoleControl(DWORD event);
