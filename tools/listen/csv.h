#pragma once
// One CSV line per datagram: arrival time, sender, length and kind, then every field of the
// record that carries data, one column per element, named after the record's declaration
// (tyrePressure_fl, place_12, position_x), each value as the record holds it: timeBehindNext_N
// is the raw int16 of hundredths, wrapped and unset values included (the live screen reads it
// with GapSeconds). Malformed datagrams get a line with the first four
// columns only, so that every datagram is accounted for.
#include <cstdint>
#include <cstdio>
#include <string>

#include "datagram/kinds.h"

class CsvWriter {
public:
    ~CsvWriter();
    bool Open(const std::string& path, std::string& error);
    void Write(double arrival, const std::string& sender, const uint8_t* bytes, size_t length,
               DatagramKind kind);

private:
    FILE* file_ = nullptr;
};
