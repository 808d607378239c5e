#pragma once
// The plug-in's log as the simulated host sees it. The plug-in never shows a failure, it only
// appends a line to "\ri1_plugins_out\log_error.txt" at the root of the current drive; the
// host marks the file's end before the run and shows the lines appended after it, so a run
// that failed (no preferences.ini, a bad address) does not pass for a normal one.
#include <string>
#include <vector>

struct PluginLogMark {
    std::string path;     // the log's full path, as the plug-in resolves it
    long long size = 0;   // bytes it held when marked; 0 when there was none
};

// [before the plug-in starts] in the plug-in's working directory.
PluginLogMark MarkPluginLog();

// The lines appended since the mark, without their line ends. All of them when the file has
// shrunk since (someone emptied it).
std::vector<std::string> LinesSince(const PluginLogMark& mark);
