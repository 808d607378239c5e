// Fuzz target: the preferences reader over arbitrary file bytes (NULs, no line feed at all,
// lines of any length), in both variants, from a fresh object and from one that holds values
// of an earlier read.
//
// The input is written to a file of this process's own in the build tree, and the reader is
// given a variant whose one place is that file. Besides the sanitizers, every read is compared
// with a small model of the reading rules below: texts of at most 99 bytes that end after a
// line feed, keys matched at the start of a text, the value cut after "=" and the spaces
// behind it up to ";", the derived settings recomputed after every text. Each text is seen as
// a C string, as the line reader hands it over: a NUL byte ends it early.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "preferences/preferences.h"

namespace {

std::string inputPath;
const char* places[1];

void RemoveInput() { std::remove(inputPath.c_str()); }

struct Key {
    const char* name;
    size_t keyOffset, keyCapacity;
    size_t valueOffset, valueCapacity;
    bool third;  // only the plug-in's reader knows it
};

#define KEY(name, key, value, third) \
    {name, offsetof(Preferences, key), sizeof(Preferences::key), offsetof(Preferences, value), \
     sizeof(Preferences::value), third}
// In the order the reader matches them.
const Key keys[] = {
    KEY("Android_IP1", keyAndroidIP1, androidIP1, false),
    KEY("Android_IP2", keyAndroidIP2, androidIP2, false),
    KEY("Android_IP3", keyAndroidIP3, androidIP3, true),
    KEY("Android_Port", keyAndroidPort, androidPort, false),
    KEY("Extended_Buffer_Size", keyExtendedBufferSize, extendedBufferSize, false),
    KEY("Enable_second_display", keyEnableSecondDisplay, enableSecondDisplay, false),
    KEY("Enable_third_display", keyEnableThirdDisplay, enableThirdDisplay, true),
};
#undef KEY

char* Field(Preferences& p, size_t offset) { return reinterpret_cast<char*>(&p) + offset; }

void ModelValue(char* value, size_t capacity, const char* text) {
    const char* p = text;
    while (*p && *p != ';' && *p != '=') p++;
    size_t n = 0;
    if (*p == '=') {
        p++;
        while (*p == ' ') p++;
        for (; *p && *p != ';'; p++)
            if (n + 1 < capacity) value[n++] = *p;
    }
    value[n] = 0;
}

void ModelDerive(Preferences& p, const PreferencesVariant& variant) {
    p.sendLength = std::strcmp(p.extendedBufferSize, "true") == 0 ? 1500 : variant.shortSendLength;
    p.secondEnabled = std::strcmp(p.enableSecondDisplay, "true") == 0;
    if (variant.hasThirdDisplay) p.thirdEnabled = std::strcmp(p.enableThirdDisplay, "true") == 0;
}

void ModelRead(Preferences& p, const PreferencesVariant& variant, const uint8_t* data, size_t size) {
    size_t at = 0;
    bool anyText = false;
    while (at < size) {
        char text[100];
        size_t n = 0;
        while (at < size && n < 99) {
            text[n++] = static_cast<char>(data[at++]);
            if (text[n - 1] == '\n') break;
        }
        text[n] = 0;
        anyText = true;
        for (const Key& key : keys) {
            if (key.third && !variant.hasThirdDisplay) continue;
            size_t length = std::strlen(key.name);
            char* buffer = Field(p, key.keyOffset);
            std::strncpy(buffer, text, length);
            buffer[length] = 0;
        }
        for (const Key& key : keys) {
            if (key.third && !variant.hasThirdDisplay) continue;
            if (std::strcmp(Field(p, key.keyOffset), key.name) == 0)
                ModelValue(Field(p, key.valueOffset), key.valueCapacity, text);
        }
        ModelDerive(p, variant);
    }
    if (!anyText) ModelDerive(p, variant);
}

void Fail(const char* what, const char* name, const char* got, const char* want) {
    std::fprintf(stderr, "preferences mismatch: %s %s: got \"%s\", want \"%s\"\n", what, name,
                 got, want);
    std::abort();
}

// Every buffer ends within its capacity, and the reader agrees with the model on every text
// that can be observed: values, the current text's key prefixes and the derived settings.
void Compare(Preferences& got, Preferences& want, const PreferencesVariant& variant) {
    for (const Key& key : keys) {
        if (std::memchr(Field(got, key.keyOffset), 0, key.keyCapacity) == nullptr)
            Fail("unterminated key buffer", key.name, "", "");
        if (std::memchr(Field(got, key.valueOffset), 0, key.valueCapacity) == nullptr)
            Fail("unterminated value", key.name, "", "");
        if (std::strcmp(Field(got, key.valueOffset), Field(want, key.valueOffset)) != 0)
            Fail("value", key.name, Field(got, key.valueOffset), Field(want, key.valueOffset));
        if (key.third && !variant.hasThirdDisplay) continue;
        if (std::strcmp(Field(got, key.keyOffset), Field(want, key.keyOffset)) != 0)
            Fail("key buffer", key.name, Field(got, key.keyOffset), Field(want, key.keyOffset));
    }
    // The link test tool has no third device, so what its reader leaves in the third switch
    // is nobody's concern.
    bool thirdDiffers = variant.hasThirdDisplay && got.thirdEnabled != want.thirdEnabled;
    if (got.sendLength != want.sendLength || got.secondEnabled != want.secondEnabled ||
        thirdDiffers) {
        std::fprintf(stderr, "derived settings: got %d %d %d, want %d %d %d\n", got.sendLength,
                     got.secondEnabled, got.thirdEnabled, want.sendLength, want.secondEnabled,
                     want.thirdEnabled);
        std::abort();
    }
}

// What an earlier read could have left: values that the file may or may not replace.
void FillStale(Preferences& p) {
    std::memset(&p, 0, sizeof p);
    std::strcpy(p.androidIP1, "10.0.0.1;");
    std::strcpy(p.androidIP2, "10.0.0.2\n");
    std::strcpy(p.androidIP3, "10.0.0.3");
    std::strcpy(p.androidPort, "880");
    std::strcpy(p.extendedBufferSize, "true");
    std::strcpy(p.enableSecondDisplay, "true");
    std::strcpy(p.enableThirdDisplay, "true");
    p.sendLength = 1500;
    p.secondEnabled = true;
    p.thirdEnabled = true;
}

void Check(const PreferencesVariant& real, bool stale, const uint8_t* data, size_t size) {
    PreferencesVariant variant = real;
    variant.places = places;
    variant.placeCount = 1;
    Preferences got, want;
    if (stale) {
        FillStale(got);
        FillStale(want);
    } else {
        std::memset(&got, 0, sizeof got);
        std::memset(&want, 0, sizeof want);
    }
    if (!ReadPreferences(got, variant)) {
        std::fprintf(stderr, "ReadPreferences found no file at %s\n", places[0]);
        std::abort();
    }
    ModelRead(want, variant, data, size);
    Compare(got, want, variant);
    // The same file read again over its own result changes nothing.
    Preferences again = got;
    ReadPreferences(again, variant);
    Compare(again, want, variant);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One file per process, beside the fuzzer's own binary in the build tree, so that parallel
    // jobs never share one.
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = ".";
    if (n > 0) {
        self[n] = 0;
        dir = self;
        dir = dir.substr(0, dir.rfind('/'));
    }
    if (const char* scratch = std::getenv("CORVANTIS_FUZZ_SCRATCH")) dir = scratch;
    inputPath = dir + "/preferences-" + std::to_string(getpid()) + ".ini";
    places[0] = inputPath.c_str();
    std::atexit(RemoveInput);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(inputPath.c_str(), "wb");
    if (file == nullptr) {
        std::perror(inputPath.c_str());
        std::abort();
    }
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
    Check(pluginPreferences, false, data, size);
    Check(pluginPreferences, true, data, size);
    Check(linkTestPreferences, false, data, size);
    Check(linkTestPreferences, true, data, size);
    return 0;
}
