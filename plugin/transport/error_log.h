#pragma once
// The failure log: one finished message text appended per call, the file opened and closed
// each time so that nothing is lost if the process ends right after.

struct ErrorLog {
    const char* directory;  // from the root of the current drive
    const char* file;
};

extern const ErrorLog pluginLog;    // "\ri1_plugins_out\log_error.txt"
extern const ErrorLog linkTestLog;  // "\rurorododeru_log\log_error.txt"

// [start-up thread, then only the sender thread, outside the record lock; no lock of its own]
// Makes the directory first when logDirMade is false (and sets it, whatever the answer), then
// appends the message unchanged in text mode, so each line feed is stored as CR LF. A message
// whose file can't be opened is dropped silently; the caller goes on either way.
void LogError(const ErrorLog& log, bool& logDirMade, const char* message);
