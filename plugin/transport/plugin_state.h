#pragma once
// Everything one plug-in object owns at run time. It starts as zero bytes (create fills the
// storage with zeros), so every field reads zero, false or empty until something writes it.
//
// Declared with the transport, below the host that holds it, because the sender thread works
// on all of it: it sends the record from its first byte, gated by `ready`, to the destinations
// the preferences name. The host's updates write only the record, under `recordLock`.
#include <cstddef>
#include <cstdint>

#include <winsock2.h>
#include <windows.h>

#include "../preferences/preferences.h"
#include "../record/telemetry_record.h"
#include "destination.h"

struct PluginState {
    TelemetryRecord record;
    // Sent after the record when sendLength is extendedLength, so that a long datagram
    // carries zeros and never the memory that follows the record. Nothing ever writes it.
    uint8_t recordTail[extendedLength - sizeof(TelemetryRecord)];
    HANDLE senderThread;
    volatile bool runFlag;
    CRITICAL_SECTION recordLock;
    bool logDirMade;
    bool ready;  // preferences found and every enabled destination open: gates all sending
    WSADATA socketLibrary;
    DestinationSlot destinations[3];
    Preferences preferences;
    // Stopping and release bookkeeping.
    bool lockCreated;
    bool socketLibraryHeld;  // one WSACleanup is owed for the WSAStartup that succeeded
    HANDLE stopEvent;
    volatile LONG stopRequested;  // set once by the host thread; the sender ends on seeing it
    // The sender's own copy of the bytes of one pass, taken under the record lock so that the
    // sends and their log lines run outside it. Only the sender thread touches it.
    uint8_t datagram[extendedLength];
};
// The sender hands the socket layer sendLength bytes from the record's first byte.
static_assert(offsetof(PluginState, record) == 0 &&
                  offsetof(PluginState, recordTail) == sizeof(TelemetryRecord) &&
                  sizeof(TelemetryRecord) + sizeof(PluginState::recordTail) == extendedLength,
              "a 1500-byte datagram is the record and its zero tail");
