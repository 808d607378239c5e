/*
 * Remembers how long the plug-in's log is before a run and afterwards reads what lies beyond that
 * point. Both ends open the file in binary, so the mark is a true byte offset, and a log that
 * cannot be opened counts as empty.
 */
#include "plugin_log.h"

#include <windows.h>

#include <cstdio>

namespace {

const char logPath[] = "\\ri1_plugins_out\\log_error.txt";

// Leaves the file position at the end, so a reader must seek before reading.
long long FileSize(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return 0;
    return _ftelli64(file);
}

}  // namespace

PluginLogMark MarkPluginLog() {
    PluginLogMark mark;
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(logPath, sizeof full, full, nullptr);
    mark.path = n > 0 && n < sizeof full ? std::string(full) : std::string(logPath);
    if (FILE* file = std::fopen(mark.path.c_str(), "rb")) {
        mark.size = FileSize(file);
        std::fclose(file);
    }
    return mark;
}

std::vector<std::string> LinesSince(const PluginLogMark& mark) {
    std::vector<std::string> lines;
    FILE* file = std::fopen(mark.path.c_str(), "rb");
    if (!file) return lines;
    long long start = FileSize(file) < mark.size ? 0 : mark.size;
    _fseeki64(file, start, SEEK_SET);
    std::string line;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += static_cast<char>(c);
        }
    }
    // Keeps a last line that has no line end yet.
    if (!line.empty()) lines.push_back(line);
    std::fclose(file);
    return lines;
}
