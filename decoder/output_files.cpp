/*
 * Sends the run's file output through one output_commit object: create_output opens a stream
 * there, the checked writes fill it, and commit_outputs finishes them together. A failure in these
 * steps ends the process with exit code 255, so callers need no error checks.
 */
#include "output_files.h"

#include "cas_image.h"
#include "file_names.h"
#include "output_commit.h"
#include "run_state.h"
#include "terminal_text.h"

#include <cstdarg>
#include <cstdlib>

namespace {

output_commit outputs(".tapegrab-");  // short: a temporary name fits beside any output name

[[noreturn]] void fail_write(std::FILE* file)
{
    outputs.report_write_failure(file);
    std::exit(255);
}

}  // namespace

void refuse_if_wav_file(const std::string& name, std::FILE* wav)
{
    if (is_same_file(name, wav)) {
        std::fprintf(stderr, "\nOutput file %s is the wave file itself, not overwritten.\n",
                     shown(name, stderr).c_str());
        std::exit(255);
    }
}

std::FILE* create_output(const std::string& name, bool binary)
{
    std::FILE* file = outputs.create(name, binary);
    if (file == nullptr)
        std::exit(255);
    return file;
}

void output_printf(std::FILE* file, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    // Success may only mean that the text reached the stream's buffer.
    int written = std::vfprintf(file, format, args);
    va_end(args);
    if (written < 0)
        fail_write(file);
}

void output_chunk(const char* type, std::uint32_t aux, std::uint32_t length)
{
    // Only the low 16 bits of aux and length are passed on: 70000 would become 4464.
    if (!write_chunk(cas_file, type, static_cast<std::uint16_t>(aux), static_cast<std::uint16_t>(length)))
        fail_write(cas_file);
}

void commit_outputs()
{
    if (!outputs.commit())
        std::exit(255);
}

void report_kept_outputs()
{
    report_kept(outputs.kept_backups());
}

void reset_output_files()
{
    outputs.discard();
}
