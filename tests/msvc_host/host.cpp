// A stand-in for the simulator: a 32-bit program (x86_64 in the 64-bit test lane) compiled in
// MSVC mode (clang-cl, no C runtime) that loads CorvantisPlugin.dll and drives it exactly as an
// MSVC-built host does, through GetProcAddress and through its own declarations of the
// interface classes (virtual destructor first). It deliberately shares no header with the plug-in: a mistake on either
// side of the binary interface shows up here.
//
// It reads one command per line on standard input and answers on standard output, so a test
// script can drive any sequence of calls and check every answer:
//
//   load PATH                     LoadLibraryA                        -> ok | error CODE
//   exports                       the four exports                    -> name/version/count
//   info INDEX                    GetPluginObjectInfo(INDEX)          -> info HEX (0 is null)
//                                 (every address as hex digits of this process's pointer size)
//   infoslots                     slots 1 to 6 of the last info       -> one line each
//   create                        create slot of the last info        -> object ID HEX | object null
//   zero ID N                     N bytes after the dispatch pointer  -> zero 1 | zero 0
//   peek ID OFFSET LENGTH         object bytes, as hex                -> bytes HEX
//   call ID SLOT [ARGS]           one slot, arguments as it takes     -> result VALUE | done
//   telemetry ID FILE             slot 24 with the file's bytes
//   scoring ID FILE               slot 26: the file's first 512 bytes are the scoring record,
//                                 the rest its vehicle entries (their address, one pointer,
//                                 goes to byte 488)
//   hammer ID MS CARS THREADS     THREADS pairs of threads calling slots 24 and 26 with every
//                                 field of call k set to the byte k for MS milliseconds
//                                 -> hammered TELEMETRY_CALLS SCORING_CALLS
//   time ID KIND N FILE [GAP]     N calls of slot 24 (KIND telemetry) or 26 (scoring), GAP
//                                 milliseconds apart (0 unless given); each call's time in
//                                 ticks, the gaps not counted -> times FREQ T1 T2 ...
//   x87 ID WORD FILL KIND FILE    slot 24 (KIND telemetry) or 26 (scoring) with the file's bytes,
//                                 called with the x87 control word WORD (hex) and, when FILL is
//                                 1, all eight x87 registers in use (as MMX code without EMMS
//                                 leaves them); the word, the exception flags, the tag word and
//                                 whether the eight values came back, read right after the call
//                                 -> x87 CONTROL FLAGS TAGS kept|changed|empty (hex words; the
//                                 thread's own word is restored afterwards)
//   delete ID                     delete through slot 0 (flags 1)
//   cd PATH                       SetCurrentDirectoryA                -> ok | error CODE
//   handles | threads             this process's handle or thread count -> handles N | threads N
//                                 (where GetProcessHandleCount answers 0, as under Wine, the
//                                 handles are counted by asking after each handle value)
//   hold PATH                     CreateFileA with share mode 0, read and write, opening or
//                                 creating the file: no other open succeeds -> held | error CODE
//   release                       closes what hold opened              -> done
//   sleep MS | free | exit
// Every answer ends with the line "end"; an unknown command answers "error unknown".

typedef unsigned int u32;
typedef int i32;
typedef unsigned char u8;
typedef unsigned long long u64;
typedef long long i64;
// Sizes and addresses: 32 bits in the simulator's process, 64 in the 64-bit test lane's.
typedef decltype(sizeof 0) usize;

