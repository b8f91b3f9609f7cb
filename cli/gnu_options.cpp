/*
 * Reads a GNU-style command line by a table of options, and prints the help text from the same
 * table. read_options translates the table for getopt_long, calls the take function of each option
 * as it meets it, and returns the remaining arguments. Because options act during the scan, help
 * and version end the program before later arguments are looked at. Bad input goes to usage_error,
 * which does not return, so the code after such a call relies on valid values. The scan uses
 * getopt's global variables, so two scans must not overlap.
 */
#include "gnu_options.h"

#include "terminal_text.h"

#include "version.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

// The table index is added to this: a long-only option at index 2 is reported as 258, which no
// short option's character can equal.
constexpr int first_long_only = 256;  // getopt_long's value for a long-only option, above every character
constexpr std::size_t help_column = 24;

bool takes_value(const option_entry& entry)
{
    return entry.value_name != nullptr;
}

std::string name_of(const option_entry& entry)
{
    return std::string("--") + entry.long_name;
}

// What went wrong with the option argument arg, which getopt_long refused.
std::string refusal(const char* arg, std::span<const option_entry> table)
{
    std::string given = arg;
    if (given.starts_with("--")) {
        // Without an equals sign this is npos, and substr then keeps the whole argument for the
        // message below. "--help=yes" matches the entry help and is told that it takes no value.
        std::size_t equals = given.find('=');
        for (const option_entry& entry : table)
            if (equals != std::string::npos && given.substr(0, equals) == name_of(entry))
                return "option '" + name_of(entry) + "' takes no value";
        return "unknown option '" + given.substr(0, equals) + "'";
    }
    // getopt_long leaves the refused letter in optopt, so the message can name that letter alone
    // rather than the argument around it.
    if (optopt != 0)
        return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    return "unknown option '" + given + "'";
}

}  // namespace

std::vector<char*> read_options(int argc, char** argv, const char* program, std::span<const option_entry> table)
{
    // "-": the other arguments come back in their places, whatever POSIXLY_CORRECT says;
    // ":": a missing value is told apart from an unknown option.
    std::string short_options = "-:";
    std::vector<option> long_options;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const option_entry& entry = table[i];
        int value = entry.short_name != 0 ? entry.short_name : first_long_only + static_cast<int>(i);
        if (entry.short_name != 0)
            short_options += std::string(1, entry.short_name) + (takes_value(entry) ? ":" : "");
        // The null flag pointer makes getopt_long return value itself instead of storing it
        // somewhere.
        long_options.push_back({entry.long_name, takes_value(entry) ? required_argument : no_argument, nullptr, value});
    }
    // getopt_long gets no count and stops at this all-zero entry.
    long_options.push_back({nullptr, 0, nullptr, 0});

    // The program's path stays in front, so the caller can index the result like argv.
    std::vector<char*> others{argv[0]};
    optind = 0;  // a fresh scan, also when a process reads a second command line
    // Silences getopt's own messages, leaving usage_error to report each problem once.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr)) != -1;) {
        // With the leading "-" in the short options, an argument that is no option comes back as
        // the value 1.
        if (c == 1) {
            others.push_back(optarg);
            continue;
        }
        // A value can be missing only when the option ends the command line, so the last argument
        // scanned is the one to name.
        if (c == ':')
            usage_error(program, std::string("option '") + argv[optind - 1] + "' needs a value");
        if (c == '?')
            usage_error(program, refusal(argv[optind - 1], table));
        // The value compared must be worked out exactly as in the table built above, or an option
        // would be accepted and then do nothing. An option given twice calls take twice.
        for (std::size_t i = 0; i < table.size(); ++i)
            if (c == (table[i].short_name != 0 ? table[i].short_name : first_long_only + static_cast<int>(i)))
                table[i].take(optarg);
    }
    // What follows "--" is not scanned and is added here, so "a -- -b" returns "-b" as an ordinary
    // argument.
    others.insert(others.end(), argv + optind, argv + argc);
    return others;
}

void write_option_help(std::FILE* to, std::span<const option_entry> table)
{
    for (const option_entry& entry : table) {
        // Both forms are six characters wide, which lines up the long names.
        std::string left = entry.short_name != 0 ? std::string("  -") + entry.short_name + ", " : "      ";
        left += name_of(entry);
        if (takes_value(entry))
            left += std::string("=") + entry.value_name;
        // "  -h, --help" has 12 characters and is padded to 24. A left part of 30 grows to 32
        // instead, so two blanks at least stand before the help text.
        left.resize(std::max(left.size() + 2, help_column), ' ');
        std::fprintf(to, "%s%s\n", left.c_str(), entry.help);
    }
}

option_entry help_option(std::function<void()> show_help)
{
    return {'h', "help", nullptr, "show this help and exit", [show_help](const char*) {
                show_help();
                std::exit(0);
            }};
}

option_entry version_option(const char* program)
{
    // Only the pointer is captured, so the program's name must live as long as the entry.
    return {'V', "version", nullptr, "show the version and exit", [program](const char*) {
                print_version(program);
                std::exit(0);
            }};
}

void usage_error(const char* program, const std::string& problem)
{
    // The problem can quote arguments as typed, so it passes through shown before it is printed.
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, shown(problem, stderr).c_str(),
                 program);
    std::exit(2);
}

std::uint32_t whole_number(const char* program, const char* option, const char* text, std::uint32_t min,
                           std::uint32_t max)
{
    // strtoull sets errno on a number out of range but does not clear it on success, so an old
    // error would look like a new one.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull would take "-1" and wrap it to a huge number, hence the test for a minus. The range
    // is checked before the value is narrowed: 4294967297 would otherwise become 1.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < min || value > max)
        usage_error(program, std::string("invalid ") + option + " '" + text + "': give a whole number from " +
                                 std::to_string(min) + " to " + std::to_string(max));
    return static_cast<std::uint32_t>(value);
}

void print_version(std::string_view program)
{
    std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), TAPETOOLS_VERSION);
}
