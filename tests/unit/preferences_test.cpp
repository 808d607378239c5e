// The preferences reader against real files in this test's scratch drive, read in text mode.
// The working directory is the drive's root, so the places that begin with a backslash land in
// the scratch drive too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "preferences/preferences.h"
#include "test_files.h"

namespace {
const char* const keyNames[] = {"Android_IP1",          "Android_IP2",
                                "Android_IP3",          "Android_Port",
                                "Extended_Buffer_Size", "Enable_second_display",
                                "Enable_third_display"};

std::string ValueOf(const Preferences& p, const std::string& key) {
    if (key == "Android_IP1") return p.androidIP1;
    if (key == "Android_IP2") return p.androidIP2;
    if (key == "Android_IP3") return p.androidIP3;
    if (key == "Android_Port") return p.androidPort;
    if (key == "Extended_Buffer_Size") return p.extendedBufferSize;
    if (key == "Enable_second_display") return p.enableSecondDisplay;
    return p.enableThirdDisplay;
}

// Every value not named is expected empty.
struct Expected {
    std::map<std::string, std::string> values;
    int32_t sendLength;
    bool secondEnabled;
    bool thirdEnabled;
};

void ExpectPreferences(const Preferences& p, const Expected& expected) {
    for (const char* key : keyNames) {
        auto named = expected.values.find(key);
        EXPECT_EQ(ValueOf(p, key), named == expected.values.end() ? "" : named->second) << key;
    }
    EXPECT_EQ(p.sendLength, expected.sendLength);
    EXPECT_EQ(p.secondEnabled, expected.secondEnabled);
    EXPECT_EQ(p.thirdEnabled, expected.thirdEnabled);
}

const char* const exampleFile =
    "; receiving devices on the local network\n"
    "Android_IP1=192.168.1.21;\n"
    "Android_IP2 = 192.168.1.22; second tablet\n"
    "Android_IP3=192.168.1.23;\n"
    "Android_Port=880;\n"
    "Extended_Buffer_Size=false;\n"
    "Enable_second_display=true;\n"
    "Enable_third_display=false;\n";

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const Expected examplePlugin = {{{"Android_IP1", "192.168.1.21"},
                                 {"Android_IP2", "192.168.1.22"},
                                 {"Android_IP3", "192.168.1.23"},
                                 {"Android_Port", "880"},
                                 {"Extended_Buffer_Size", "false"},
                                 {"Enable_second_display", "true"},
                                 {"Enable_third_display", "false"}},
                                1172, true, false};

// 12 characters of key and "=", 87 of value: the line's 99th character ends the first text.
// The rest begins with a key, which shows that it is read as a line of its own.
std::string LongLine() {
    std::string line = "Android_IP1=" + std::string(87, 'x') + "Android_Port=880;";
    line += std::string(150 - line.size(), 'y');
    return line + "\n";
}

struct ValueCase {
    const char* what;
    std::string file;
    Expected expected;
};

const std::vector<ValueCase> valueCases = {
    {"true closed by ';'", "Extended_Buffer_Size=true;\n",
     {{{"Extended_Buffer_Size", "true"}}, 1500, false, false}},
    {"spaces after '=' are skipped", "Extended_Buffer_Size=   true;\n",
     {{{"Extended_Buffer_Size", "true"}}, 1500, false, false}},
    {"a tab after '=' stays", "Extended_Buffer_Size=\ttrue;\n",
     {{{"Extended_Buffer_Size", "\ttrue"}}, 1172, false, false}},
    {"true without ';' keeps its line feed", "Extended_Buffer_Size=true\n",
     {{{"Extended_Buffer_Size", "true\n"}}, 1172, false, false}},
    {"true without ';' on the last line, no line feed", "Android_Port=880;\nExtended_Buffer_Size=true",
     {{{"Android_Port", "880"}, {"Extended_Buffer_Size", "true"}}, 1500, false, false}},
    {"a space before ';' stays", "Enable_second_display=true ;\n",
     {{{"Enable_second_display", "true "}}, 1172, false, false}},
    {"capitals are not true", "Extended_Buffer_Size=TRUE;\nEnable_third_display=True;\n",
     {{{"Extended_Buffer_Size", "TRUE"}, {"Enable_third_display", "True"}}, 1172, false, false}},
    {"a leading blank sets nothing", " Android_IP1=192.168.1.21;\n\tAndroid_Port=880;\n",
     {{}, 1172, false, false}},
    {"other letter case in the key sets nothing",
     "android_ip1=192.168.1.21;\nANDROID_PORT=880;\nenable_second_display=true;\n",
     {{}, 1172, false, false}},
    {"characters between key and '='",
     "Android_IP1 address = 192.168.1.21;\nEnable_third_displays=true;\n",
     {{{"Android_IP1", "192.168.1.21"}, {"Enable_third_display", "true"}}, 1172, false, true}},
    {"';' before '=' empties the value", "Android_IP1=192.168.1.21;\nAndroid_IP1;=192.168.1.22\n",
     {{}, 1172, false, false}},
    {"no '=' empties the value", "Enable_second_display=true;\nEnable_second_display true\n",
     {{}, 1172, false, false}},
    {"a repeated key: the later wins", "Android_Port=880;\nAndroid_Port=881;\n",
     {{{"Android_Port", "881"}}, 1172, false, false}},
    {"the later wins even when it gives nothing",
     "Enable_third_display=true;\nEnable_third_display=;\n",
     {{}, 1172, false, false}},
    {"'=' inside a value is kept, the rest after ';' ignored", "Android_IP2= a=b= c ;x=y;\n",
     {{{"Android_IP2", "a=b= c "}}, 1172, false, false}},
    {"a line of 150 characters is two texts", LongLine(),
     {{{"Android_IP1", std::string(87, 'x')}, {"Android_Port", "880"}}, 1172, false, false}},
    {"a 40-character switch is cut to 29",
     "Enable_second_display=true" + std::string(36, 'x') + ";\n",
     {{{"Enable_second_display", "true" + std::string(25, 'x')}}, 1172, false, false}},
    {"an empty file", "", {{}, 1172, false, false}},
    {"an empty value", "Android_IP3=\n", {{{"Android_IP3", "\n"}}, 1172, false, false}},
    {"CR LF reads as a line feed", "Android_IP1=192.168.1.21\r\nExtended_Buffer_Size=true\r\n",
     {{{"Android_IP1", "192.168.1.21\n"}, {"Extended_Buffer_Size", "true\n"}}, 1172, false,
      false}},
    {"the example, LF", exampleFile, examplePlugin},
    {"the example, CR LF", WithCrLf(exampleFile), examplePlugin},
};

void RemovePlaces() {
    for (const char* entry : {"Plugins", "preferences.ini", "Program Files (x86)",
                              "Program Files", "work"})
        RemoveTree(entry);
}

// Changes into a folder of the drive for one test and back again.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : previous(std::filesystem::current_path()) {
        MakeDirectories(folder);
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(previous); }

