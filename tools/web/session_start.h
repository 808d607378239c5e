#pragma once
// Where the session under way begins in a rig's stream on the broker: the engineer's page
// opened late is given the race from there, not the whole stream (which may hold hours of
// sessions before it). The datagrams themselves say which session they are in: the
// simulator's session number, and its session clock, which runs on from zero through a
// session. So the session of the newest datagram began with the first stored datagram of
// that number whose clock is no later than the newest one's; every datagram after it is
// of the session too. The search halves the stream's sequences with one stored message
// looked at each time (about twenty for a day's stream). A session of the same number started
// again within the stream (a race restarted) may be found at its earlier start: the page sees
// the clock go back there and begins the session again. Platform-free.
#include <cstdint>
#include <string_view>

struct SessionMark {
    bool record = false;  // the plug-in's record, with a session in it
    uint8_t number = 0;   // the simulator's session number, low 8 bits
    float time = 0;       // s on the session's clock
};

SessionMark SessionMarkOf(std::string_view datagram);

// Whether a datagram marked `mark` comes from the session in which `newest` was sent.
bool InSessionOf(const SessionMark& mark, const SessionMark& newest);

// The search over stream sequences [first, newest]: Probe() names a sequence; the caller looks
// up the first datagram stored at or after it and hands it back with Take(). Done() once the
// session's first datagram is known: Start().
// A newest datagram that is no record (the plug-in waiting for the simulator) has no session
// before it: the search starts done.
class SessionStartSearch {
public:
    SessionStartSearch(uint64_t first, uint64_t newestSeq, const SessionMark& newest);
    bool Done() const { return low_ >= high_; }
    uint64_t Probe() const { return low_ + (high_ - low_) / 2; }
    // `found`: the sequence of the first datagram at or after Probe(), and its mark.
    void Take(uint64_t found, const SessionMark& mark);
    uint64_t Start() const { return start_; }
    int Looks() const { return looks_; }

private:
    uint64_t low_, high_;  // the answer is the first datagram at or after a sequence in here
    uint64_t start_;       // the first datagram at or after high_
    SessionMark newest_;
    int looks_ = 0;
};
