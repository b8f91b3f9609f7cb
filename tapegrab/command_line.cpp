/*
 * Turns tapegrab's arguments into global flags, choices and an open recording or a list of
 * recordings. read_grab_options goes first and takes out the options; what it returns still has
 * the invocation path at index 0, so the scans start at 1. A single run is then meant to pass
 * refuse_misread_arguments before scan_arguments, which opens files as it goes. A batch uses
 * scan_batch_arguments, which opens nothing, and refuse_shared_outputs on the list it fills.
 * Options and switches set the same flags, so -d and /d are equal.
 */
#include "command_line.h"

#include "file_names.h"
#include "gnu_options.h"
#include "grab_inputs.h"
#include "run_state.h"
#include "sound_reader.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char program[] = "tapegrab";

// The upper limit --jobs accepts. run_batch has its own limit, most_children, also 1024, so
// raising this one alone would start no more children.
constexpr std::uint32_t most_jobs = 1024;

// Whether --jobs was given at all, kept apart from its value so that --jobs without --batch can be
// refused.
bool jobs_given;

void write_usage_text(std::FILE* to, const char* invocation_path)
{
    write_usage(to, invocation_path, "\nUsage: %.*s [wavefile] [\"description\"] [/d] [/f]\n",
                {"to convert a .wav file to a .cas cassette image.\n\n",
                 "wavefile      an Atari classic tape sampled at 44.100.\n",
                 "description   descriptive text entered as a quoted string.\n\n",
                 "/d            to print diagnostic information.\n", "/f            to write the FSK table file.\n",
                 "Refer to the documentation for more information.\n"});
}

// The whole command line, on standard output.
void show_help(const char* invocation_path, const std::vector<option_entry>& options)
{
    // The name is a view without a promised terminating null, hence printed with an explicit
    // length; %.*s takes that length as an int.
    std::string_view name = program_name(invocation_path);
    const int length = static_cast<int>(name.size());
    std::printf("Usage: %.*s [OPTION]... [wavefile] [\"description\"] [/d] [/f] [/r]\n"
                "  or:  %.*s --batch [OPTION]... [/d] [/f] [/r] wavefile...\n",
                length, name.data(), length, name.data());
    std::fputs("to convert a .wav file to a .cas cassette image.\n\n"
               "wavefile      an Atari classic tape sampled at 44.100; in rescue mode any\n"
               "              sound file.\n"
               "description   descriptive text entered as a quoted string.\n\n"
               "/d            to print diagnostic information.\n"
               "/f            to write the FSK table file.\n"
               "/r            rescue mode: reads any sound file and recovers the records\n"
               "              the decode above loses (see the manual).\n"
               "/?            to print the short usage text.\n\n",
               stdout);
    write_option_help(stdout, options);
    std::fputs("  --                    end of the options: a description may then begin with -\n\n"
               "Without a wavefile, a dialog asks for it. An argument holding a second \"/\"\n"
               "(/dir/x.wav) is a path, not a switch.\n"
               "Exit code 0 when every record is ok, 1 when a record is bad or none was found,\n"
               "2 for a usage error, 255 when the run failed; a batch's is the worst of them.\n",
               stdout);
}

// The letters of a switch argument; false for a "?", which asks for the usage text.
bool take_switches(const char* arg)
{
    // Letters combine, so "/df" sets both flags. Characters not tested for, the slash among them,
    // are passed over silently. Letters before a "?" have already taken effect when false is
    // returned.
    for (const char* c = arg; *c; ++c) {
        if (*c == '?')
            return false;
        if (*c == 'D' || *c == 'd')
            print_diagnostics = 1;
        if (*c == 'F' || *c == 'f')
            write_fsk_table = 1;
        if (*c == 'R' || *c == 'r')
            rescue_mode = 1;
    }
    return true;
}

// Also tries the upper-cased file part, so that a recording typed in the wrong case is still
// recognized.
bool names_sound_file(const std::string& name)
{
    return is_sound_file(name) || is_sound_file(upper_case_file_part(name));
}

const char batch_hint[] = "to decode several recordings, give --batch (-b)";

// The output directory, checked before anything is read.
void check_output_dir()
{
    struct stat st;
    if (choices.output_dir.empty())
        return;
    if (stat(shown(choices.output_dir, stderr).c_str(), &st) != 0) {
        std::fprintf(stderr, "%s: output directory %s: %s\n", program, shown(choices.output_dir, stderr).c_str(),
                     std::strerror(errno));
        std::exit(255);
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "%s: output directory %s: %s\n", program, shown(choices.output_dir, stderr).c_str(),
                     std::strerror(ENOTDIR));
        std::exit(255);
    }
}

}  // namespace

void show_usage(const char* invocation_path)
{
    write_usage_text(stderr, invocation_path);
}

