#include "pass_anatomy.h"

#include "cycle_clock.h"
#include "host/example_plugin.h"
#include "transport/platform.h"

namespace {
struct Send {
    uint64_t start, end;
};
std::vector<Send> sends;
std::vector<uint64_t> pauseEnds;

// Only the sender thread calls these while the object runs (the host thread's wait for the
// thread at the end has no timeout, and is not recorded); the bench reads the vectors after
// the thread has ended.
int WSAAPI TimedSendTo(SOCKET s, const char* bytes, int length, int flags, const sockaddr* to,
                       int toLength) {
    const uint64_t start = ReadCycles();
    const int sent = realPlatform.sendto(s, bytes, length, flags, to, toLength);
    if (sends.size() < sends.capacity()) sends.push_back({start, ReadCycles()});
    return sent;
}

DWORD WINAPI TimedWait(HANDLE object, DWORD milliseconds) {
    const DWORD result = realPlatform.waitForSingleObject(object, milliseconds);
    if (milliseconds != INFINITE && pauseEnds.size() < pauseEnds.capacity())
        pauseEnds.push_back(ReadCycles());
    return result;
}
}  // namespace

PassTimes TimePasses(double seconds) {
    const size_t passes = static_cast<size_t>(seconds * 45) + 16;
    sends.clear();
    sends.reserve(3 * passes);
    pauseEnds.clear();
    pauseEnds.reserve(passes);
    platform.sendto = TimedSendTo;
    platform.waitForSingleObject = TimedWait;
    ExampleInternalsPlugin* object = CreatePluginObject();
    object->Startup();
    Sleep(static_cast<DWORD>(seconds * 1000));
    object->DeletingDestructor(1);  // stops the sender before the seam is restored
    platform = realPlatform;
    PassTimes times;
    for (const Send& s : sends) times.sendCycles.push_back(static_cast<uint32_t>(s.end - s.start));
    size_t pause = 0;
    for (size_t i = 0; i + 2 < sends.size(); i += 3) {
        times.sendsCycles.push_back(static_cast<uint32_t>(sends[i + 2].end - sends[i].start));
        // The last pause that ended before this pass's first send began.
        while (pause + 1 < pauseEnds.size() && pauseEnds[pause + 1] < sends[i].start) pause++;
        if (pause < pauseEnds.size() && pauseEnds[pause] < sends[i].start)
            times.lockedCycles.push_back(static_cast<uint32_t>(sends[i].start - pauseEnds[pause]));
    }
    return times;
}
