#pragma once
// What the platform itself costs for the sender's two kinds of call, measured without the
// plug-in: one sendto of a record-sized datagram and one 25 ms pause. Under Wine both are
// requests to wineserver, so they set a floor under the sender's CPU time and its pass.
#include <cstdint>

struct SendFloor {
    double cpuUs;        // thread CPU time per call, by GetThreadTimes
    double wallMedianUs;
};

// `count` sends of 1172 bytes from a non-blocking socket to 127.0.0.1:port.
SendFloor MeasureSendFloor(unsigned port, int count, double cyclesPerSecond);

struct PauseFloor {
    double wallMedianMs;  // how long a 25 ms pause lasts
};

// `count` pauses on the calling thread: Sleep(25), or a 25 ms timed wait on an event that never
// fires (the way to pause that a stop can cut short). Their CPU time is too small for
// GetThreadTimes under Wine; the driver reads it from /proc around the call.
PauseFloor MeasurePauseFloor(bool timedWait, int count, double cyclesPerSecond);

// `passes` sending passes as the sender makes them, with no plug-in code: a 25 ms timed wait on
// an event that never fires, then one sendto of 1172 bytes to each of 127.0.0.1, .2 and .3 on
// `port`, each from a non-blocking socket of its own. Unlike the per-call figures above, each
// pass starts from a thread that has just woken, as the sender's passes do. The driver reads
// its CPU time from /proc around the call.
void RunPassFloor(unsigned port, int passes);
