#pragma once
// The UDP port a desk tool receives on or sends to: --port N, or else Android_Port of a
// preferences file, read with the plug-in's own reader so both sides agree on the same file.
#include <CLI/CLI.hpp>

#include <string>

#include "preferences/preferences.h"

struct PortChoice {
    long port = -1;            // -1: from the preferences file
    std::string preferences;   // empty: preferences.ini in the current directory, if there is one
};

// Adds --port and --preferences.
void AddPortOptions(CLI::App& app, PortChoice& choice);

// Reads the preferences file into `read` (left all empty when there is none) and, without
// --port, takes the port from it as the plug-in does. False, with the reason in `error`, when a
// file named with --preferences can't be read or no port is found.
bool ResolvePort(PortChoice& choice, Preferences& read, std::string& error);
