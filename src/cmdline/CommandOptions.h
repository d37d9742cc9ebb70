// The table of options both programs read, in the order their usage lists them.
#pragma once

#include <cstddef>
#include <string>

#include "CommandLine.h"

// Which programs take an option.
enum class OptionScope {
    kBoth,
    kDesktopOnly,  // the window's: a bad option to the server
};

struct CommandOption {
    // "--port".
    const char* pszName;
    // The value's name in the usage ("N"); in brackets ("[FILE]") when it may be left out,
    // and then the next word is its value unless it starts with '-'; null for none.
    const char* pszValue;
    // Takes the value (null for an option without one, or an optional one left out) into
    // *line. False for a bad value; *bad then says what, and starts as the option's name.
    bool (*parse)(const char* value, ProgramOptions* line, std::string* bad);
    // The help text: its lines, without the indent, separated by '\n'.
    const char* pszHelp;
    OptionScope scope = OptionScope::kBoth;
    // The server's own help text where the desktop program's would not fit it; null: the same.
    const char* pszServerHelp = nullptr;

    bool TakesValue() const { return pszValue != nullptr; }
    bool ValueMayBeLeftOut() const { return pszValue != nullptr && pszValue[0] == '['; }
    bool IsFor(Program program) const {
        return scope == OptionScope::kBoth || program == Program::kDesktop;
    }
    const char* HelpFor(Program program) const {
        return program == Program::kServer && pszServerHelp != nullptr ? pszServerHelp : pszHelp;
    }
};

// The options, and how many.
const CommandOption* CommandOptions(std::size_t* count);
