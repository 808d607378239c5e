/*
 * Prints each distinct console line once, remembered in a set, and makes client text fit to stand
 * in one.
 */
#include "notices.h"

#include <cstdio>

void Notices::Print(const std::string& line) {
    if (full_ || printed_.count(line)) return;
    // The set stops at 256 lines: the 257th distinct one prints the closing message instead of
    // itself, and nothing is printed after that.
    if (printed_.size() == remembered) {
        full_ = true;
        std::printf("further refusals are counted in the stats line only\n");
    } else {
        printed_.insert(line);
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
}

std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (size_t i = 0; i < text.size() && i < 100; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        quoted += (c < 0x20 || c >= 0x7f || c == '"') ? '?' : static_cast<char>(c);
    }
    if (text.size() > 100) quoted += "...";
    return quoted + "\"";
}
