#pragma once
// preferences.ini: where it is looked for, how each line is matched to a key and how its
// value is cut out. Plain C stdio only, no platform header: the same code is built natively
// for fuzzing.
//
// Users edit the file by hand and existing files must keep reading as they always have, quirks
// included: a value that no ';' closes keeps the line feed that ended its line, and a line of
// more than 99 characters is read as several lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct Preferences {
    // Key buffers: each text read overwrites them with its first characters, for matching only.
    char keyAndroidIP1[20];
    char keyAndroidIP2[20];
    char keyAndroidIP3[20];
    char keyAndroidPort[20];
    char keyExtendedBufferSize[30];
    char keyEnableSecondDisplay[30];
    char keyEnableThirdDisplay[30];
    // Value texts exactly as the file holds them (a trailing line feed stays when no ';' ends
    // the value).
    char androidIP1[100];
    char androidIP2[100];
    char androidIP3[100];
    char androidPort[100];
    char extendedBufferSize[30];
    char enableSecondDisplay[30];
    char enableThirdDisplay[30];
    // Derived after every text read.
    int32_t sendLength;  // bytes per datagram
    bool secondEnabled;
    bool thirdEnabled;
};

// What differs between the plug-in's reader and the link test tool's.
struct PreferencesVariant {
    const char* const* places;  // tried in order, mode "r"
    int placeCount;
    bool hasThirdDisplay;       // Android_IP3 and Enable_third_display are keys
    int32_t shortSendLength;    // sendLength unless Extended_Buffer_Size is "true"
};

extern const PreferencesVariant pluginPreferences;    // four places, the record's length
extern const PreferencesVariant linkTestPreferences;  // current directory only, 512, no third

// [start-up thread, before the sender exists] True when a file was found and opened, whatever
// it held; false, with nothing changed, when no place holds one. Nothing is cleared first: a
// key that the file doesn't hold keeps its text. The file is closed before returning.
bool ReadPreferences(Preferences& preferences, const PreferencesVariant& variant);

// Reads texts of at most 99 characters from `file` until its end or a read error, and applies
// each as ReadPreferences does. Leaves the file open.
void ReadPreferenceTexts(Preferences& preferences, const PreferencesVariant& variant,
                         FILE* file);

// Fills `value` (capacity bytes) from one text read from the file: what follows the first '='
// and the spaces behind it, up to the first ';' or the end of the text.
void ParseValue(char* value, size_t capacity, const char* text);

// The port that an Android_Port text names, as the plug-in sends to it and the desk tools read
// it: atoi, cut to the low 16 bits. No range test: "70000" gives 4464 and "-1" 65535; a line
// feed or anything else after the digits ends the number, and a text that starts with no
// number gives 0.
uint16_t PortNumber(const char* text);
