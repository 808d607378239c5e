/*
 * Registers the two port options and settles which port a tool uses. AddPortOptions binds them to
 * a PortChoice, which ResolvePort reads after parsing and completes.
 */
#include "port_choice.h"

#include <cstdio>

void AddPortOptions(CLI::App& app, PortChoice& choice) {
    app.add_option("--port", choice.port,
                   "UDP port (0: any free port, shown on the first line); without it the\n"
                   "port is Android_Port of the preferences file")
        ->option_text("N")
        ->check(CLI::Range(0L, 65535L));
    app.add_option("--preferences", choice.preferences,
                   "the preferences file to take the port from (default preferences.ini)")
        ->option_text("FILE");
}

bool ResolvePort(PortChoice& choice, Preferences& read, std::string& error) {
    read = Preferences{};
    bool named = !choice.preferences.empty();
    const std::string path = named ? choice.preferences : "preferences.ini";
    FILE* file = std::fopen(path.c_str(), "r");
    bool found = file != nullptr;
    if (found) {
        ReadPreferenceTexts(read, pluginPreferences, file);
        std::fclose(file);
    } else if (named) {
        // Only a file named by the user has to exist; this fails even when --port was given.
        error = "cannot read " + path;
        return false;
    }
    // Tested after the file is read, so the caller gets the other preferences too. Port 0 counts
    // as given here, whereas 0 from PortNumber below means none.
    if (choice.port >= 0) return true;
    // The plug-in's own reading.
    long port = PortNumber(read.androidPort);
    if (port == 0) {
        error = "no port: give --port N, or a preferences file with Android_Port (" + path +
                (found ? " has none)" : " not found)");
        return false;
    }
    choice.port = port;
    return true;
}
