// The transport through the platform seam: each failure's exact log line and what follows it,
// the balance of WSAStartup and WSACleanup on every path, the sending passes and the stopping
// of the sender thread. Every fake passes through to the real call unless told to fail, and
// real datagrams go out on loopback.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/example_plugin.h"
#include "test_files.h"
#include "transport/platform.h"
#include "transport/transport.h"

namespace {
const char* const logFile = "\\ri1_plugins_out\\log_error.txt";

struct Send {
    SOCKET socket;
    const char* bytes;
    int length;
    sockaddr_in to;
    std::string data;  // the bytes as they stood when the send went to the socket layer
};

// What the fakes saw. The sender thread reports through them too, hence the lock and atomics.
struct Seen {
    int startups = 0, cleanups = 0, sockets = 0, closedSockets = 0, locksDeleted = 0;
    int threadWaits = 0;
    std::atomic<int> pauses{0};  // counted on the sender thread
    std::mutex mutex;
    std::vector<Send> sends;
    std::string order;  // 'P' for each 25 ms pause, 'S' for each send, in the order they came
    std::vector<SOCKET> openSockets;
    HANDLE thread = nullptr;          // a copy of the sender thread's handle, to see it end
    HANDLE suspendedThread = nullptr; // held back until something waits for it
    DWORD lastThreadWait = WAIT_FAILED;
    std::vector<HANDLE> closedHandles;

    // Told to fail:
    int failSocketAt = 0;  // the n-th socket call fails
    int sendFailures = 0;  // the first n sends fail with sendFailCode
    int sendFailCode = 0;
    bool startSuspended = false;
    // Holds the first send inside the socket call until the test says the updates are done
    // (or two seconds have passed, so that a sender that blocks them can't hang the test).
    HANDLE sendHeld = nullptr, updatesDone = nullptr;
    bool updatesDoneDuringSend = false;
};
Seen* seen;

int Sends() {
    std::lock_guard<std::mutex> hold(seen->mutex);
    return static_cast<int>(seen->sends.size());
}

int WSAAPI CountingStartup(WORD version, LPWSADATA data) {
    int result = realPlatform.wsaStartup(version, data);
    if (result == 0) seen->startups++;
    return result;
}
int WSAAPI CountingCleanup() {
    seen->cleanups++;
    return realPlatform.wsaCleanup();
}
SOCKET WSAAPI CountingSocket(int family, int type, int protocol) {
    if (++seen->sockets == seen->failSocketAt) {
        WSASetLastError(WSAEMFILE);
        return INVALID_SOCKET;
    }
    SOCKET s = realPlatform.socket(family, type, protocol);
    std::lock_guard<std::mutex> hold(seen->mutex);
    seen->openSockets.push_back(s);
    return s;
}
int WSAAPI CountingClose(SOCKET s) {
    seen->closedSockets++;
    return realPlatform.closesocket(s);
}
int WSAAPI RecordingSendto(SOCKET s, const char* bytes, int length, int flags, const sockaddr* to,
                           int toLength) {
    if (seen->sendHeld != nullptr && Sends() == 0) {
        SetEvent(seen->sendHeld);
        seen->updatesDoneDuringSend = WaitForSingleObject(seen->updatesDone, 2000) == WAIT_OBJECT_0;
    }
    {
        std::lock_guard<std::mutex> hold(seen->mutex);
        Send send{s, bytes, length, {}, std::string(bytes, length)};
        std::memcpy(&send.to, to, sizeof send.to);
        seen->sends.push_back(send);
        seen->order += 'S';
        if (seen->sendFailures > 0) {
            seen->sendFailures--;
            WSASetLastError(seen->sendFailCode);
            return SOCKET_ERROR;
        }
    }
    return realPlatform.sendto(s, bytes, length, flags, to, toLength);
}
void WINAPI CountingDeleteLock(LPCRITICAL_SECTION lock) {
    seen->locksDeleted++;
    realPlatform.deleteCriticalSection(lock);
}
HANDLE WINAPI WatchedThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                            LPTHREAD_START_ROUTINE entry, LPVOID parameter, DWORD flags,
                            LPDWORD id) {
    if (seen->startSuspended) flags |= CREATE_SUSPENDED;
    HANDLE thread = realPlatform.createThread(attributes, stackSize, entry, parameter, flags, id);
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &seen->thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    if (seen->startSuspended) seen->suspendedThread = thread;
    return thread;
}
// A wait for the thread is bounded here, so that a thread that never stops fails the test
// instead of hanging it.
DWORD WINAPI WatchingWait(HANDLE object, DWORD milliseconds) {
    if (milliseconds == 25) {
        seen->pauses++;
        std::lock_guard<std::mutex> hold(seen->mutex);
        seen->order += 'P';
    }
    if (milliseconds != INFINITE) return realPlatform.waitForSingleObject(object, milliseconds);
    seen->threadWaits++;
    if (object == seen->suspendedThread) ResumeThread(object);
    seen->lastThreadWait = realPlatform.waitForSingleObject(object, 10000);
    return seen->lastThreadWait;
}
BOOL WINAPI WatchingCloseHandle(HANDLE object) {
    seen->closedHandles.push_back(object);
    return realPlatform.closeHandle(object);
}

