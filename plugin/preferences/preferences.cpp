#include "preferences.h"

#include <cstdlib>
#include <cstring>

#include "../record/datagrams.h"

namespace {
const char* const pluginPlaces[] = {
    "Plugins\\preferences.ini",
    "preferences.ini",
    "\\Program Files (x86)\\rFactor\\Plugins\\preferences.ini",
    "\\Program Files\\rFactor\\Plugins\\preferences.ini",
};
const char* const linkTestPlaces[] = {"preferences.ini"};

// fgets takes at most 99 characters into it; a longer line comes as several texts.
constexpr int lineBufferSize = 100;

struct Key {
    const char* name;
    char* buffer;
    size_t bufferSize;
    char* value;
    size_t valueSize;
    bool thirdDisplayOnly;
};

constexpr int keyCount = 7;

// In the order the keys are matched for each text.
void KeysOf(Preferences& p, Key (&keys)[keyCount]) {
    keys[0] = {"Android_IP1", p.keyAndroidIP1, sizeof p.keyAndroidIP1, p.androidIP1,
               sizeof p.androidIP1, false};
    keys[1] = {"Android_IP2", p.keyAndroidIP2, sizeof p.keyAndroidIP2, p.androidIP2,
               sizeof p.androidIP2, false};
    keys[2] = {"Android_IP3", p.keyAndroidIP3, sizeof p.keyAndroidIP3, p.androidIP3,
               sizeof p.androidIP3, true};
    keys[3] = {"Android_Port", p.keyAndroidPort, sizeof p.keyAndroidPort, p.androidPort,
               sizeof p.androidPort, false};
    keys[4] = {"Extended_Buffer_Size", p.keyExtendedBufferSize, sizeof p.keyExtendedBufferSize,
               p.extendedBufferSize, sizeof p.extendedBufferSize, false};
    keys[5] = {"Enable_second_display", p.keyEnableSecondDisplay,
               sizeof p.keyEnableSecondDisplay, p.enableSecondDisplay,
               sizeof p.enableSecondDisplay, false};
    keys[6] = {"Enable_third_display", p.keyEnableThirdDisplay, sizeof p.keyEnableThirdDisplay,
               p.enableThirdDisplay, sizeof p.enableThirdDisplay, true};
}

// The text's first characters, as many as the key is long (fewer when the text is shorter).
void CopyKeyPrefix(const Key& key, const char* text) {
    size_t length = std::strlen(key.name);
    size_t i = 0;
    for (; i < length && i + 1 < key.bufferSize && text[i] != '\0'; i++) key.buffer[i] = text[i];
    key.buffer[i] = '\0';
}

void DeriveSettings(Preferences& p, const PreferencesVariant& variant) {
    p.sendLength = std::strcmp(p.extendedBufferSize, "true") == 0 ? extendedLength
                                                                 : variant.shortSendLength;
    p.secondEnabled = std::strcmp(p.enableSecondDisplay, "true") == 0;
    if (variant.hasThirdDisplay) p.thirdEnabled = std::strcmp(p.enableThirdDisplay, "true") == 0;
}

void ApplyText(Preferences& p, const PreferencesVariant& variant, const char* text) {
    Key keys[keyCount];
    KeysOf(p, keys);
    for (const Key& key : keys) {
        if (key.thirdDisplayOnly && !variant.hasThirdDisplay) continue;
        CopyKeyPrefix(key, text);
    }
    // No key is the beginning of another, so at most one of them matches.
    for (const Key& key : keys) {
        if (key.thirdDisplayOnly && !variant.hasThirdDisplay) continue;
        if (std::strcmp(key.buffer, key.name) == 0) ParseValue(key.value, key.valueSize, text);
    }
    DeriveSettings(p, variant);
}
}  // namespace

const PreferencesVariant pluginPreferences = {pluginPlaces, 4, true, recordLength};
const PreferencesVariant linkTestPreferences = {linkTestPlaces, 1, false, linkTestLength};

bool ReadPreferences(Preferences& preferences, const PreferencesVariant& variant) {
    FILE* file = nullptr;
    // Text mode asked for by name: a bare "r" takes msvcrt's process-wide default, which any
    // other user of msvcrt.dll in the simulator may have set to binary (then CR LF files would
    // keep a CR in every value not closed by ";").
    for (int i = 0; i < variant.placeCount && file == nullptr; i++)
        file = std::fopen(variant.places[i], "rt");
    if (file == nullptr) return false;
    ReadPreferenceTexts(preferences, variant, file);
    std::fclose(file);
    return true;
}

void ReadPreferenceTexts(Preferences& preferences, const PreferencesVariant& variant,
                         FILE* file) {
    char line[lineBufferSize];
    bool anyText = false;
    // fgets answers null at the end of the file and at a read error alike: either ends it.
    while (std::fgets(line, sizeof line, file) != nullptr) {
        ApplyText(preferences, variant, line);
        anyText = true;
    }
    // A file without any text still has its settings derived, from the values as they stand.
    if (!anyText) DeriveSettings(preferences, variant);
}

void ParseValue(char* value, size_t capacity, const char* text) {
    if (capacity == 0) return;
    size_t i = 0;
    while (text[i] != '\0' && text[i] != ';' && text[i] != '=') i++;
    size_t length = 0;
    if (text[i] == '=') {
        i++;
        while (text[i] == ' ') i++;
        for (; text[i] != '\0' && text[i] != ';'; i++)
            if (length + 1 < capacity) value[length++] = text[i];
    }
    value[length] = '\0';
}

uint16_t PortNumber(const char* text) { return static_cast<uint16_t>(std::atoi(text)); }
