/*
 * Sets up a CLI11 app, turns its parse exceptions into exit codes, and builds a range check for
 * numbers.
 */
#include "command_line.h"

#include <cstdlib>
#include <iostream>

void PrepareCommandLine(CLI::App& app) {
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(24);
    app.failure_message([](const CLI::App* self, const CLI::Error& e) {
        return self->get_name() + ": " + CLI::FailureMessage::simple(self, e);
    });
}

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        // CallForHelp derives from ParseError, so it has to be caught first, or --help would end
        // with 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return 2;
    }
    return -1;
}

CLI::Validator Between(double low, double high) {
    return CLI::Validator(
        [low, high](std::string& text) {
            char* end = nullptr;
            double value = std::strtod(text.c_str(), &end);
            // "5x" stops strtod at the x and is refused, as is empty text. The negated range test
            // also catches NaN.
            if (end == text.c_str() || *end != '\0' || !(value >= low && value <= high))
                return "not a number from " + CLI::detail::to_string(low) + " to " +
                       CLI::detail::to_string(high) + ": " + text;
            return std::string();
        },
        "");
}