private:
    std::filesystem::path previous;
};

class PreferencesFile : public ::testing::Test {
protected:
    void SetUp() override { RemovePlaces(); }
    void TearDown() override { RemovePlaces(); }
};
}  // namespace

TEST_F(PreferencesFile, ValueRules) {
    for (const ValueCase& c : valueCases) {
        SCOPED_TRACE(c.what);
        WriteBytes("preferences.ini", c.file);
        Preferences p = {};
        EXPECT_TRUE(ReadPreferences(p, pluginPreferences));
        ExpectPreferences(p, c.expected);
        // An open file could not be removed.
        EXPECT_EQ(std::remove("preferences.ini"), 0) << "the file was left open";
    }
}

// Another user of msvcrt.dll in the simulator's process may switch the process-wide default
// file mode to binary; the reader asks for text mode itself.
TEST_F(PreferencesFile, CrLfReadsAsALineFeedAlsoWhenTheProcessDefaultModeIsBinary) {
    WriteBytes("preferences.ini", "Android_IP1=192.168.1.21\r\nAndroid_Port=880\r\n");
    const int defaultMode = *__p__fmode();
    *__p__fmode() = _O_BINARY;
    Preferences p = {};
    const bool found = ReadPreferences(p, pluginPreferences);
    *__p__fmode() = defaultMode;
    EXPECT_TRUE(found);
    EXPECT_STREQ(p.androidIP1, "192.168.1.21\n");
    EXPECT_STREQ(p.androidPort, "880\n");
}

TEST_F(PreferencesFile, LinkTestToolIgnoresTheThirdDisplayAndSends512) {
    struct ToolCase {
        const char* what;
        std::string file;
        Expected expected;
    };
    const std::vector<ToolCase> cases = {
        {"the example", exampleFile,
         {{{"Android_IP1", "192.168.1.21"},
           {"Android_IP2", "192.168.1.22"},
           {"Android_Port", "880"},
           {"Extended_Buffer_Size", "false"},
           {"Enable_second_display", "true"}},
          512, true, false}},
        {"an empty file", "", {{}, 512, false, false}},
        {"extended", "Extended_Buffer_Size=true;\nEnable_third_display=true;\nAndroid_IP3=1.2.3.4;\n",
         {{{"Extended_Buffer_Size", "true"}}, 1500, false, false}},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes("preferences.ini", c.file);
        Preferences p = {};
        EXPECT_TRUE(ReadPreferences(p, linkTestPreferences));
        ExpectPreferences(p, c.expected);
        EXPECT_EQ(std::remove("preferences.ini"), 0) << "the file was left open";
    }
}

