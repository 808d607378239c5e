#pragma once
// A recording: every datagram the listener received, byte for byte, with its arrival time and
// sender, so that a session captured once can be examined later or replayed to a device.
//
// File layout, little-endian: the 8 bytes "CORVREC1", then one entry per datagram:
//   uint64  arrival, microseconds since the listener started
//   uint8   sender IPv4 address [4], in network order (127 0 0 1)
//   uint16  sender port
//   uint16  zero
//   uint32  length of the datagram in bytes
//   uint8   the datagram [length]
#include <winsock2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct RecordedDatagram {
    double arrival;  // s since the listener started
    sockaddr_in sender;
    sockaddr_in receiver;  // where it was sent; all zero in a recording, which keeps no such thing
    std::vector<uint8_t> bytes;
};

class RecordingWriter {
public:
    ~RecordingWriter();
    bool Open(const std::string& path, std::string& error);
    // Written through at once, so a recording cut short by Ctrl+C keeps what it received.
    void Write(double arrival, const sockaddr_in& sender, const uint8_t* bytes, size_t length);

private:
    FILE* file_ = nullptr;
};

// Reads a whole recording. False with `error` set when the file can't be read or isn't one; a
// last entry cut short (the recorder was stopped mid-write) is dropped.
bool ReadRecording(const std::string& path, std::vector<RecordedDatagram>& datagrams,
                   std::string& error);
// The same from the file's bytes, `name` standing for the file in `error` (the fuzz target's).
bool ParseRecording(const std::vector<uint8_t>& file, const std::string& name,
                    std::vector<RecordedDatagram>& datagrams, std::string& error);

// The whole file into `bytes`; false with `error` set when it can't be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
