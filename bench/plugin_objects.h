#pragma once
// The objects a bench makes of the loaded plug-in (common/plugin_library.h loads it), driven
// the way the simulator drives them: the info object's create slot, then the object's slots
// through its dispatch table; and the threads they start.
#include <cstdint>
#include <vector>

#include <windows.h>

#include "host/interface.h"

// A new plug-in object from the info object's create slot; the caller runs its start-up.
InternalsPluginV3* CreateObject(PluginObjectInfo* info);

// Frees an object as the simulator does: slot 0 with flags 1.
void FreeObject(InternalsPluginV3* object);

// The ids of this process's threads.
std::vector<DWORD> ThreadIds();

// Ids in `after` that are not in `before`: the threads that a start-up created.
std::vector<DWORD> NewThreads(const std::vector<DWORD>& before, const std::vector<DWORD>& after);

// User plus kernel time of the given threads, in seconds.
double ThreadCpuSeconds(const std::vector<DWORD>& ids);

// Writes preferences.ini into the current directory: three devices on 127.0.0.1, .2 and .3,
// all on `port`.
bool WritePreferences(unsigned port);
