#include "preferences.h"

namespace {
const char* const pluginPlaces[] = {
    "Plugins\\preferences.ini",
    "preferences.ini",
    "\\Program Files (x86)\\rFactor\\Plugins\\preferences.ini",
    "\\Program Files\\rFactor\\Plugins\\preferences.ini",
};
const char* const linkTestPlaces[] = {"preferences.ini"};
}  // namespace

const PreferencesVariant pluginPreferences = {pluginPlaces, 4, true, 1172};
const PreferencesVariant linkTestPreferences = {linkTestPlaces, 1, false, 512};

bool ReadPreferences(Preferences&, const PreferencesVariant&) { return false; }

void ParseValue(char*, size_t, const char*) {}
