/*
 * Prints the link test's title frame and the preferences to standard output.
 */
#include "console.h"

#include <cstdio>

namespace {
// Without the two corners, so a whole rule is 70 characters wide.
constexpr int ruleLength = 68;

// Each byte through its own "%c", so the frame reaches the console byte for byte.
void PrintRule(int left, int right) {
    std::printf("%c", left);
    for (int i = 0; i < ruleLength; i++) std::printf("%c", 205);
    std::printf("%c", right);
}
}  // namespace

void PrintBanner() {
    PrintRule(201, 187);
    std::printf("\n\n");
    std::printf("    CorvantisPlugin link test\n");
    std::printf("    Sends one test datagram to each display set in preferences.ini.\n\n");
    PrintRule(200, 188);
    std::printf("\n\n");
}

// Without the file only the notice is printed, none of the values. A stored value that ends in a
// line feed is followed by an empty line, since the format adds its own.
void PrintPreferences(bool found, const Preferences& preferences) {
    if (!found) {
        std::printf("Preferences.ini not found.\n");
        return;
    }
    std::printf("Preferences.ini loaded ...\n");
    std::printf("Android IP1 = %s\n", preferences.androidIP1);
    std::printf("Android IP2 = %s\n", preferences.androidIP2);
    std::printf("Android Port = %s\n", preferences.androidPort);
    std::printf("Extended Buffer Size = %s\n", preferences.extendedBufferSize);
}