extern "C" {
int _fltused = 0;

__declspec(dllimport) void* __stdcall GetStdHandle(u32);
__declspec(dllimport) int __stdcall ReadFile(void*, void*, u32, u32*, void*);
__declspec(dllimport) int __stdcall WriteFile(void*, const void*, u32, u32*, void*);
__declspec(dllimport) void __stdcall ExitProcess(u32);
__declspec(dllimport) void* __stdcall LoadLibraryA(const char*);
__declspec(dllimport) void* __stdcall GetProcAddress(void*, const char*);
__declspec(dllimport) int __stdcall FreeLibrary(void*);
__declspec(dllimport) u32 __stdcall GetLastError();
__declspec(dllimport) void __stdcall Sleep(u32);
__declspec(dllimport) void* __stdcall CreateThread(void*, usize, u32(__stdcall*)(void*), void*, u32,
                                                   u32*);
__declspec(dllimport) u32 __stdcall WaitForSingleObject(void*, u32);
__declspec(dllimport) int __stdcall CloseHandle(void*);
__declspec(dllimport) u32 __stdcall GetTickCount();
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(void*, u32, usize);
__declspec(dllimport) int __stdcall HeapFree(void*, u32, void*);
__declspec(dllimport) void* __stdcall CreateFileA(const char*, u32, u32, void*, u32, u32, void*);
__declspec(dllimport) u32 __stdcall GetFileSize(void*, u32*);
__declspec(dllimport) int __stdcall SetCurrentDirectoryA(const char*);
__declspec(dllimport) void* __stdcall GetCurrentProcess();
__declspec(dllimport) u32 __stdcall GetCurrentProcessId();
__declspec(dllimport) int __stdcall GetProcessHandleCount(void*, u32*);
__declspec(dllimport) int __stdcall GetHandleInformation(void*, u32*);
__declspec(dllimport) void* __stdcall CreateToolhelp32Snapshot(u32, u32);
__declspec(dllimport) int __stdcall Thread32First(void*, void*);
__declspec(dllimport) int __stdcall Thread32Next(void*, void*);
__declspec(dllimport) int __stdcall QueryPerformanceCounter(i64*);
__declspec(dllimport) int __stdcall QueryPerformanceFrequency(i64*);

int _purecall() {
    ExitProcess(3);
    return 0;
}

// The compiler may call these for plain loops and copies; written so that it can't turn them
// back into calls to themselves.
void* memset(void* to, int value, usize n) {
    volatile u8* p = (volatile u8*)to;
    while (n--) *p++ = (u8)value;
    return to;
}
void* memcpy(void* to, const void* from, usize n) {
    volatile u8* p = (volatile u8*)to;
    const u8* q = (const u8*)from;
    while (n--) *p++ = *q++;
    return to;
}
}

static void* Allocate(usize size) { return HeapAlloc(GetProcessHeap(), 8 /* zeroed */, size); }
static void Release(void* p) { HeapFree(GetProcessHeap(), 0, p); }
void* operator new(usize size) { return Allocate(size); }
void operator delete(void* p) { Release(p); }
void operator delete(void* p, usize) { Release(p); }

// ---- the host's view of the interface, declared as the simulator declares it ----

class PluginObjectInfo {
public:
    virtual ~PluginObjectInfo() {}
    virtual const char* GetName() const = 0;
    virtual const char* GetFullName() const = 0;
    virtual const char* GetDescription() const = 0;
    virtual u32 GetType() const = 0;
    virtual const char* GetSubType() const = 0;
    virtual u32 GetVersion() const = 0;
    virtual void* Create() const = 0;
};

class PluginObject {
public:
    virtual ~PluginObject() {}
    virtual void Destroy() = 0;
    virtual PluginObjectInfo* GetInfo() = 0;
    virtual u32 Slot03() = 0;
    virtual void* Slot04(u32) = 0;
    virtual void* Slot05(u32) = 0;
};

class InternalsPlugin : public PluginObject {
public:
    virtual void Startup() = 0;
    virtual void Shutdown() = 0;
    virtual void Slot08() = 0;
    virtual void Slot09() = 0;
    virtual bool Slot10() = 0;
    virtual void Slot11(u32) = 0;
    virtual bool Slot12() = 0;
    virtual void Slot13(u32) = 0;
    virtual bool Slot14() = 0;
    virtual void Slot15(float) = 0;
    virtual void Slot16() = 0;
    virtual void Slot17() = 0;
    virtual bool Slot18(u32, u32) = 0;
    virtual bool Slot19(u32) = 0;
    virtual bool Slot20() = 0;
    virtual void Slot21(u32) = 0;
    virtual void Slot22() = 0;
    virtual void Slot23() = 0;
    virtual void UpdateTelemetry(const void*) = 0;
};

class InternalsPluginV2 : public InternalsPlugin {
public:
    virtual void Slot25(u32) = 0;
    virtual void UpdateScoring(const void*) = 0;
};

