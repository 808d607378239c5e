// The link test's failure paths, forced through the platform seam. Sends are faked throughout
// (nothing leaves the process); the real tool on the real network is e2e/test_link_test.py.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "linktest/link_test.h"
#include "test_files.h"
#include "transport/platform.h"

namespace {
// The path is rooted but names no drive, so it lies on the current one. The fixture deletes this
// whole directory before and after each test.
const char* const logFile = "\\rurorododeru_log\\log_error.txt";

struct Send {
    SOCKET socket;
    std::string bytes;
    int flags;
    sockaddr_in to;
    int toLength;
};

// The fakes are plain functions called through the platform table and get no context of their own,
// so what they record and how they should fail is kept here. SetUp resets it for each test.
struct Fakes {
    std::vector<Send> sends;
    int sendCode;          // what every faked send fails with
    int socketCalls;
    int failingSocketCall; // 1-based; 0: none fails
    int cleanups;
    std::vector<SOCKET> closed;
} fakes;

// WSAStartup hands back its error as the return value, so the code is returned as well as set.
int WSAAPI FailingStartup(WORD, LPWSADATA) {
    WSASetLastError(WSAVERNOTSUPPORTED);
    return WSAVERNOTSUPPORTED;
}

int WSAAPI FailingSend(SOCKET s, const char* bytes, int length, int flags, const sockaddr* to,
                       int toLength) {
    Send send{s, std::string(bytes, length), flags, {}, toLength};
    std::memcpy(&send.to, to, sizeof send.to);
    // The bytes and the address were copied above, so the record stays valid after the caller
    // reuses its buffer.
    fakes.sends.push_back(send);
    // Set last, so that nothing done for the record, such as growing the vector, can change the
    // error the caller will read.
    WSASetLastError(fakes.sendCode);
    return SOCKET_ERROR;
}

SOCKET WSAAPI CountedSocket(int family, int type, int protocol) {
    // The count goes up before it is compared, so the first call is 1 and a failingSocketCall of 0
    // never matches.
    if (++fakes.socketCalls == fakes.failingSocketCall) {
        WSASetLastError(WSAEMFILE);
        return INVALID_SOCKET;
    }
    return realPlatform.socket(family, type, protocol);
}

int WSAAPI FailingIoctl(SOCKET, long, u_long*) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
}

// Counts and still releases the real library, to balance the real startup. RecordedCleanup below
// counts alone, for a test that never started the library.
int WSAAPI CountedCleanup() {
    fakes.cleanups++;
    return realPlatform.wsaCleanup();
}

int WSAAPI RecordedCleanup() { return ++fakes.cleanups, 0; }

int WSAAPI RecordedClose(SOCKET s) {
    fakes.closed.push_back(s);
    return 0;
}

class LinkTestRun : public ::testing::Test {
protected:
    // The platform table and linkTest are global, so they are set back here or one test's fakes
    // and sockets would leak into the next. Sends fail with WSAENETUNREACH, 10051, unless a test
    // changes the code.
    void SetUp() override {
        platform = realPlatform;
        platform.sendto = FailingSend;
        platform.socket = CountedSocket;
        platform.wsaCleanup = CountedCleanup;
        fakes = Fakes{};
        fakes.sendCode = WSAENETUNREACH;
        linkTest = LinkTestState{};
        RemoveTree("\\rurorododeru_log");
        RemoveTree("preferences.ini");
    }

    void TearDown() override {
        platform = realPlatform;
        // Slots can be left holding 0, never opened, or INVALID_SOCKET, a failed opening; neither
        // is a socket to close.
        for (const DestinationSlot& slot : linkTest.destinations)
            if (slot.socket != 0 && slot.socket != INVALID_SOCKET) closesocket(slot.socket);
        if (linkTest.socketLibraryHeld) WSACleanup();
        RemoveTree("\\rurorododeru_log");
        RemoveTree("preferences.ini");
    }

    // Both addresses are written in any case; the second is used only when the display is switched
    // on, which decides between one send and two.
    static void WritePreferences(bool second, bool extended = false) {
        std::string text = "Android_IP1=127.0.0.1;\nAndroid_IP2=127.0.0.2;\nAndroid_Port=880;\n";
        if (second) text += "Enable_second_display=true;\n";
        if (extended) text += "Extended_Buffer_Size=true;\n";
        WriteBytes("preferences.ini", text);
    }
};

// Without the library no socket is created, but both sends are still tried, so the log holds the
// startup error followed by two send errors, in that order.
TEST_F(LinkTestRun, SocketLibraryThatDoesNotStartOpensNothingAndBothSendsAreLogged) {
    WritePreferences(true);
    platform.wsaStartup = FailingStartup;
    RunLinkTest();
    EXPECT_EQ(fakes.socketCalls, 0);
    ASSERT_EQ(fakes.sends.size(), 2u);
    EXPECT_EQ(ReadBytes(logFile),
              "WSAStartup, socket error = 10092\r\n"
              "sendto, socket error = 10051\r\nsendto, socket error = 10051\r\n");
}

