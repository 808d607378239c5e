/*
 * Answers the host's questions about the plug-in from constants and one full name joined at
 * library load, and makes new plug-in objects on request.
 */
#include "plugin_info.h"

#include <cstdio>

#include "example_plugin.h"

const char pluginName[] = "CorvantisPlugin - 2015.01.08";

namespace {
const char objectName[] = "InternalsPlugin";
}

InternalsPluginInfo pluginInfo;

InternalsPluginInfo::InternalsPluginInfo() {
    // Needs 47 of the 64 bytes, terminator included; snprintf would cut a longer name short.
    snprintf(fullName, sizeof fullName, "%s - %s", pluginName, objectName);
}

void* InternalsPluginInfo::DeletingDestructor(uint32_t) { return this; }
const char* InternalsPluginInfo::GetName() const { return objectName; }
const char* InternalsPluginInfo::GetFullName() const { return fullName; }
const char* InternalsPluginInfo::GetDescription() const { return "CorvantisPlugin"; }
uint32_t InternalsPluginInfo::GetType() const { return 9; }
const char* InternalsPluginInfo::GetSubType() const { return "Internals"; }
// The plug-in object implements the host's interface up to InternalsPluginV3.
uint32_t InternalsPluginInfo::GetVersion() const { return 3; }
void* InternalsPluginInfo::Create() const {
    // Converted to the base before the type is lost in void*; a failed allocation passes through
    // as null.
    return static_cast<PluginObject*>(CreatePluginObject());
}
