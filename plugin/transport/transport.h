#pragma once
// The plug-in's network side: the socket library, up to three destinations, the record lock
// and the sender thread that sends the record every 25 ms while `ready` holds.
//
// Threads: start-up, shut-down, destroy and the destructor run on the host's thread; the sender
// thread runs RunSender. Everything the sender reads besides the record (ready, the
// destinations, the preferences) is written before the thread is created and never after.
struct PluginState;

// [host thread, in start-up, once] starts the socket library and opens the enabled
// destinations while `ready` holds, clearing it at the first failure; then creates the record
// lock and starts the sender thread. A lock that can't be created starts no thread; a thread
// that can't be created leaves the lock for the updates and sends nothing.
void StartTransport(PluginState& state);

// [host thread, any number of times] stops the sender thread and waits for it, closes the
// sockets, and releases the socket library if this object still holds it. The second and later
// calls find nothing left to do. The lock stays: updates may still come.
void StopTransport(PluginState& state);

// [sender thread] the sending loop; returns 0 once a stop has been asked for.
unsigned long RunSender(PluginState& state);

// [host thread, before the storage is freed] StopTransport, then deletes the record lock.
void ReleaseTransport(PluginState& state);
