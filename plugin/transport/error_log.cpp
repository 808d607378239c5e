#include "error_log.h"

const ErrorLog pluginLog = {"\\ri1_plugins_out", "\\ri1_plugins_out\\log_error.txt"};
const ErrorLog linkTestLog = {"\\rurorododeru_log", "\\rurorododeru_log\\log_error.txt"};

void LogError(const ErrorLog&, bool&, const char*) {}
