#include "error_log.h"

#include <cstdio>

#include "platform.h"

const ErrorLog pluginLog = {"\\ri1_plugins_out", "\\ri1_plugins_out\\log_error.txt"};
const ErrorLog linkTestLog = {"\\rurorododeru_log", "\\rurorododeru_log\\log_error.txt"};

void LogError(const ErrorLog& log, bool& logDirMade, const char* message) {
    if (!logDirMade) {
        // The file system's own call: the command interpreter would flash a console window over
        // the simulator and make its thread wait for a process start. An existing directory is
        // the usual answer and is as good as a new one.
        platform.createDirectoryA(log.directory, nullptr);
        logDirMade = true;
    }
    // Text mode by name, whatever default mode another user of msvcrt.dll has set: each line
    // feed is stored as CR LF.
    FILE* file = std::fopen(log.file, "a+t");
    if (file == nullptr) return;
    std::fputs(message, file);
    std::fclose(file);
}
