/*
 * Takes paths apart at their last slash and dot, and builds other names and printable forms from
 * the pieces. file_part_start is the base: extension_start measures against it, so a dot in a
 * directory name never counts, and the functions that replace or read an extension build on that.
 * The functions work on the text alone, except open_as_typed_or_upper and is_same_file, which ask
 * the file system.
 */
#include "file_names.h"

#include "terminal_text.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

bool is_switch_argument(const char* arg)
{
    // "/r" is a switch and "/home/a.wav" a path, but "/a.wav", a file in the root directory,
    // counts as a switch, and so does "/" alone.
    return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

std::size_t file_part_start(std::string_view name)
{
    std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

std::size_t extension_start(std::string_view name)
{
    std::size_t dot = name.rfind('.');
    // Covers both a dot in a directory, as in "old.d/tape", and a leading one, as in
    // "old.d/.tape". A name ending in a dot does have an extension, an empty one, so
    // with_extension turns "tape." into "tape.cas".
    if (dot == std::string_view::npos || dot <= file_part_start(name))
        return std::string_view::npos;
    return dot + 1;
}

std::string with_extension(const std::string& name, const char* ext)
{
    std::size_t start = extension_start(name);
    return start == std::string::npos ? name + "." + ext : name.substr(0, start) + ext;
}

std::string lower_case_extension(const std::string& name)
{
    std::size_t start = extension_start(name);
    std::string extension = start == std::string::npos ? "" : name.substr(start);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

std::string output_name(const std::string& recording, const char* ext)
{
    // Counts the file name part only, so that the cut never reaches into the directory: "dir/ab"
    // becomes "dir/ab.cas".
    if (recording.size() - file_part_start(recording) < 3)
        return recording + "." + ext;
    // No dot is looked for: "tape.wav" gives "tape.cas", but "recording" gives "recordcas".
    return recording.substr(0, recording.size() - 3) + ext;
}

std::string rescue_output_name(const std::string& recording, const char* ext)
{
    std::size_t start = extension_start(recording);
    if (start != std::string::npos && recording.size() - start != 3)
        return with_extension(recording, ext);
    return output_name(recording, ext);
}

std::string upper_case_file_part(std::string_view name)
{
    std::string result(name);
    for (std::size_t i = file_part_start(name); i < result.size(); ++i)
        if (result[i] >= 'a' && result[i] <= 'z')
            result[i] = static_cast<char>(result[i] - 'a' + 'A');
    return result;
}

std::FILE* open_as_typed_or_upper(const std::string& typed, const char* mode, std::string* opened)
{
    if (std::FILE* f = std::fopen(typed.c_str(), mode)) {
        *opened = typed;
        return f;
    }
    std::string upper = upper_case_file_part(typed);
    // Only a missing file earns a second try. After another error, such as a denied permission,
    // the upper-cased name could open a different file and hide the cause.
    if (errno != ENOENT || upper == typed)
        return nullptr;
    std::FILE* f = std::fopen(upper.c_str(), mode);
    if (f)
        *opened = upper;
    return f;
}

bool is_same_file(const std::string& name, std::FILE* open_file)
{
    struct stat named, opened;
    // Inode numbers repeat across devices, so both must agree. A name that cannot be looked up,
    // such as an output not yet made, gives false.
    return stat(name.c_str(), &named) == 0 && fstat(fileno(open_file), &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

std::string_view program_name(const char* path)
{
    std::size_t start = 0;
    std::size_t length = 0;
    bool dot_seen = false;
    for (std::size_t i = 0; path[i] != '\0' && path[i] != ' '; ++i) {
        char c = path[i];
        if (c == '\\' || c == '/') {
            // Each separator starts the count afresh, so dots in directories do not matter:
            // "./my.prog" gives "my". The result points into path and lives only as long as it.
            start = i + 1;
            length = 0;
            dot_seen = false;
        } else if (c == '.') {
            dot_seen = true;
        } else if (!dot_seen) {
            ++length;
        }
    }
    return std::string_view(path + start, length);
}

void write_usage(std::FILE* to, const char* invocation_path, const char* first_line,
                 std::initializer_list<const char*> lines)
{
    std::string_view name = program_name(invocation_path);
    std::fprintf(to, first_line, static_cast<int>(name.size()), name.data());
    for (const char* line : lines)
        std::fputs(line, to);
}

std::string shell_word(const std::string& name)
{
    // An empty name must be quoted, or it would vanish from the command line.
    bool plain = !name.empty();
    for (char c : name)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-.,/+:@%=", c) != nullptr);
    if (plain)
        return name;
    const bool controls = escape_control_characters(name) != name;
    std::string quoted = controls ? "$'" : "'";
    for (char c : name) {
        // A plain single-quoted word cannot hold a quote, so the word is closed, an escaped quote
        // added and the word reopened. Within $'...' a backslash is enough, but backslashes
        // themselves must then be doubled.
        if (c == '\'')
            quoted += controls ? "\\'" : "'\\''";
        else if (c == '\\' && controls)
            quoted += "\\\\";
        else
            quoted += c;
    }
    // Control characters are escaped after the loop, which would otherwise double the backslashes
    // of those escapes.
    return (controls ? escape_control_characters(quoted) : quoted) + "'";
}
