// Command-line conventions that the programs share: switch
// arguments, file names as the user typed them, the program's own name.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

// An argument beginning with "/" is a switch argument, unless a further "/"
// follows its first character: then it is an absolute path.
bool is_switch_argument(const char* arg);

// Where the file name part of a path begins, after its last "/".
std::size_t file_part_start(std::string_view name);

// Where the extension of the file name part begins, just after its last ".",
// or npos when it has none (a leading "." names a hidden file, not an extension).
std::size_t extension_start(std::string_view name);

// The name with the extension of its file name part replaced by ext; a name
// without one gets "." and ext appended (game.cas gives game.wav).
std::string with_extension(const std::string& name, const char* ext);

// The extension of the file name part in lower case, or empty when it has none.
std::string lower_case_extension(const std::string& name);

// tapegrab's output name for ext ("fsk", "hex", "cas"): the last three
// characters of the file name part replaced; a shorter file name part gets
// "." and ext.
std::string output_name(const std::string& recording, const char* ext);
// The same in rescue mode, where an extension that is not three characters
// long is replaced whole: tape.flac gives tape.cas.
std::string rescue_output_name(const std::string& recording, const char* ext);

// The directory part as typed, the file name part upper-cased (a to z only).
std::string upper_case_file_part(std::string_view name);

// Opens the file as typed; when no file of that name exists, by its
// upper-cased form when that differs. On success *opened holds the name that
// was opened; on failure errno tells why the last attempt failed.
std::FILE* open_as_typed_or_upper(const std::string& typed, const char* mode, std::string* opened);

// True when name designates the open file (the same device and inode,
// however it is spelled or linked).
bool is_same_file(const std::string& name, std::FILE* open_file);

// The name as a word of a shell command line: quoted when it holds anything
// but the characters of plain file names, with ANSI-C quoting ($'...') when it
// holds control characters, so that none reaches a terminal.
std::string shell_word(const std::string& name);

// The program's name as the usage text shows it: the last component of the
// invocation path, up to its first ".", and the path's scan stops at a blank.
std::string_view program_name(const char* invocation_path);

// Writes a usage text: first_line is a format that takes the program's name
// as "%.*s", the other lines are written as they are.
void write_usage(std::FILE* to, const char* invocation_path, const char* first_line,
                 std::initializer_list<const char*> lines);
