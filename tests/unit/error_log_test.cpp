// The error log on this test's scratch drive (the working directory is the drive's root), and
// start-up's log line when there is no preferences file. Directory creation is counted, or
// refused, through the platform seam.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>

#include <string>

#include "host/example_plugin.h"
#include "test_files.h"
#include "transport/error_log.h"
#include "transport/platform.h"

namespace {
const char* const pluginFile = "\\ri1_plugins_out\\log_error.txt";
const char* const toolFile = "\\rurorododeru_log\\log_error.txt";

int directoryCalls;
std::string lastDirectory;

BOOL WINAPI CountingCreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES attributes) {
    directoryCalls++;
    lastDirectory = path;
    return realPlatform.createDirectoryA(path, attributes);
}

BOOL WINAPI RefusingCreateDirectory(LPCSTR, LPSECURITY_ATTRIBUTES) {
    directoryCalls++;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

void RemoveLogsAndPreferences() {
    for (const char* entry : {"\\ri1_plugins_out", "\\rurorododeru_log", "Plugins",
                              "preferences.ini", "\\Program Files (x86)", "\\Program Files"})
        RemoveTree(entry);
}

class ErrorLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        RemoveLogsAndPreferences();
        directoryCalls = 0;
        lastDirectory.clear();
        platform.createDirectoryA = CountingCreateDirectory;
    }
    void TearDown() override {
        platform = realPlatform;
        RemoveLogsAndPreferences();
    }
};
}  // namespace

TEST_F(ErrorLogFile, FirstMessageMakesTheDirectoryAndIsTheFirstLine) {
    bool logDirMade = false;
    LogError(pluginLog, logDirMade, "preferences.ini not found\n");
    EXPECT_TRUE(logDirMade);
    EXPECT_EQ(directoryCalls, 1);
    EXPECT_EQ(lastDirectory, "\\ri1_plugins_out");
    EXPECT_EQ(ReadBytes(pluginFile), "preferences.ini not found\r\n");

    LogError(pluginLog, logDirMade, "sendto, socket error = 10022\n");
    EXPECT_EQ(directoryCalls, 1);
    EXPECT_EQ(ReadBytes(pluginFile),
              "preferences.ini not found\r\nsendto, socket error = 10022\r\n");
}

// The caller has formatted the message completely: nothing in it is a pattern any more.
TEST_F(ErrorLogFile, MessageIsStoredUnchangedWithEachLineFeedAsCrLf) {
    bool logDirMade = false;
    LogError(pluginLog, logDirMade, "one\ntwo 100% %d %s\n");
    EXPECT_EQ(ReadBytes(pluginFile), "one\r\ntwo 100% %d %s\r\n");
}

// Another user of msvcrt.dll in the simulator's process may switch the process-wide default
// file mode to binary; the log asks for text mode itself.
TEST_F(ErrorLogFile, LineFeedsAreStoredAsCrLfAlsoWhenTheProcessDefaultModeIsBinary) {
    const int defaultMode = *__p__fmode();
    *__p__fmode() = _O_BINARY;
    bool logDirMade = false;
    LogError(pluginLog, logDirMade, "one\ntwo\n");
    *__p__fmode() = defaultMode;
    EXPECT_EQ(ReadBytes(pluginFile), "one\r\ntwo\r\n");
}

TEST_F(ErrorLogFile, EachStartUpMakesTheDirectoryOnceAndMessagesAppendAcrossRuns) {
    MakeDirectories("\\ri1_plugins_out");
    WriteBytes(pluginFile, "from an earlier run\r\n");
    bool logDirMade;
    for (int run = 1; run <= 2; run++) {
        logDirMade = false;  // as start-up clears it
        LogError(pluginLog, logDirMade, "inet_addr error\n");
        LogError(pluginLog, logDirMade, "ioctlsocket error: 10038\n");
        EXPECT_EQ(directoryCalls, run);
    }
    EXPECT_EQ(ReadBytes(pluginFile),
              "from an earlier run\r\n"
              "inet_addr error\r\nioctlsocket error: 10038\r\n"
              "inet_addr error\r\nioctlsocket error: 10038\r\n");
}

TEST_F(ErrorLogFile, WhenTheDriveRootCantBeWrittenTheMessageIsLostAndTheCallerGoesOn) {
    // A file where the directory belongs: the directory can't be made, the log can't be opened.
    WriteBytes("\\ri1_plugins_out", "not a directory");
    bool logDirMade = false;
    LogError(pluginLog, logDirMade, "inet_addr error\n");
    LogError(pluginLog, logDirMade, "inet_addr error\n");
    EXPECT_TRUE(logDirMade);
    EXPECT_EQ(directoryCalls, 1);
    EXPECT_EQ(ReadBytes("\\ri1_plugins_out"), "not a directory");
    RemoveTree("\\ri1_plugins_out");

    // The file system refuses the directory.
    platform.createDirectoryA = RefusingCreateDirectory;
    directoryCalls = 0;
    logDirMade = false;
    LogError(pluginLog, logDirMade, "inet_addr error\n");
    LogError(pluginLog, logDirMade, "inet_addr error\n");
    EXPECT_TRUE(logDirMade);
    EXPECT_EQ(directoryCalls, 1);
    EXPECT_FALSE(Exists("\\ri1_plugins_out"));
}

TEST_F(ErrorLogFile, PlugInAndToolWriteTheirOwnFiles) {
    bool pluginDirMade = false;
    bool toolDirMade = false;
    LogError(pluginLog, pluginDirMade, "ioctlsocket error: 10038\n");
    LogError(linkTestLog, toolDirMade, "ioctlsocket error = 10038\n");
    EXPECT_EQ(directoryCalls, 2);
    EXPECT_EQ(lastDirectory, "\\rurorododeru_log");
    EXPECT_EQ(ReadBytes(pluginFile), "ioctlsocket error: 10038\r\n");
    EXPECT_EQ(ReadBytes(toolFile), "ioctlsocket error = 10038\r\n");
}

// No preferences file in any of the four places. Each start-up clears the flag, so each one
// makes the directory again before its message.
TEST_F(ErrorLogFile, StartUpWithoutPreferencesLogsNotFoundAndStaysNotReady) {
    for (int run = 1; run <= 2; run++) {
        ExampleInternalsPlugin* object = CreatePluginObject();
        ASSERT_NE(object, nullptr);
        object->state.logDirMade = true;
        object->Startup();
        EXPECT_FALSE(object->state.ready);
        EXPECT_TRUE(object->state.logDirMade);
        EXPECT_EQ(directoryCalls, run);
        object->DeletingDestructor(1);
    }
    EXPECT_EQ(ReadBytes(pluginFile), "preferences.ini not found\r\npreferences.ini not found\r\n");
}
