#include "pass_anatomy.h"

#include "cycle_clock.h"
#include "host/example_plugin.h"
#include "transport/platform.h"

namespace {
struct Send {
    uint64_t start, end;
};
std::vector<Send> sends;

// Only the sender thread calls it; the bench reads `sends` after the thread has ended.
int WSAAPI TimedSendTo(SOCKET s, const char* bytes, int length, int flags, const sockaddr* to,
                       int toLength) {
    const uint64_t start = ReadCycles();
    const int sent = realPlatform.sendto(s, bytes, length, flags, to, toLength);
    if (sends.size() < sends.capacity()) sends.push_back({start, ReadCycles()});
    return sent;
}
}  // namespace

PassTimes TimePasses(double seconds) {
    sends.clear();
    sends.reserve(static_cast<size_t>(seconds * 3 * 45) + 16);
    platform.sendto = TimedSendTo;
    ExampleInternalsPlugin* object = CreatePluginObject();
    object->Startup();
    Sleep(static_cast<DWORD>(seconds * 1000));
    object->DeletingDestructor(1);  // stops the sender before the seam is restored
    platform = realPlatform;
    PassTimes times;
    for (const Send& s : sends) times.sendCycles.push_back(static_cast<uint32_t>(s.end - s.start));
    for (size_t i = 0; i + 2 < sends.size(); i += 3)
        times.passCycles.push_back(static_cast<uint32_t>(sends[i + 2].end - sends[i].start));
    return times;
}
