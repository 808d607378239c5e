/*
 * Takes a plug-in library through its whole life, with PluginLibrary holding the state between
 * steps. LoadPlugin fills in the module, the exports' answers and the info object; StartPlugin
 * needs that info object to create and start the plug-in; UnloadPlugin undoes whatever part of
 * this was reached. Each failure leaves its reason in the caller's error text.
 */
#include "plugin_library.h"

namespace {

using NameExport = const char*(__cdecl*)();
using CountExport = uint32_t(__cdecl*)();
using InfoExport = PluginObjectInfo*(__cdecl*)(uint32_t);

// The type and interface level of an internals plug-in, as the simulator checks them.
constexpr uint32_t internalsType = 9;
constexpr uint32_t internalsVersion = 3;

// Why the library did not load, in the words a user acts on, read from LoadLibrary's code.
std::string LoadFailure(const std::string& path, DWORD code) {
    const char* why = "Windows refused it";
    switch (code) {
    case ERROR_MOD_NOT_FOUND:  // the file itself, or a DLL that it imports
        // Windows gives the same code for a missing file and a missing dependency, so whether the
        // file exists tells the two apart.
        why = GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES
                  ? "not found"
                  : "a DLL that it needs is missing";
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: why = "not found"; break;
    case ERROR_ACCESS_DENIED: why = "access denied"; break;
    case ERROR_BAD_EXE_FORMAT: why = "not a 32-bit Windows DLL"; break;
    case ERROR_PROC_NOT_FOUND: why = "it needs a function that this Windows lacks"; break;
    case ERROR_DLL_INIT_FAILED: why = "its start-up code failed"; break;
    }
    return "cannot load " + path + ": " + why + " (error " + std::to_string(code) + ")";
}

template <typename Function>
bool Find(HMODULE module, const char* name, Function& function, std::string& error) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!function) error = std::string("the library has no export ") + name;
    return function != nullptr;
}

}  // namespace

// A false return after the library has loaded leaves it loaded, with object still null for a new
// PluginLibrary; UnloadPlugin then only frees the module.
bool LoadPlugin(PluginLibrary& plugin, const std::string& path, std::string& error) {
    plugin.module = LoadLibraryA(path.c_str());
    if (!plugin.module) {
        error = LoadFailure(path, GetLastError());
        return false;
    }
    NameExport getName;
    CountExport getVersion, getCount;
    InfoExport getInfo;
    // The chain stops at the first export not found, so the error names that one, and none is
    // called until all four are there.
    if (!Find(plugin.module, "GetPluginName", getName, error) ||
        !Find(plugin.module, "GetPluginVersion", getVersion, error) ||
        !Find(plugin.module, "GetPluginObjectCount", getCount, error) ||
        !Find(plugin.module, "GetPluginObjectInfo", getInfo, error)) {
        return false;
    }
    plugin.name = getName();
    plugin.version = getVersion();
    plugin.objectCount = getCount();
    // Only object 0 is used. A count of zero and a null info object end in the same error.
    plugin.info = plugin.objectCount > 0 ? getInfo(0) : nullptr;
    if (!plugin.info) {
        error = "the library offers no plug-in object";
        return false;
    }
    if (plugin.info->GetType() != internalsType || plugin.info->GetVersion() != internalsVersion) {
        error = "the library's plug-in is of type " + std::to_string(plugin.info->GetType()) +
                ", version " + std::to_string(plugin.info->GetVersion()) +
                "; an internals plug-in is type 9, version 3";
        return false;
    }
    return true;
}

bool StartPlugin(PluginLibrary& plugin, std::string& error) {
    // The class chain is single inheritance throughout, so the created object's address is
    // also its address as an InternalsPluginV3.
    plugin.object = static_cast<InternalsPluginV3*>(plugin.info->Create());
    if (!plugin.object) {
        error = "create returned no object";
        return false;
    }
    plugin.object->Startup();
    return true;
}

void UnloadPlugin(PluginLibrary& plugin) {
    if (plugin.object) {
        // The object's code lives in the module, so all three calls must come before FreeLibrary.
        // Destroy does not replace the slot 0 call, which frees the memory.
        plugin.object->Shutdown();
        plugin.object->Destroy();
        plugin.object->DeletingDestructor(1);
        plugin.object = nullptr;
    }
    if (plugin.module) FreeLibrary(plugin.module);
    // Cleared handles make a second call do nothing.
    plugin.module = nullptr;
    plugin.info = nullptr;
}
