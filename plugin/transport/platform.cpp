#include "platform.h"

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
    CreateThread,
    GetLastError,
    CreateDirectoryA,
};

PlatformCalls platform = realPlatform;
