// The library's four entry points, found by the host with GetProcAddress.
#include "abi.h"
#include "plugin_info.h"

CORVANTIS_EXPORT const char* CORVANTIS_CDECL GetPluginName() { return pluginName; }

CORVANTIS_EXPORT uint32_t CORVANTIS_CDECL GetPluginVersion() { return 1; }

CORVANTIS_EXPORT uint32_t CORVANTIS_CDECL GetPluginObjectCount() { return 1; }

CORVANTIS_EXPORT PluginObjectInfo* CORVANTIS_CDECL GetPluginObjectInfo(uint32_t index) {
    return index == 0 ? &pluginInfo : nullptr;
}