TEST_F(PreferencesFile, LinkTestToolLooksInTheCurrentDirectoryOnly) {
    MakeDirectories("Plugins");
    WriteBytes("Plugins\\preferences.ini", "Android_IP1=192.168.1.21;\n");
    Preferences p = {};
    p.sendLength = 7;
    EXPECT_FALSE(ReadPreferences(p, linkTestPreferences));
    EXPECT_EQ(p.sendLength, 7);
    EXPECT_STREQ(p.androidIP1, "");
}

// From a folder below the drive's root, so that the relative places and the drive-root places
// differ; a decoy at each wrong reading of a place must never be read.
TEST_F(PreferencesFile, TheEarliestOfTheFourPlacesIsRead) {
    const char* const places[] = {
        "work\\Plugins\\preferences.ini",
        "work\\preferences.ini",
        "Program Files (x86)\\rFactor\\Plugins\\preferences.ini",
        "Program Files\\rFactor\\Plugins\\preferences.ini",
    };
    const char* const decoys[] = {
        "Plugins\\preferences.ini",
        "preferences.ini",
        "work\\Program Files (x86)\\rFactor\\Plugins\\preferences.ini",
        "work\\Program Files\\rFactor\\Plugins\\preferences.ini",
    };
    for (const char* decoy : decoys) {
        MakeDirectories(std::filesystem::path(decoy).parent_path().string());
        WriteBytes(decoy, "Android_IP1=decoy;\n");
    }
    for (int i = 0; i < 4; i++) {
        MakeDirectories(std::filesystem::path(places[i]).parent_path().string());
        WriteBytes(places[i], "Android_IP1=place " + std::to_string(i + 1) + ";\n");
    }
    for (int i = 0; i < 4; i++) {
        Preferences p = {};
        {
            InFolder work("work");
            EXPECT_TRUE(ReadPreferences(p, pluginPreferences));
        }
        EXPECT_EQ(std::string(p.androidIP1), "place " + std::to_string(i + 1));
        EXPECT_EQ(std::remove(places[i]), 0);
    }
    // None left but the decoys: nothing at all changes, key buffers included.
    Preferences p;
    std::memset(&p, 0x5a, sizeof p);
    Preferences before = p;
    {
        InFolder work("work");
        EXPECT_FALSE(ReadPreferences(p, pluginPreferences));
    }
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
}

TEST_F(PreferencesFile, AReadClearsNothingAndDerivesFromTheValuesAsTheyStand) {
    WriteBytes("preferences.ini", "Android_Port=881;\n");
    Preferences p = {};
    std::strcpy(p.androidIP1, "192.168.1.21\n");
    std::strcpy(p.extendedBufferSize, "true");
    std::strcpy(p.enableThirdDisplay, "true");
    EXPECT_TRUE(ReadPreferences(p, pluginPreferences));
    ExpectPreferences(p, {{{"Android_IP1", "192.168.1.21\n"},
                           {"Android_Port", "881"},
                           {"Extended_Buffer_Size", "true"},
                           {"Enable_third_display", "true"}},
                          1500, false, true});

    WriteBytes("preferences.ini", "");
    std::strcpy(p.enableSecondDisplay, "true");
    EXPECT_TRUE(ReadPreferences(p, pluginPreferences));
    EXPECT_EQ(p.sendLength, 1500);
    EXPECT_TRUE(p.secondEnabled);
}

// A stream that answers every read with a failure and never reaches its end: the reading stops
// all the same, and the settings still follow the values.
TEST_F(PreferencesFile, AReadErrorEndsTheReading) {
    FILE* writeOnly = std::fopen("preferences.ini", "w");
    ASSERT_NE(writeOnly, nullptr);
    Preferences p = {};
    std::strcpy(p.androidPort, "880");
    ReadPreferenceTexts(p, pluginPreferences, writeOnly);
    std::fclose(writeOnly);
    ExpectPreferences(p, {{{"Android_Port", "880"}}, 1172, false, false});
}

TEST(ParseValue, StopsAtTheBuffersCapacity) {
    char value[5];
    std::memset(value, '#', sizeof value);
    ParseValue(value, 4, "k=abcdef;\n");
    EXPECT_STREQ(value, "abc");
    EXPECT_EQ(value[4], '#');
    ParseValue(value, 1, "k=abcdef;\n");
    EXPECT_STREQ(value, "");
    EXPECT_EQ(value[1], 'b');
}

// The one reading of Android_Port, the plug-in's destinations' and the desk tools' alike.
TEST(PortNumber, IsAtoiCutToSixteenBits) {
    const struct {
        const char* text;
        uint16_t port;
    } cases[] = {
        {"880", 880},     {"880\n", 880},   {" 880", 880},  {"880;", 880},    {"8a80", 8},
        {"65535", 65535}, {"65536", 0},     {"70000", 4464}, {"-1", 65535},   {"+5000", 5000},
        {"", 0},          {"no number", 0}, {"\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PortNumber(c.text), c.port) << '"' << c.text << '"';
}