// Each row: the failure forced while opening, the log line it gives, the sockets created.
struct OpenFailure {
    const char* name;
    int failingSocketCall;
    bool ioctlFails;
    const char* line;
    int socketCalls;
    bool libraryReleased;
};

// GoogleTest finds this by its name and signature and prints the row's name in a failure instead
// of its raw bytes.
void PrintTo(const OpenFailure& row, std::ostream* out) { *out << row.name; }

class OpenFailures : public LinkTestRun, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailures, AreLoggedAndBothSendsAreStillMade) {
    const OpenFailure& row = GetParam();
    WritePreferences(true);
    fakes.failingSocketCall = row.failingSocketCall;
    if (row.ioctlFails) platform.ioctlsocket = FailingIoctl;
    RunLinkTest();
    EXPECT_EQ(fakes.socketCalls, row.socketCalls);
    // A failed socket call releases the library, while a failed ioctlsocket leaves it held.
    EXPECT_EQ(fakes.cleanups, row.libraryReleased ? 1 : 0);
    EXPECT_EQ(linkTest.socketLibraryHeld, !row.libraryReleased);
    ASSERT_EQ(fakes.sends.size(), 2u);
    // The sends go out with whatever the slots hold, even 0 or INVALID_SOCKET: a failed opening
    // does not hold them back.
    EXPECT_EQ(fakes.sends[0].socket, linkTest.destinations[0].socket);
    EXPECT_EQ(fakes.sends[1].socket, linkTest.destinations[1].socket);
    EXPECT_EQ(ReadBytes(logFile), std::string(row.line) +
                                      "sendto, socket error = 10051\r\n"
                                      "sendto, socket error = 10051\r\n");
}

// In the last row the first socket call succeeds and the second fails with 10024, hence two calls
// and one release. The names become part of the test names, so they must be made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    LinkTestRun, OpenFailures,
    ::testing::Values(
        // Destination 1 failing keeps destination 2 closed: its slot still holds socket 0.
        OpenFailure{"FirstSocket", 1, false, "socket, socket error = 10024\r\n", 1, true},
        OpenFailure{"FirstIoctl", 0, true, "ioctlsocket error = 10022\r\n", 1, false},
        // The library goes with destination 2's socket, although destination 1's is open.
        OpenFailure{"SecondSocket", 2, false, "socket, socket error = 10024\r\n", 2, true}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return info.param.name; });

TEST_F(LinkTestRun, SendThatWouldBlockIsNotLogged) {
    WritePreferences(true);
    fakes.sendCode = WSAEWOULDBLOCK;
    RunLinkTest();
    EXPECT_EQ(fakes.sends.size(), 2u);
    // The log file is removed in SetUp, so its absence shows that nothing at all was logged,
    // neither by the opening nor by the sends.
    EXPECT_FALSE(Exists(logFile));
}

TEST_F(LinkTestRun, ExtendedDatagramIsTheTestBufferAndZeros) {
    WritePreferences(false, true);
    RunLinkTest();
    ASSERT_EQ(fakes.sends.size(), 1u);
    const Send& send = fakes.sends[0];
    std::string expected(1500, '\0');
    // The length is given because the first of these bytes is zero and would otherwise end the
    // literal at once.
    expected.replace(0, 4, "\x00\x3C\x1C\x46", 4);
    EXPECT_EQ(send.bytes, expected);
    EXPECT_EQ(send.flags, 0);
    EXPECT_EQ(send.toLength, 16);
    EXPECT_EQ(send.to.sin_family, AF_INET);
    EXPECT_EQ(send.to.sin_port, htons(880));
    EXPECT_EQ(send.to.sin_addr.s_addr, inet_addr("127.0.0.1"));
}

// The socket numbers are made up, so closing and cleanup are replaced by fakes that only record.
// The first four events must leave everything open.
TEST_F(LinkTestRun, ClosingTheConsoleClosesDestination1AndReleasesTheLibrary) {
    platform.closesocket = RecordedClose;
    platform.wsaCleanup = RecordedCleanup;
    linkTest.destinations[0].socket = 1234;
    linkTest.destinations[1].socket = 5678;
    for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT})
        EXPECT_FALSE(OnConsoleControl(event)) << event;
    EXPECT_TRUE(fakes.closed.empty());
    EXPECT_EQ(fakes.cleanups, 0);

    // FALSE lets Windows go on to the next handler, so the console still closes. Just destination
    // 1's socket, 1234, is closed; 5678 is left as it is.
    EXPECT_FALSE(OnConsoleControl(CTRL_CLOSE_EVENT));
    EXPECT_EQ(fakes.closed, std::vector<SOCKET>{1234});
    EXPECT_EQ(fakes.cleanups, 1);
    // Cleared so that TearDown, which calls the real closesocket, does not pass it the made-up
    // numbers.
    linkTest.destinations[0].socket = 0;
    linkTest.destinations[1].socket = 0;
}
}  // namespace
