// The desk tools' shared pieces: the port a tool takes from a preferences file, read as the
// plug-in reads it. The working directory is this test's scratch drive.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/port_choice.h"
#include "test_files.h"

namespace {

struct Resolved {
    bool found;
    long port;
    std::string error;
};

Resolved ResolveFrom(const std::string& file) {
    WriteBytes("tool-preferences.ini", file);
    PortChoice choice;
    choice.preferences = "tool-preferences.ini";
    Preferences read;
    std::string error;
    bool found = ResolvePort(choice, read, error);
    std::remove("tool-preferences.ini");
    return {found, choice.port, error};
}

}  // namespace

// The same texts as the plug-in's destinations take (unit.transport_test): cut to 16 bits.
TEST(PortChoice, TheFilesPortIsReadAsThePlugInSendsToIt) {
    const struct {
        const char* file;
        long port;
    } cases[] = {
        {"Android_Port=5000\n", 5000},  {"Android_Port=5000;\r\n", 5000},
        {"Android_Port=70000;\n", 4464}, {"Android_Port=-1;\n", 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Resolved r = ResolveFrom(c.file);
        EXPECT_TRUE(r.found) << r.error;
        EXPECT_EQ(r.port, c.port);
    }
}

TEST(PortChoice, APortThatReadsAsZeroIsNoPort) {
    for (const char* file : {"Android_Port=65536;\n", "Android_Port=none;\n", "Android_IP1=1.2.3.4;\n"}) {
        SCOPED_TRACE(file);
        Resolved r = ResolveFrom(file);
        EXPECT_FALSE(r.found);
        EXPECT_EQ(r.error, "no port: give --port N, or a preferences file with Android_Port "
                           "(tool-preferences.ini has none)");
    }
}

TEST(PortChoice, TheCommandLinesPortWinsOverTheFile) {
    WriteBytes("tool-preferences.ini", "Android_Port=5000;\n");
    PortChoice choice;
    choice.port = 0;
    choice.preferences = "tool-preferences.ini";
    Preferences read;
    std::string error;
    EXPECT_TRUE(ResolvePort(choice, read, error));
    EXPECT_EQ(choice.port, 0);
    EXPECT_STREQ(read.androidPort, "5000");
    std::remove("tool-preferences.ini");
}