// Forced failures, each with its code.
int WSAAPI FailingStartup(WORD, LPWSADATA) {
    WSASetLastError(WSASYSNOTREADY);
    return WSASYSNOTREADY;
}
int WSAAPI FailingIoctl(SOCKET, long, u_long*) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
}
BOOL WINAPI FailingLock(LPCRITICAL_SECTION, DWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}
HANDLE WINAPI FailingThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                            LPDWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}
HANDLE WINAPI FailingEvent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; i++) {
        if (done()) return true;
        Sleep(5);
    }
    return done();
}

// The log as written, its CR LF read back as line feeds.
std::string LogText() {
    std::string bytes = ReadBytes(logFile), text;
    for (size_t i = 0; i < bytes.size(); i++)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
    return text;
}

struct PreferencesFile {
    std::vector<const char*> ips = {"127.0.0.1"};  // null leaves the key out
    bool second = false;
    bool third = false;
    bool extended = false;
    std::string port;  // the receivers' port when empty
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        RemoveTree("\\ri1_plugins_out");
        RemoveTree("Plugins");
        RemoveTree("preferences.ini");
        seen = new Seen;
        platform = realPlatform;
        platform.wsaStartup = CountingStartup;
        platform.wsaCleanup = CountingCleanup;
        platform.socket = CountingSocket;
        platform.closesocket = CountingClose;
        platform.sendto = RecordingSendto;
        platform.deleteCriticalSection = CountingDeleteLock;
        platform.createThread = WatchedThread;
        platform.waitForSingleObject = WatchingWait;
        platform.closeHandle = WatchingCloseHandle;
        // The test's own hold on the socket library, and a receiver on 127.0.0.1 that gives
        // the port. Under Wine a second socket on that port can't be bound, even on another
        // loopback address, so .2 and .3 receive nothing here (the e2e tests listen on all).
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        receiver = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr(devices[0]);
        ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        int length = sizeof address;
        getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        object = CreatePluginObject();
        ASSERT_NE(object, nullptr);
    }

    void TearDown() override {
        if (object != nullptr) object->DeletingDestructor(1);
        platform = realPlatform;
        closesocket(receiver);
        WSACleanup();
        if (seen->thread != nullptr) CloseHandle(seen->thread);
        for (HANDLE event : {seen->sendHeld, seen->updatesDone})
            if (event != nullptr) CloseHandle(event);
        delete seen;
        RemoveTree("preferences.ini");
    }

    void WritePreferences(const PreferencesFile& file) {
        const char* keys[] = {"Android_IP1", "Android_IP2", "Android_IP3"};
        std::string text;
        for (size_t i = 0; i < file.ips.size(); i++)
            if (file.ips[i] != nullptr) text += std::string(keys[i]) + "=" + file.ips[i] + ";\n";
        text += "Android_Port=" + (file.port.empty() ? std::to_string(port) : file.port) + ";\n";
        text += std::string("Extended_Buffer_Size=") + (file.extended ? "true" : "false") + ";\n";
        text += std::string("Enable_second_display=") + (file.second ? "true" : "false") + ";\n";
        text += std::string("Enable_third_display=") + (file.third ? "true" : "false") + ";\n";
        WriteBytes("preferences.ini", text);
    }

    void StartWith(const PreferencesFile& file) {
        WritePreferences(file);
        object->Startup();
    }

    bool ThreadEnded() {
        return seen->thread != nullptr && WaitForSingleObject(seen->thread, 0) == WAIT_OBJECT_0;
    }

    // The destination address of every send so far, as "a.b.c.d:port".
    std::vector<std::string> SendTargets() {
        std::lock_guard<std::mutex> hold(seen->mutex);
        std::vector<std::string> targets;
        for (const Send& send : seen->sends)
            targets.push_back(std::string(inet_ntoa(send.to.sin_addr)) + ":" +
                              std::to_string(ntohs(send.to.sin_port)));
        return targets;
    }

    std::string Device(int i) { return std::string(devices[i]) + ":" + std::to_string(port); }

    // Harmless whatever the start did: no crash, and the record changes only under a lock.
    void CallUpdates() {
        static uint8_t telemetry[800], scoring[512];
        const uint8_t* noEntries = scoring;
        std::memcpy(scoring + 488, &noEntries, sizeof noEntries);
        object->UpdateTelemetry(telemetry);
        object->UpdateScoring(scoring);
    }

    const char* devices[3] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    SOCKET receiver = INVALID_SOCKET;
    u_short port = 0;
    ExampleInternalsPlugin* object = nullptr;
};

