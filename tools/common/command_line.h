#pragma once
// The desk tools' command lines, parsed by CLI11. Every tool prepares its CLI::App with
// PrepareCommandLine, so they share one look: "tool: message" on a usage error, the same help
// layout, and a repeated option meaning its last value.
#include <CLI/CLI.hpp>

#include <string>

// Gives a new app (before its options are added) the desk tools' look.
void PrepareCommandLine(CLI::App& app);

// Parses the command line. -1: go on and run; otherwise the program's exit code: 0 after
// --help (printed on stdout), 2 after a usage error (CLI11's message on stderr).
int ParseCommandLine(CLI::App& app, int argc, char** argv);

// A number from low to high inclusive. Unlike CLI::Range it refuses "nan", which compares
// false with either bound and would pass as in range.
CLI::Validator Between(double low, double high);
