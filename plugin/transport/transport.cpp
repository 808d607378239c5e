// Start, sending loop and stop of one plug-in object's transport.
//
// Stopping: StopTransport sets stopRequested and signals stopEvent, then waits for the thread.
// The thread's 25 ms pause is a timed wait on that event, so a stop takes effect at once, and
// a stop asked for before the thread has begun is still seen: the request lives in its own
// field, which the thread's first act (setting runFlag) can't overwrite. Sockets are closed and
// the library released only after the thread has ended, so no send runs on either.
#include "transport.h"

#include <cstdio>
#include <cstring>

#include "destination.h"
#include "platform.h"
#include "plugin_state.h"

namespace {
const DWORD sendPause = 25;  // milliseconds between passes, not counting the pass itself

TransportLog LogOf(PluginState& state) {
    return {&pluginLog, &state.logDirMade, "ioctlsocket error: %d\n"};
}

void LogCode(PluginState& state, const char* pattern, int code) {
    char message[100];
    std::snprintf(message, sizeof message, pattern, code);
    LogError(pluginLog, state.logDirMade, message);
}

// The chain stops at the first failure; a disabled second destination does not stop the third.
void OpenDestinations(PluginState& state) {
    const Preferences& p = state.preferences;
    const TransportLog log = LogOf(state);
    // A slot that is never opened reads as closed, so the stop closes only real sockets.
    for (DestinationSlot& slot : state.destinations) slot.socket = INVALID_SOCKET;
    state.ready = OpenDestination(state.destinations[0], p.androidIP1, p.androidPort, log,
                                  state.socketLibraryHeld);
    if (p.secondEnabled && state.ready)
        state.ready = OpenDestination(state.destinations[1], p.androidIP2, p.androidPort, log,
                                      state.socketLibraryHeld);
    if (p.thirdEnabled && state.ready)
        state.ready = OpenDestination(state.destinations[2], p.androidIP3, p.androidPort, log,
                                      state.socketLibraryHeld);
}

DWORD WINAPI SenderEntry(LPVOID parameter) {
    return RunSender(*static_cast<PluginState*>(parameter));
}

// The pause before each pass; true when a stop has been asked for meanwhile.
bool PauseUntilStop(PluginState& state) {
    if (state.stopEvent != nullptr)
        platform.waitForSingleObject(state.stopEvent, sendPause);
    else
        Sleep(sendPause);
    return state.stopRequested != 0;
}

// A full socket buffer (10035) just loses this datagram; any other failure is logged, and the
// later destinations of the pass are served all the same.
void SendTo(PluginState& state, const DestinationSlot& slot) {
    int sent = platform.sendto(slot.socket, reinterpret_cast<const char*>(state.datagram),
                               state.preferences.sendLength, 0,
                               reinterpret_cast<const sockaddr*>(&slot.address),
                               sizeof slot.address);
    if (sent >= 0) return;
    int code = platform.wsaGetLastError();
    if (code != WSAEWOULDBLOCK) LogCode(state, "sendto, socket error = %d\n", code);
}

// The lock is held only to copy the bytes of the pass (the record, and for a long datagram its
// zero tail), so the simulator's updates never wait on the network or on the log file. Every
// destination of a pass gets that one copy, and since an update writes the record only under
// the lock, the copy holds all of an update or none of it.
void SendPass(PluginState& state) {
    EnterCriticalSection(&state.recordLock);
    const bool sending = state.ready;
    if (sending) std::memcpy(state.datagram, &state.record, state.preferences.sendLength);
    LeaveCriticalSection(&state.recordLock);
    if (!sending) return;
    SendTo(state, state.destinations[0]);
    if (state.preferences.secondEnabled) SendTo(state, state.destinations[1]);
    if (state.preferences.thirdEnabled) SendTo(state, state.destinations[2]);
}

void StopSender(PluginState& state) {
    if (state.senderThread != nullptr) {
        InterlockedExchange(&state.stopRequested, 1);
        if (state.stopEvent != nullptr) platform.setEvent(state.stopEvent);
        platform.waitForSingleObject(state.senderThread, INFINITE);
        platform.closeHandle(state.senderThread);
        state.senderThread = nullptr;
    }
    if (state.stopEvent != nullptr) {
        platform.closeHandle(state.stopEvent);
        state.stopEvent = nullptr;
    }
}
}  // namespace

void StartTransport(PluginState& state) {
    if (state.ready) {
        if (platform.wsaStartup(MAKEWORD(2, 2), &state.socketLibrary) != 0) {
            LogCode(state, "WSAStartup, socket error = %d\n", platform.wsaGetLastError());
            state.ready = false;
        } else {
            state.socketLibraryHeld = true;
            OpenDestinations(state);
        }
    }
    if (!platform.initializeCriticalSectionAndSpinCount(&state.recordLock, 1024)) {
        LogCode(state, "InitializeCriticalSectionAndSpinCount error: %d\n",
                static_cast<int>(platform.getLastError()));
        // Nothing to guard and nothing will be sent: no thread, and the updates do nothing.
        state.ready = false;
        return;
    }
    state.lockCreated = true;
    // Without the event the thread still runs, pausing with Sleep and seeing a stop on waking.
    state.stopEvent = platform.createEventA(nullptr, TRUE, FALSE, nullptr);
    // ready is final from here on: the thread only reads it.
    state.senderThread =
        platform.createThread(nullptr, 0, SenderEntry, &state, 0, nullptr);
    if (state.senderThread == nullptr) {
        // Ending the process here would end the simulator; sending nothing is enough.
        LogCode(state, "CreateThread error: %d\n", static_cast<int>(platform.getLastError()));
        state.ready = false;
    }
}

void StopTransport(PluginState& state) {
    StopSender(state);
    // Sockets are closed only while this object holds the library. After the release on a
    // failed socket creation they went with it if that was the library's last reference, and
    // their handle values may since belong to the simulator's own sockets.
    if (!state.socketLibraryHeld) return;
    for (DestinationSlot& slot : state.destinations) {
        if (slot.socket != INVALID_SOCKET) platform.closesocket(slot.socket);
        slot.socket = INVALID_SOCKET;
    }
    platform.wsaCleanup();
    state.socketLibraryHeld = false;
}

unsigned long RunSender(PluginState& state) {
    state.runFlag = true;
    while (state.runFlag && !PauseUntilStop(state)) SendPass(state);
    state.runFlag = false;
    return 0;
}

void ReleaseTransport(PluginState& state) {
    StopTransport(state);
    if (state.lockCreated) {
        platform.deleteCriticalSection(&state.recordLock);
        state.lockCreated = false;
    }
}