class InternalsPluginV3 : public InternalsPluginV2 {
public:
    virtual bool Slot27(u32) = 0;
};

typedef const char*(__cdecl* TextExport)();
typedef u32(__cdecl* NumberExport)();
typedef PluginObjectInfo*(__cdecl* InfoExport)(u32);

// ---- output ----

static void* out;

static void Write(const char* text) {
    u32 n = 0, written;
    while (text[n]) n++;
    WriteFile(out, text, n, &written, 0);
}

static void WriteUnsigned(u32 v) {
    char digits[12];
    int i = 11;
    digits[i] = 0;
    do {
        digits[--i] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    Write(digits + i);
}

static void WriteHex(u32 v) {
    char digits[9];
    for (int i = 7; i >= 0; i--) {
        digits[i] = "0123456789abcdef"[v & 15];
        v >>= 4;
    }
    digits[8] = 0;
    Write(digits);
}

static void WriteAddress(const void* p) {
    char digits[2 * sizeof p + 1];
    usize v = (usize)p;
    for (int i = 2 * sizeof p - 1; i >= 0; i--) {
        digits[i] = "0123456789abcdef"[v & 15];
        v >>= 4;
    }
    digits[2 * sizeof p] = 0;
    Write(digits);
}

static void WriteBytes(const u8* p, u32 n) {
    static char line[2 * 65536 + 1];
    if (n > 65536) n = 65536;
    for (u32 i = 0; i < n; i++) {
        line[2 * i] = "0123456789abcdef"[p[i] >> 4];
        line[2 * i + 1] = "0123456789abcdef"[p[i] & 15];
    }
    line[2 * n] = 0;
    Write(line);
}

// ---- input ----

static void* in;
static char inBuffer[4096];
static u32 inLength, inPosition;

static bool ReadLine(char* line, u32 capacity) {
    u32 n = 0;
    for (;;) {
        if (inPosition == inLength) {
            inPosition = 0;
            if (!ReadFile(in, inBuffer, sizeof inBuffer, &inLength, 0) || inLength == 0) {
                line[n] = 0;
                return n > 0;
            }
        }
        char c = inBuffer[inPosition++];
        if (c == '\n') break;
        if (c != '\r' && n + 1 < capacity) line[n++] = c;
    }
    line[n] = 0;
    return true;
}

static char* NextWord(char** cursor) {
    char* p = *cursor;
    while (*p == ' ') p++;
    char* word = p;
    while (*p && *p != ' ') p++;
    if (*p) *p++ = 0;
    *cursor = p;
    return word;
}

static bool Same(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

// Decimal, or hexadecimal after 0x; a leading '-' negates.
static u32 ParseNumber(const char* p) {
    bool negative = *p == '-';
    if (negative) p++;
    u32 v = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        for (p += 2; *p; p++) {
            u32 d = *p <= '9' ? *p - '0' : (*p | 32) - 'a' + 10;
            v = v * 16 + d;
        }
    } else {
        for (; *p >= '0' && *p <= '9'; p++) v = v * 10 + (*p - '0');
    }
    return negative ? 0u - v : v;
}

static float ParseFloat(const char* p) {
    bool negative = *p == '-';
    if (negative) p++;
    float v = 0, scale = 1;
    for (; *p >= '0' && *p <= '9'; p++) v = v * 10 + (float)(*p - '0');
    if (*p == '.')
        for (p++; *p >= '0' && *p <= '9'; p++) v += (float)(*p - '0') * (scale /= 10);
    return negative ? -v : v;
}

// The whole file in one zeroed allocation, with `extra` spare bytes after it.
static u8* ReadWholeFile(const char* path, u32* size) {
    void* file = CreateFileA(path, 0x80000000 /* GENERIC_READ */, 1, 0, 3 /* OPEN_EXISTING */, 0, 0);
    if (file == (void*)-1) return 0;
    u32 n = GetFileSize(file, 0);
    u8* bytes = (u8*)Allocate(n + 16);
    u32 got = 0;
    ReadFile(file, bytes, n, &got, 0);
    CloseHandle(file);
    *size = got;
    return bytes;
}

// ---- state ----

static void* library;
static PluginObjectInfo* lastInfo;
static InternalsPluginV3* objects[1024];
static u32 objectCount;

static InternalsPluginV3* Object(const char* id) {
    u32 i = ParseNumber(id);
    return i < objectCount ? objects[i] : 0;
}

static void CallSlot(InternalsPluginV3* o, u32 slot, char** cursor) {
    const char* a = NextWord(cursor);
    const char* b = NextWord(cursor);
    u32 x = ParseNumber(a), y = ParseNumber(b);
    bool answer;
    switch (slot) {
        case 1: o->Destroy(); Write("done\n"); return;
        case 2: Write("result "); WriteAddress(o->GetInfo()); Write("\n"); return;
        case 3: Write("result "); WriteUnsigned(o->Slot03()); Write("\n"); return;
        case 4: Write("result "); WriteAddress(o->Slot04(x)); Write("\n"); return;
        case 5: Write("result "); WriteAddress(o->Slot05(x)); Write("\n"); return;
        case 6: o->Startup(); Write("done\n"); return;
        case 7: o->Shutdown(); Write("done\n"); return;
        case 8: o->Slot08(); Write("done\n"); return;
        case 9: o->Slot09(); Write("done\n"); return;
        case 10: answer = o->Slot10(); break;
        case 11: o->Slot11(x); Write("done\n"); return;
        case 12: answer = o->Slot12(); break;
        case 13: o->Slot13(x); Write("done\n"); return;
        case 14: answer = o->Slot14(); break;
        case 15: o->Slot15(ParseFloat(a)); Write("done\n"); return;
        case 16: o->Slot16(); Write("done\n"); return;
        case 17: o->Slot17(); Write("done\n"); return;
        case 18: answer = o->Slot18(x, y); break;
        case 19: answer = o->Slot19(x); break;
        case 20: answer = o->Slot20(); break;
        case 21: o->Slot21(x); Write("done\n"); return;
        case 22: o->Slot22(); Write("done\n"); return;
        case 23: o->Slot23(); Write("done\n"); return;
        case 25: o->Slot25(x); Write("done\n"); return;
        case 27: answer = o->Slot27(x); break;
        default: Write("error slot\n"); return;
    }
    // A bool comes back in AL; the rest of EAX is not part of the answer.
    Write("result ");
    WriteUnsigned((u8)answer);
    Write("\n");
}

// ---- concurrent updates for tear checks: call k writes the byte k into every host field ----

static const u32 telemetrySize = 800;
static const u32 scoringSize = 512;
static const u32 entrySize = 428;

struct Hammer {
    InternalsPluginV3* object;
    u32 deadline;
    u32 cars;
    u32 calls;
};

static u32 __stdcall HammerTelemetry(void* p) {
    Hammer* h = (Hammer*)p;
    u8* record = (u8*)Allocate(telemetrySize);
    for (u32 k = 1; GetTickCount() < h->deadline; k++) {
        memset(record, (int)(k & 0xff), telemetrySize);
        h->object->UpdateTelemetry(record);
        h->calls++;
    }
    Release(record);
    return 0;
}

static u32 __stdcall HammerScoring(void* p) {
    Hammer* h = (Hammer*)p;
    u32 size = scoringSize + entrySize * h->cars;
    u8* record = (u8*)Allocate(size);
    for (u32 k = 1; GetTickCount() < h->deadline; k++) {
        memset(record, (int)(k & 0xff), size);
        i32 cars = (i32)h->cars;
        memcpy(record + 88, &cars, 4);
        u8* entries = record + scoringSize;
        memcpy(record + 488, &entries, sizeof entries);
        h->object->UpdateScoring(record);
        h->calls++;
    }
    Release(record);
    return 0;
}

static void RunHammer(InternalsPluginV3* o, u32 ms, u32 cars, u32 pairs) {
    static Hammer work[32];
    static void* threads[32];
    if (pairs > 16) pairs = 16;
    u32 deadline = GetTickCount() + ms;
    for (u32 i = 0; i < 2 * pairs; i++) {
        work[i].object = o;
        work[i].deadline = deadline;
        work[i].cars = cars;
        work[i].calls = 0;
        threads[i] = CreateThread(0, 0, i % 2 ? HammerScoring : HammerTelemetry, &work[i], 0, 0);
    }
    u32 telemetryCalls = 0, scoringCalls = 0;
    for (u32 i = 0; i < 2 * pairs; i++) {
        WaitForSingleObject(threads[i], 0xffffffff);
        CloseHandle(threads[i]);
        (i % 2 ? scoringCalls : telemetryCalls) += work[i].calls;
    }
    Write("hammered ");
    WriteUnsigned(telemetryCalls);
    Write(" ");
    WriteUnsigned(scoringCalls);
    Write("\n");
}

// A host record from a file for slot 24 or, when `scoring`, for slot 26: then the file's first
// 512 bytes are the scoring record and the rest its vehicle entries, whose address (one pointer)
// goes to byte 488. Null (after answering "error file") when the file can't be read.
static u8* HostRecordFile(const char* path, bool scoring) {
    u32 size;
    u8* bytes = ReadWholeFile(path, &size);
    if (!bytes) {
        Write("error file\n");
        return 0;
    }
    if (scoring) {
        u8* entries = bytes + scoringSize;
        memcpy(bytes + 488, &entries, sizeof entries);
    }
    return bytes;
}

static void TimeCalls(InternalsPluginV3* o, const char* kind, u32 n, const char* path, u32 gap) {
    bool scoring = Same(kind, "scoring");
    u8* bytes = HostRecordFile(path, scoring);
    if (!bytes) return;
    i64 frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    Write("times ");
    WriteUnsigned((u32)frequency);
    for (u32 i = 0; i < n; i++) {
        if (gap) Sleep(gap);
        QueryPerformanceCounter(&before);
        if (scoring)
            o->UpdateScoring(bytes);
        else
            o->UpdateTelemetry(bytes);
        QueryPerformanceCounter(&after);
        Write(" ");
        WriteUnsigned((u32)(after - before));
    }
    Write("\n");
    Release(bytes);
}

// The simulator's thread as Direct3D and other code in its process may leave it: any control
// word, and possibly every x87 register in use. A plug-in that executes an x87 instruction under
// an unmasked exception ends this process, as it would end the simulator.
static void CallUnderX87(InternalsPluginV3* o, u32 word, bool fill, const char* kind,
                         const char* path) {
    bool scoring = Same(kind, "scoring");
    u8* bytes = HostRecordFile(path, scoring);
    if (!bytes) return;
    static const double values[8] = {1.5, -2.25, 1e300, -7.0, 0.125, 3.0, -1e-300, 42.0};
    double back[8];
    unsigned short own, control = (unsigned short)word, after, status;
    struct {
        unsigned short control, unused1, status, unused2, tags, unused3;
        u32 rest[4];
    } environment;
    __asm__ volatile("fnstcw %0" : "=m"(own));
    __asm__ volatile("fninit\n\tfldcw %0" : : "m"(control) : "memory");
    if (fill)
        for (int i = 0; i < 8; i++) __asm__ volatile("fldl %0" : : "m"(values[i]) : "memory");
    if (scoring)
        o->UpdateScoring(bytes);
    else
        o->UpdateTelemetry(bytes);
    __asm__ volatile("fnstcw %0" : "=m"(after));
    __asm__ volatile("fnstsw %0" : "=m"(status));
    // Cleared before anything else: the next waiting instruction would raise a pending one.
    __asm__ volatile("fnclex" : : : "memory");
    __asm__ volatile("fnstenv %0" : "=m"(environment));
    bool kept = true;
    if (fill) {
        for (int i = 7; i >= 0; i--) {
            __asm__ volatile("fstpl %0" : "=m"(back[i]));
            u64 got, loaded;
            memcpy(&got, &back[i], 8);
            memcpy(&loaded, &values[i], 8);
            kept = kept && got == loaded;
        }
    }
    __asm__ volatile("fninit\n\tfldcw %0" : : "m"(own) : "memory");
    Release(bytes);
    Write("x87 ");
    WriteHex(after);
    Write(" ");
    WriteHex(status & 0x7f);  // the six exception flags and stack fault
    Write(" ");
    WriteHex(environment.tags);
    Write(fill ? (kept ? " kept\n" : " changed\n") : " empty\n");
}

// Handle values are multiples of 4 and handed out lowest first, so the open ones lie close
// together: the count ends after 4096 values in a row that are no handle.
static u32 HandleCount() {
    u32 n = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &n) && n > 0) return n;
    u32 flags, misses = 0;
    for (u32 value = 4; misses < 4096; value += 4) {
        if (GetHandleInformation((void*)(usize)value, &flags)) {
            n++;
            misses = 0;
        } else {
            misses++;
        }
    }
    return n;
}

