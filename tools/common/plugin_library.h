#pragma once
// Loads the plug-in library and drives it the way the simulator does: the four exports, the
// info object, create, then the object's slots, and at the end shut-down, destroy, the
// object's own slot 0 to free it, and unloading the library.
#include <windows.h>

#include <cstdint>
#include <string>

#include "host/interface.h"

struct PluginLibrary {
    HMODULE module = nullptr;
    const char* name = nullptr;
    uint32_t version = 0;
    uint32_t objectCount = 0;
    PluginObjectInfo* info = nullptr;
    InternalsPluginV3* object = nullptr;
};

// Loads `path` and reads its exports and info object. False with `error` set when the library
// or an export is missing or the info object is not the kind the simulator loads.
bool LoadPlugin(PluginLibrary& plugin, const std::string& path, std::string& error);

// Creates one plug-in object through the info object and calls its start-up slot.
bool StartPlugin(PluginLibrary& plugin, std::string& error);

// Shut-down, destroy, free through slot 0 (flags 1), then unload the library.
void UnloadPlugin(PluginLibrary& plugin);
