#pragma once
// The failure log: one finished message text appended per call, the file opened and closed
// each time so that nothing is lost if the process ends right after.

struct ErrorLog {
    const char* directory;  // from the root of the current drive
    const char* file;
};

extern const ErrorLog pluginLog;    // "\ri1_plugins_out\log_error.txt"
extern const ErrorLog linkTestLog;  // "\rurorododeru_log\log_error.txt"

// Makes the directory first when logDirMade is false (and sets it), then appends the message
// in text mode. A message whose file can't be opened is dropped silently.
void LogError(const ErrorLog& log, bool& logDirMade, const char* message);