std::vector<char*> read_grab_options(int argc, char** argv)
{
    jobs_given = false;
    std::vector<option_entry> options{
        {'r', "rescue", nullptr, "as /r", [](const char*) { rescue_mode = 1; }},
        {'d', "diagnostics", nullptr, "as /d", [](const char*) { print_diagnostics = 1; }},
        {'f', "fsk-table", nullptr, "as /f", [](const char*) { write_fsk_table = 1; }},
        {'q', "quiet", nullptr, "standard error keeps only errors and the summary line",
         [](const char*) { quiet = 1; }},
        {'o', "output-dir", "DIR", "write the outputs into DIR, named after the recording",
         [](const char* dir) { choices.output_dir = dir; }},
        {'b', "batch", nullptr, "every plain argument a recording, each decoded alone",
         [](const char*) { choices.batch = true; }},
        {'j', "jobs", "N", "a batch decodes N at a time (default: one per processor)",
         [](const char* n) {
             choices.jobs = whole_number(program, "jobs", n, 1, most_jobs);
             jobs_given = true;
         }},
    };
    // The lambda holds options by reference, so the help also lists the entries pushed after it is
    // made, --help and --version themselves. The vector must outlive the read_options call that
    // may run it.
    options.push_back(help_option([&] { show_help(argv[0], options); }));
    options.push_back(version_option(program));
    std::vector<char*> arguments = read_options(argc, argv, program, options);
    // Tested only after all options are read, because -j may come before -b on the command line.
    if (jobs_given && !choices.batch)
        usage_error(program, "--jobs decodes a batch: give --batch (-b) as well");
    check_output_dir();
    return arguments;
}

// Only counts and looks at names. It has to run before scan_arguments, which would take a second
// recording for the description and ignore a third.
void refuse_misread_arguments(const std::vector<char*>& arguments)
{
    std::vector<const char*> plain;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (!is_switch_argument(arguments[i]))
            plain.push_back(arguments[i]);
    if (plain.size() > 2)
        usage_error(program, std::to_string(plain.size()) +
                                 " arguments name files or texts, but a run decodes one recording (a second "
                                 "argument is its description); " + batch_hint);
    if (plain.size() == 2 && names_sound_file(plain[1]))
        usage_error(program, std::string("the description '") + plain[1] + "' names a sound file; " + batch_hint);
}

// Works from left to right and stops at the first problem: in "x.wav /?" the recording is already
// open when the usage text is asked for. *plain stays 0 when only switches were given, which tells
// the caller that no recording was named.
scan_outcome scan_arguments(int argc, char** argv, int* plain)
{
    *plain = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (is_switch_argument(arg)) {
            if (!take_switches(arg))
                return scan_outcome::usage;
            continue;
        }
        ++*plain;
        if (*plain == 1 && !open_wav(arg))
            return scan_outcome::cannot_open;
        // Plain arguments after the second are counted but not used.
        if (*plain == 2)
            take_description(arg, std::strlen(arg));
    }
    return scan_outcome::done;
}

// A "?" returns at once, with the recordings before it already in the list, and takes precedence
// over the error for an empty list.
scan_outcome scan_batch_arguments(const std::vector<char*>& arguments, std::vector<std::string>* recordings)
{
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!is_switch_argument(arguments[i]))
            recordings->push_back(arguments[i]);
        else if (!take_switches(arguments[i]))
            return scan_outcome::usage;
    }
    if (recordings->empty())
        usage_error(program, "--batch needs the recordings to decode");
    return scan_outcome::done;
}

// Compares the image files the recordings would produce, not the recordings, so the same recording
// given twice is refused as well. Nothing is created or opened.
void refuse_shared_outputs(const std::vector<std::string>& recordings)
{
    std::map<std::string, std::string> writers;  // an image's file, and the recording that writes it
    for (const std::string& recording : recordings) {
        std::string upper = upper_case_file_part(recording);
        // The upper-cased name counts only when the typed one does not exist and the upper-cased
        // one does; with neither, the typed name is kept.
        bool upper_opens = access(recording.c_str(), F_OK) != 0 && access(upper.c_str(), F_OK) == 0;
        std::string opened = upper_opens ? upper : recording;
        std::string image = output_path(opened, "cas");
        std::error_code failed;
        // Made absolute and then canonical, so that "x.cas", "./x.cas" and a path through a linked
        // directory compare equal. The weak form is needed because the image may not exist yet. If
        // either step fails, the plain name serves as the key.
        std::filesystem::path file = std::filesystem::absolute(image, failed);
        if (!failed)
            file = std::filesystem::weakly_canonical(file, failed);
        // emplace leaves an existing entry alone, so on a clash writer->second is the earlier
        // recording, which the message names first.
        auto [writer, first] = writers.emplace(failed ? image : file.string(), recording);
        if (!first)
            usage_error(program, "'" + writer->second + "' and '" + recording + "' would both write " + image +
                                     ": decode them in two runs, or into two directories");
    }
}
