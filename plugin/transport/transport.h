#pragma once
struct PluginState;

// [host thread, in start-up] socket library, destinations, record lock, sender thread.
void StartTransport(PluginState& state);

// [host thread] releases what StartTransport took; safe to run more than once.
void StopTransport(PluginState& state);

// [sender thread] the sending loop; returns 0 when asked to stop.
unsigned long RunSender(PluginState& state);

// [host thread, before the storage is freed] stops the sender thread, closes the sockets,
// deletes the record lock and releases the socket library if still held.
void ReleaseTransport(PluginState& state);