// ---- the failure table ----

struct FailureCase {
    const char* name;
    std::function<void(PreferencesFile&)> arrange;
    const char* logLine;
    int socketsCreated;    // socket calls during start-up
    int cleanupsAtStart;   // WSACleanup calls made by start-up itself
    bool threadRuns;
    bool lockCreated;      // and with it the updates fill the record
    int socketsClosed;     // by shut-down
    int startups;          // successful WSAStartup calls, each owed one WSACleanup
};

TEST_F(TransportTest, EachStartFailureLogsItsLineSendsNothingAndReleasesTheLibraryOnce) {
    const FailureCase cases[] = {
        {"no preferences file", nullptr, "preferences.ini not found\n", 0, 0, true, true, 0, 0},
        {"WSAStartup fails", [](PreferencesFile&) { platform.wsaStartup = FailingStartup; },
         "WSAStartup, socket error = 10091\n", 0, 0, true, true, 0, 0},
        {"socket fails for destination 2",
         [](PreferencesFile& f) {
             f.ips = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
             f.second = f.third = true;
             seen->failSocketAt = 2;
         },
         "socket, socket error = 10024\n", 2, 1, true, true, 0, 1},
        {"ioctlsocket fails", [](PreferencesFile&) { platform.ioctlsocket = FailingIoctl; },
         "ioctlsocket error: 10038\n", 1, 0, true, true, 1, 1},
        {"address 255.255.255.255",
         [](PreferencesFile& f) { f.ips = {"255.255.255.255"}; }, "inet_addr error\n", 1, 0,
         true, true, 1, 1},
        {"no address", [](PreferencesFile& f) { f.ips = {nullptr}; }, "inet_addr error\n", 1, 0,
         true, true, 1, 1},
        {"destination 2 refused stops the chain before destination 3",
         [](PreferencesFile& f) {
             f.ips = {"127.0.0.1", "255.255.255.255", "127.0.0.3"};
             f.second = f.third = true;
         },
         "inet_addr error\n", 2, 0, true, true, 2, 1},
        {"lock can't be created",
         [](PreferencesFile&) { platform.initializeCriticalSectionAndSpinCount = FailingLock; },
         "InitializeCriticalSectionAndSpinCount error: 8\n", 1, 0, false, false, 1, 1},
        {"thread can't be created", [](PreferencesFile&) { platform.createThread = FailingThread; },
         "CreateThread error: 8\n", 1, 0, false, true, 1, 1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();  // a fresh object, fakes and log for each case
        SetUp();
        PreferencesFile file;
        if (c.arrange) {
            c.arrange(file);
            StartWith(file);
        } else {
            object->Startup();  // no preferences file anywhere
        }

        EXPECT_EQ(LogText(), c.logLine);
        EXPECT_FALSE(object->state.ready);
        EXPECT_EQ(seen->sockets, c.socketsCreated);
        EXPECT_EQ(seen->cleanups, c.cleanupsAtStart);
        EXPECT_EQ(object->state.lockCreated, c.lockCreated);
        EXPECT_EQ(object->state.senderThread != nullptr, c.threadRuns);
        if (c.threadRuns) {
            ASSERT_TRUE(WaitUntil([] { return seen->pauses >= 4; }));
            EXPECT_FALSE(ThreadEnded());
        }
        CallUpdates();
        // The telemetry update writes the source tag; without a lock it leaves the record be.
        const uint8_t tag[] = {0x00, 0x00, 0x99, 0x43}, none[] = {0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(&object->state.record, c.lockCreated ? tag : none, 4), 0);

        object->Shutdown();
        object->Destroy();
        object->DeletingDestructor(1);
        object = nullptr;
        EXPECT_EQ(Sends(), 0);
        EXPECT_EQ(LogText(), c.logLine);
        EXPECT_EQ(seen->closedSockets, c.socketsClosed);
        EXPECT_EQ(seen->startups, c.startups);
        EXPECT_EQ(seen->cleanups, c.startups);
        EXPECT_EQ(seen->locksDeleted, c.lockCreated ? 1 : 0);
        if (c.threadRuns) {
            EXPECT_TRUE(ThreadEnded());
        }
    }
}

TEST_F(TransportTest, OpenDestinationTakesTheTextsAsReadAndCutsThePortTo16Bits) {
    struct Case {
        const char* address;
        const char* port;
        bool opened;
        u_short expectedPort;
        const char* logLine;
    } cases[] = {
        {"127.0.0.1\n", "5000\n", true, 5000, ""},
        {"127.0.0.2", "70000", true, 70000 - 65536, ""},
        {"127.0.0.3", "65535", true, 65535, ""},
        {"127.0.0.1", "no number", true, 0, ""},
        {"127.0.0.1", "", true, 0, ""},
        {"255.255.255.255", "5000", false, 0, "inet_addr error\n"},
        {"", "5000", false, 0, "inet_addr error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " / " + c.port);
        RemoveTree("\\ri1_plugins_out");
        bool logDirMade = false, held = true;
        const TransportLog log = {&pluginLog, &logDirMade, "ioctlsocket error: %d\n"};
        DestinationSlot slot{};
        EXPECT_EQ(OpenDestination(slot, c.address, c.port, log, held), c.opened);
        EXPECT_NE(slot.socket, INVALID_SOCKET);
        EXPECT_TRUE(held);
        EXPECT_EQ(LogText(), c.logLine);
        if (c.opened) {
            EXPECT_EQ(slot.address.sin_family, AF_INET);
            EXPECT_EQ(ntohs(slot.address.sin_port), c.expectedPort);
            EXPECT_EQ(slot.address.sin_addr.s_addr, inet_addr(c.address));
            const char zeros[8] = {};
            EXPECT_EQ(std::memcmp(slot.address.sin_zero, zeros, 8), 0);
        }
        closesocket(slot.socket);
    }
}

// ---- sending ----

TEST_F(TransportTest, EveryPassSendsOneCopyOfTheRecordToEachEnabledDestinationInOrder) {
    struct Case {
        bool second, third, extended;
        std::vector<int> devices;
    } cases[] = {
        {false, false, false, {0}},
        {true, false, true, {0, 1}},
        {false, true, false, {0, 2}},
        {true, true, true, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices.size());
        TearDown();
        SetUp();
        PreferencesFile file;
        file.ips = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
        file.second = c.second;
        file.third = c.third;
        file.extended = c.extended;
        StartWith(file);
        ASSERT_TRUE(object->state.ready);
        CallUpdates();
        EXPECT_EQ(seen->sockets, static_cast<int>(c.devices.size()));
        size_t passes = 5;
        ASSERT_TRUE(WaitUntil([&] { return Sends() >= static_cast<int>(passes * c.devices.size()); }));
        object->Shutdown();

        std::vector<std::string> targets = SendTargets();
        ASSERT_EQ(targets.size() % c.devices.size(), 0u);
        for (size_t i = 0; i < targets.size(); i++)
            EXPECT_EQ(targets[i], Device(c.devices[i % c.devices.size()])) << "send " << i;
        // The sender's own copy, never the record itself; a long datagram ends in zeros.
        const std::string record(reinterpret_cast<const char*>(&object->state.record),
                                 sizeof object->state.record);
        std::lock_guard<std::mutex> hold(seen->mutex);
        for (const Send& send : seen->sends) {
            EXPECT_EQ(send.bytes, reinterpret_cast<const char*>(object->state.datagram));
            ASSERT_EQ(send.length, c.extended ? 1500 : 1172);
            if (send.data.compare(0, 4, record, 0, 4) != 0) continue;  // sent before the updates
            EXPECT_EQ(send.data.substr(0, record.size()), record);
            EXPECT_EQ(send.data.substr(record.size()), std::string(send.length - record.size(), 0));
        }
        EXPECT_EQ(seen->sends.back().data.substr(0, record.size()), record);
        EXPECT_EQ(LogText(), "");
    }
}

TEST_F(TransportTest, UpdatesCompleteWhileASendIsHeldInsideTheSocketCall) {
    seen->sendHeld = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    seen->updatesDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    StartWith({});
    ASSERT_EQ(WaitForSingleObject(seen->sendHeld, 5000), WAIT_OBJECT_0);
    CallUpdates();
    SetEvent(seen->updatesDone);
    ASSERT_TRUE(WaitUntil([this] { return Sends() >= 2; }));
    object->Shutdown();

    EXPECT_TRUE(seen->updatesDoneDuringSend);
    std::lock_guard<std::mutex> hold(seen->mutex);
    // The held datagram is the record from before the updates, although they wrote the record
    // while it was being sent; the next pass carries them.
    EXPECT_EQ(seen->sends[0].data, std::string(1172, 0));
    EXPECT_EQ(seen->sends[1].data.substr(0, 4), std::string("\x00\x00\x99\x43", 4));
}

TEST_F(TransportTest, TheFirstSendWaitsOutAPauseAndEveryPassIsPaced) {
    StartWith({});
    ASSERT_TRUE(WaitUntil([this] { return Sends() >= 5; }));
    object->Shutdown();
    std::lock_guard<std::mutex> hold(seen->mutex);
    std::string order = seen->order;
    ASSERT_GE(order.size(), 10u);
    EXPECT_EQ(order.find("SS"), std::string::npos) << order;
    EXPECT_EQ(order[0], 'P') << order;
}

TEST_F(TransportTest, SendFailuresLoseTheDatagramOnlyAndLogEveryCodeButWouldBlock) {
    struct Case {
        int code;
        const char* logLine;
    } cases[] = {{WSAEWOULDBLOCK, ""}, {WSAECONNRESET, "sendto, socket error = 10054\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TearDown();
        SetUp();
        seen->sendFailures = 6;  // three passes to two destinations
        seen->sendFailCode = c.code;
        PreferencesFile file;
        file.ips = {"127.0.0.1", "127.0.0.2"};
        file.second = true;
        StartWith(file);
        ASSERT_TRUE(WaitUntil([this] { return Sends() >= 10; }));
        object->Shutdown();
        std::string expected;
        for (int i = 0; i < 6; i++) expected += c.logLine;
        EXPECT_EQ(LogText(), expected);
        // Each failed pass still served the second destination, and later passes sent again.
        std::vector<std::string> targets = SendTargets();
        for (size_t i = 0; i < targets.size(); i++) EXPECT_EQ(targets[i], Device(i % 2));
        EXPECT_TRUE(object->state.ready);
    }
}

// ---- stopping ----

TEST_F(TransportTest, ShutDownStopsTheThreadThenClosesTheSocketsThenReleasesTheLibrary) {
    PreferencesFile file;
    file.ips = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    file.second = file.third = true;
    StartWith(file);
    ASSERT_TRUE(WaitUntil([this] { return Sends() >= 3; }));
    HANDLE thread = object->state.senderThread, stopEvent = object->state.stopEvent;
    ASSERT_NE(stopEvent, nullptr);
    object->Shutdown();

    EXPECT_EQ(seen->lastThreadWait, WAIT_OBJECT_0);
    EXPECT_TRUE(ThreadEnded());
    DWORD exitCode = 1;
    GetExitCodeThread(seen->thread, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    ASSERT_EQ(seen->closedHandles.size(), 2u);
    EXPECT_EQ(seen->closedHandles[0], thread);
    EXPECT_EQ(seen->closedHandles[1], stopEvent);
    EXPECT_EQ(seen->closedSockets, 3);
    EXPECT_EQ(seen->cleanups, 1);
    int sendsAtShutDown = Sends();
    Sleep(150);
    EXPECT_EQ(Sends(), sendsAtShutDown);

    // The lock lives on for updates that still come; destroy finds nothing left to do.
    CallUpdates();
    object->Destroy();
    EXPECT_EQ(seen->closedSockets, 3);
    EXPECT_EQ(seen->cleanups, 1);
    EXPECT_EQ(seen->threadWaits, 1);
    EXPECT_EQ(seen->locksDeleted, 0);
    object->DeletingDestructor(1);
    object = nullptr;
    EXPECT_EQ(seen->locksDeleted, 1);
    EXPECT_EQ(seen->cleanups, 1);
    EXPECT_EQ(LogText(), "");
}

TEST_F(TransportTest, WSACleanupFollowsEachSuccessfulWSAStartupExactlyOnceOnEveryPath) {
    struct Case {
        const char* steps;  // s shut-down, d destroy, x destructor
    } cases[] = {{"sdx"}, {"dx"}, {"x"}, {"ssdsx"}, {"dsx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        TearDown();
        SetUp();
        StartWith({});
        ASSERT_TRUE(WaitUntil([this] { return Sends() >= 2; }));
        EXPECT_EQ(seen->startups, 1);
        for (const char* step = c.steps; *step; step++) {
            if (*step == 's') object->Shutdown();
            if (*step == 'd') object->Destroy();
            if (*step == 'x') {
                object->DeletingDestructor(1);
                object = nullptr;
            }
            EXPECT_EQ(seen->cleanups, 1) << "after " << *step;
            EXPECT_TRUE(ThreadEnded());
            EXPECT_EQ(seen->closedSockets, 1);
        }
        EXPECT_EQ(seen->threadWaits, 1);
        EXPECT_EQ(seen->locksDeleted, 1);
    }
}

TEST_F(TransportTest, AStopAskedForBeforeTheThreadBeganStillStopsIt) {
    seen->startSuspended = true;
    StartWith({});
    ASSERT_NE(seen->suspendedThread, nullptr);
    object->Shutdown();  // the thread is resumed only by this wait for it
    EXPECT_EQ(seen->lastThreadWait, WAIT_OBJECT_0);
    EXPECT_TRUE(ThreadEnded());
    EXPECT_EQ(Sends(), 0);
    EXPECT_LE(seen->pauses.load(), 1);
}

TEST_F(TransportTest, WithoutAStopEventTheThreadStillPacesAndStops) {
    platform.createEventA = FailingEvent;
    StartWith({});
    ASSERT_TRUE(WaitUntil([this] { return Sends() >= 3; }));
    object->Shutdown();
    EXPECT_TRUE(ThreadEnded());
    int sendsAtShutDown = Sends();
    Sleep(100);
    EXPECT_EQ(Sends(), sendsAtShutDown);
    EXPECT_EQ(seen->cleanups, 1);
    EXPECT_EQ(LogText(), "");
}

}  // namespace
