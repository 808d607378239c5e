#pragma once
// Console lines about what the bridge refused, each printed once: a page that retries, or a
// sender that keeps sending, tells the user once what happened and which option would allow
// it, and cannot flood the console. Repeats are counted in the stats line.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

class Notices {
public:
    void Print(const std::string& line);

private:
    static constexpr size_t remembered = 256;
    std::set<std::string> printed_;
    bool full_ = false;
};

// A text a client sent, fit for a console line: in double quotes, unprintable bytes as '?',
// cut at 100 characters.
std::string Quoted(std::string_view text);
