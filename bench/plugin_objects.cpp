#include "plugin_objects.h"

#include <algorithm>
#include <cstdio>

#include <tlhelp32.h>

InternalsPluginV3* CreateObject(PluginObjectInfo* info) {
    // The simulator knows the object as a PluginObject and casts down by the type it was told.
    return static_cast<InternalsPluginV3*>(static_cast<PluginObject*>(info->Create()));
}

void FreeObject(InternalsPluginV3* object) { object->DeletingDestructor(1); }

std::vector<DWORD> ThreadIds() {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

std::vector<DWORD> NewThreads(const std::vector<DWORD>& before, const std::vector<DWORD>& after) {
    std::vector<DWORD> fresh;
    for (DWORD id : after)
        if (std::find(before.begin(), before.end(), id) == before.end()) fresh.push_back(id);
    return fresh;
}

double ThreadCpuSeconds(const std::vector<DWORD>& ids) {
    double seconds = 0;
    for (DWORD id : ids) {
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
        if (thread == nullptr) continue;
        FILETIME created, ended, kernel, user;
        if (GetThreadTimes(thread, &created, &ended, &kernel, &user)) {
            auto ticks = [](const FILETIME& t) {
                return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
            };
            seconds += static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
        }
        CloseHandle(thread);
    }
    return seconds;
}

bool WritePreferences(unsigned port) {
    FILE* file = std::fopen("preferences.ini", "w");
    if (file == nullptr) return false;
    std::fprintf(file,
                 "Android_IP1=127.0.0.1;\nAndroid_IP2=127.0.0.2;\nAndroid_IP3=127.0.0.3;\n"
                 "Android_Port=%u;\nExtended_Buffer_Size=false;\n"
                 "Enable_second_display=true;\nEnable_third_display=true;\n",
                 port);
    return std::fclose(file) == 0;
}
