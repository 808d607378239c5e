#pragma once
// The one seam between the plug-in and the operating system for every call that can fail or
// that a test needs to watch. Production points at the real functions; a test swaps an entry to
// force a failure (setting the error code that WSAGetLastError or GetLastError then reports)
// or to count calls, and restores the seam after.
#include <winsock2.h>
#include <windows.h>

struct PlatformCalls {
    int(WSAAPI* wsaStartup)(WORD version, LPWSADATA data);
    int(WSAAPI* wsaCleanup)();
    SOCKET(WSAAPI* socket)(int family, int type, int protocol);
    int(WSAAPI* ioctlsocket)(SOCKET s, long command, u_long* argument);
    unsigned long(WSAAPI* inetAddr)(const char* text);
    int(WSAAPI* sendto)(SOCKET s, const char* bytes, int length, int flags, const sockaddr* to,
                        int toLength);
    int(WSAAPI* closesocket)(SOCKET s);
    int(WSAAPI* wsaGetLastError)();
    BOOL(WINAPI* initializeCriticalSectionAndSpinCount)(LPCRITICAL_SECTION lock, DWORD spinCount);
    void(WINAPI* deleteCriticalSection)(LPCRITICAL_SECTION lock);
    HANDLE(WINAPI* createThread)(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                                 LPTHREAD_START_ROUTINE entry, LPVOID parameter, DWORD flags,
                                 LPDWORD threadId);
    HANDLE(WINAPI* createEventA)(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                 BOOL initialState, LPCSTR name);
    BOOL(WINAPI* setEvent)(HANDLE event);
    DWORD(WINAPI* waitForSingleObject)(HANDLE object, DWORD milliseconds);
    BOOL(WINAPI* closeHandle)(HANDLE object);
    DWORD(WINAPI* getLastError)();
    BOOL(WINAPI* createDirectoryA)(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
};

extern PlatformCalls platform;

// The real functions, for restoring the seam.
extern const PlatformCalls realPlatform;
