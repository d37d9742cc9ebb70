/*
 * Turns argv into a filled ProgramOptions or an exit status, and builds the usage text from the
 * same option table. ReadCommandLine finds an argument's entry, picks up its value and hands it to
 * the entry's parser, which fills the caller's struct. A bad argument goes through BadOption and
 * ends the reading with 2. Entering the user's folder and checking the file wait until the whole
 * line has been read.
 */
#include "CommandLine.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "CommandOptions.h"
#include "ConsoleWriter.h"
#include "FingerCheck.h"
#include "MessageBox.h"
#include "SampleFingerFile.h"
#include "UserData.h"

namespace {

// An option's help starts in this column of the usage; a name too wide for it has a line of
// its own.
constexpr std::size_t kHelpColumn = 17;

const char kAbout[] =
    "A finger server: answers queries on TCP port 79 with the messages in ./Finger.dat and\n"
    "appends every event to ./Tolva.log.\n";

const char kDesktopSignals[] =
    "SIGINT and SIGTERM end the program as the Exit command does; SIGHUP reads Finger.dat\n"
    "again. Started by systemd with a listening socket (tolva.socket), it serves on that\n"
    "socket instead of its own.\n";

const char kServerSignals[] =
    "SIGINT and SIGTERM end the program, its end records written; SIGHUP reads Finger.dat\n"
    "again. Started by systemd with a listening socket (tolva.socket), it serves on that\n"
    "socket instead of its own.\n";

// The whole argument must match, so "--port=79" does not find "--port". An option of the other
// program gives nullptr, just as an unknown one does.
const CommandOption* FindOption(const char* arg, Program program) {
    std::size_t count = 0;
    const CommandOption* options = CommandOptions(&count);
    for (std::size_t i = 0; i < count; ++i) {
        if (options[i].IsFor(program) && std::strcmp(arg, options[i].pszName) == 0) {
            return &options[i];
        }
    }
    return nullptr;
}

// "  --port N       listen on ...", each further line of the help indented to its column.
void AppendOptionHelp(std::string& out, const CommandOption& option, Program program) {
    std::string name = std::string("  ") + option.pszName;
    if (option.TakesValue()) {
        name += std::string(" ") + option.pszValue;
    }
    out += name;
    // "  --port N" has 10 characters, so 7 spaces bring the help to column 17. A name of 16 still
    // keeps one space; from 17 on the help starts on the next line.
    if (name.size() < kHelpColumn) {
        out.append(kHelpColumn - name.size(), ' ');
    } else {
        out += '\n';
        out.append(kHelpColumn, ' ');
    }
    for (const char* p = option.HelpFor(program); *p != '\0'; ++p) {
        out += *p;
        if (*p == '\n') {
            out.append(kHelpColumn, ' ');
        }
    }
    out += '\n';
}

// A bad option: its line and the usage, on standard error. Under the journal (a drop-in's
// mistake, which starting again cannot mend) the line alone, at error priority: the usage
// would bury it in 55 lines of the journal.
int BadOption(const std::string& what, Program program) {
    const std::string line = "tolva: bad option or value: " + what + "\n";
    if (ConsoleIsJournal(2)) {
        // The newline is cut off before the escaping and put back after it, so only the message
        // text is escaped.
        WriteConsoleError(EscapeForConsole(line.substr(0, line.size() - 1).c_str()) + "\n",
                          kPriorityError);
    } else {
        std::fprintf(stderr, "%s%s", line.c_str(), UsageText(program).c_str());
    }
    return 2;
}

// The desktop menu's start: the user's own folder, made at the first start with the sample, so
// that the first start from the menu serves something and keeps its log apart.
bool EnterUserData() {
    const std::string dir = UserDataDirectory("tolva");
    if (dir.empty()) {
        WriteConsoleError("tolva: --user-data: no home directory (HOME unset, no account entry)\n",
                          kPriorityError);
        return false;
    }
    const char* step = nullptr;
    const int error = EnterUserDataDirectory(dir, "Finger.dat", SampleFingerFileBytes(),
                                             SampleFingerFileSize(), &step);
    if (error == 0) {
        return true;
    }
    // The step completes the message as a verb, except "write", which concerns the file and not
    // the folder. strcmp needs it non-null, so a failing EnterUserDataDirectory has to set it.
    const std::string what = std::strcmp(step, "write") == 0
                                 ? "cannot write the sample " + dir + "/Finger.dat"
                                 : std::string("cannot ") + step + " the folder " + dir;
    WriteConsoleError(
        EscapeForConsole(("tolva: --user-data: " + what + ": " + std::strerror(error)).c_str()) +
            "\n",
        kPriorityError);
    return false;
}

}  // namespace

const char* ProgramName(Program program) {
    return program == Program::kServer ? "tolvad" : "tolva";
}

std::string UsageText(Program program) {
    std::size_t count = 0;
    const CommandOption* options = CommandOptions(&count);
    std::string out = std::string("Usage: ") + ProgramName(program);
    // The table is walked twice with the same filter, so the summary and the help below list the
    // same options in the same order.
    for (std::size_t i = 0; i < count; ++i) {
        if (options[i].IsFor(program)) {
            out += std::string(" [") + options[i].pszName;
            if (options[i].TakesValue()) {
                out += std::string(" ") + options[i].pszValue;
            }
            out += ']';
        }
    }
    out += '\n';
    out += kAbout;
    out += '\n';
    for (std::size_t i = 0; i < count; ++i) {
        if (options[i].IsFor(program)) {
            AppendOptionHelp(out, options[i], program);
        }
    }
    out += '\n';
    out += program == Program::kServer ? kServerSignals : kDesktopSignals;
    return out;
}

// *line should arrive with its defaults: the flags tested below are not cleared here first.
int ReadCommandLine(int argc, char** argv, Program program, ProgramOptions* line) {
    for (int i = 1; i < argc; ++i) {
        const CommandOption* option = FindOption(argv[i], program);
        if (option == nullptr) {
            return BadOption(argv[i], program);
        }
        const char* value = nullptr;
        if (option->ValueMayBeLeftOut()) {
            // "--check my.dat" takes the file, while in "--check --port 79" the dash leaves value
            // null and --port is read as the next option.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                value = argv[++i];
            }
        } else if (option->TakesValue()) {
            // A required value is taken even when it starts with a dash; judging it is left to the
            // parser.
            if (i + 1 >= argc) {
                return BadOption(option->pszName, program);
            }
            value = argv[++i];
        }
        // Preset to the option's name, so a parser that fails without changing it still gives a
        // usable message.
        std::string bad = option->pszName;
        if (!option->parse(value, line, &bad)) {
            return BadOption(bad, program);
        }
        // Tested after each option, so a bad option before --help still ends with 2.
        if (line->bHelp) {
            std::fputs(UsageText(program).c_str(), stdout);
            return 0;
        }
        if (line->bVersion) {
            std::printf("%s %s\n", ProgramName(program), TOLVA_VERSION);
            return 0;
        }
    }
    // Done after the loop, so that a bad option anywhere in the line stops the program before a
    // folder is made.
    if (line->bUserData && !EnterUserData()) {
        return 2;
    }
    if (line->bCheck) {
        return CheckFingerFile(line->pszCheckFile);
    }
    return kGoOn;
}
