/*
 * Defines the table of real system calls and its replaceable copy.
 */
#include "platform.h"

// Entries bind by position, so keep the order of PlatformCalls' fields.
const PlatformCalls realPlatform = {
    WSAStartup,
    WSACleanup,
    socket,
    ioctlsocket,
    inet_addr,
    sendto,
    closesocket,
    WSAGetLastError,
    InitializeCriticalSectionAndSpinCount,
    DeleteCriticalSection,
    CreateThread,
    CreateEventA,
    SetEvent,
    WaitForSingleObject,
    CloseHandle,
    GetLastError,
    CreateDirectoryA,
};

PlatformCalls platform = realPlatform;