static void* heldFile = (void*)-1;

static u32 ThreadCount() {
    struct ThreadEntry {
        u32 size, usage, threadId, ownerProcessId;
        i32 basePriority, deltaPriority;
        u32 flags;
    } entry;
    void* snapshot = CreateToolhelp32Snapshot(4 /* TH32CS_SNAPTHREAD */, 0);
    if (snapshot == (void*)-1) return 0;
    u32 count = 0, self = GetCurrentProcessId();
    entry.size = sizeof entry;
    for (int more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.ownerProcessId == self) count++;
    CloseHandle(snapshot);
    return count;
}

static void Run(char* line) {
    char* cursor = line;
    const char* command = NextWord(&cursor);
    if (Same(command, "")) {
        return;
    } else if (Same(command, "load")) {
        library = LoadLibraryA(NextWord(&cursor));
        if (library) {
            Write("ok\n");
        } else {
            Write("error ");
            WriteUnsigned(GetLastError());
            Write("\n");
        }
    } else if (Same(command, "exports")) {
        TextExport name = (TextExport)GetProcAddress(library, "GetPluginName");
        NumberExport version = (NumberExport)GetProcAddress(library, "GetPluginVersion");
        NumberExport count = (NumberExport)GetProcAddress(library, "GetPluginObjectCount");
        if (!name || !version || !count || !GetProcAddress(library, "GetPluginObjectInfo")) {
            Write("error missing export\n");
            return;
        }
        Write("name ");
        Write(name());
        Write("\nversion ");
        WriteUnsigned(version());
        Write("\ncount ");
        WriteUnsigned(count());
        Write("\n");
    } else if (Same(command, "info")) {
        InfoExport info = (InfoExport)GetProcAddress(library, "GetPluginObjectInfo");
        lastInfo = info(ParseNumber(NextWord(&cursor)));
        Write("info ");
        WriteAddress(lastInfo);
        Write("\n");
    } else if (Same(command, "infoslots")) {
        Write("name ");
        Write(lastInfo->GetName());
        Write("\nfullname ");
        Write(lastInfo->GetFullName());
        Write("\ndescription ");
        Write(lastInfo->GetDescription());
        Write("\ntype ");
        WriteUnsigned(lastInfo->GetType());
        Write("\nsubtype ");
        Write(lastInfo->GetSubType());
        Write("\nversion ");
        WriteUnsigned(lastInfo->GetVersion());
        Write("\n");
    } else if (Same(command, "create")) {
        InternalsPluginV3* o = (InternalsPluginV3*)(PluginObject*)lastInfo->Create();
        if (!o || objectCount == sizeof objects / sizeof objects[0]) {
            Write("object null\n");
            return;
        }
        objects[objectCount] = o;
        Write("object ");
        WriteUnsigned(objectCount++);
        Write(" ");
        WriteAddress(o);
        Write("\n");
    } else if (Same(command, "zero")) {
        InternalsPluginV3* o = Object(NextWord(&cursor));
        u32 n = ParseNumber(NextWord(&cursor));
        const u8* p = (const u8*)o + sizeof(void*);  // the fields after the dispatch pointer
        u32 nonzero = 0;
        for (u32 i = 0; i < n; i++) nonzero |= p[i];
        Write(nonzero ? "zero 0\n" : "zero 1\n");
    } else if (Same(command, "peek")) {
        InternalsPluginV3* o = Object(NextWord(&cursor));
        u32 offset = ParseNumber(NextWord(&cursor));
        u32 length = ParseNumber(NextWord(&cursor));
        Write("bytes ");
        WriteBytes((const u8*)o + offset, length);
        Write("\n");
    } else if (Same(command, "call")) {
        InternalsPluginV3* o = Object(NextWord(&cursor));
        CallSlot(o, ParseNumber(NextWord(&cursor)), &cursor);
    } else if (Same(command, "telemetry") || Same(command, "scoring")) {
        InternalsPluginV3* o = Object(NextWord(&cursor));
        bool scoring = Same(command, "scoring");
        u8* bytes = HostRecordFile(NextWord(&cursor), scoring);
        if (!bytes) return;
        if (scoring)
            o->UpdateScoring(bytes);
        else
            o->UpdateTelemetry(bytes);
        Release(bytes);
        Write("done\n");
    } else if (Same(command, "hammer")) {
        InternalsPluginV3* o = Object(NextWord(&cursor));
        u32 ms = ParseNumber(NextWord(&cursor));
        u32 cars = ParseNumber(NextWord(&cursor));
        u32 pairs = ParseNumber(NextWord(&cursor));
        RunHammer(o, ms, cars, pairs ? pairs : 1);
    } else if (Same(command, "time")) {
        InternalsPluginV3* o = Object(NextWord(&cursor));
        const char* kind = NextWord(&cursor);
        u32 n = ParseNumber(NextWord(&cursor));
        const char* path = NextWord(&cursor);
        TimeCalls(o, kind, n, path, ParseNumber(NextWord(&cursor)));
    } else if (Same(command, "x87")) {
        InternalsPluginV3* o = Object(NextWord(&cursor));
        u32 word = ParseNumber(NextWord(&cursor));
        bool fill = ParseNumber(NextWord(&cursor)) != 0;
        const char* kind = NextWord(&cursor);
        CallUnderX87(o, word, fill, kind, NextWord(&cursor));
    } else if (Same(command, "delete")) {
        u32 i = ParseNumber(NextWord(&cursor));
        if (i < objectCount && objects[i]) {
            delete objects[i];  // slot 0 with flags 1, as the simulator frees an object
            objects[i] = 0;
        }
        Write("done\n");
    } else if (Same(command, "cd")) {
        if (SetCurrentDirectoryA(NextWord(&cursor))) {
            Write("ok\n");
        } else {
            Write("error ");
            WriteUnsigned(GetLastError());
            Write("\n");
        }
    } else if (Same(command, "handles")) {
        Write("handles ");
        WriteUnsigned(HandleCount());
        Write("\n");
    } else if (Same(command, "hold")) {
        void* file = CreateFileA(NextWord(&cursor), 0xC0000000 /* GENERIC_READ | GENERIC_WRITE */,
                                 0 /* no sharing */, 0, 4 /* OPEN_ALWAYS */, 0, 0);
        if (file != (void*)-1) {
            if (heldFile != (void*)-1) CloseHandle(heldFile);
            heldFile = file;
            Write("held\n");
        } else {
            Write("error ");
            WriteUnsigned(GetLastError());
            Write("\n");
        }
    } else if (Same(command, "release")) {
        if (heldFile != (void*)-1) CloseHandle(heldFile);
        heldFile = (void*)-1;
        Write("done\n");
    } else if (Same(command, "threads")) {
        Write("threads ");
        WriteUnsigned(ThreadCount());
        Write("\n");
    } else if (Same(command, "sleep")) {
        Sleep(ParseNumber(NextWord(&cursor)));
        Write("done\n");
    } else if (Same(command, "free")) {
        Write(FreeLibrary(library) ? "ok\n" : "error free\n");
        library = 0;
    } else if (Same(command, "exit")) {
        Write("bye\n");
        ExitProcess(0);
    } else {
        Write("error unknown\n");
    }
}

extern "C" void start() {
    out = GetStdHandle((u32)-11);
    in = GetStdHandle((u32)-10);
    static char line[8192];
    // "end" closes every answer, so a script knows when the command is complete.
    while (ReadLine(line, sizeof line)) {
        Run(line);
        Write("end\n");
    }
    ExitProcess(0);
}
