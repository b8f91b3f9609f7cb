#include "output_files.h"

#include "cas_image.h"
#include "file_names.h"
#include "grab_run.h"
#include "process_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct output {
    std::FILE* file = nullptr;
    std::string name;
    std::string temp_name;
};

constexpr int max_outputs = 3;
output outputs[max_outputs];
int output_count;

// What the exit and signal handlers remove: plain pointers, readable from a handler.
const char* volatile pending_temp[max_outputs];

void remove_pending_temps()
{
    for (const char* volatile& temp : pending_temp)
        if (const char* name = temp) {
            unlink(name);
            temp = nullptr;
        }
}

extern "C" void remove_temps_and_die(int sig)
{
    remove_pending_temps();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_cleanup()
{
    static bool installed;
    if (installed)
        return;
    installed = true;
    std::atexit(remove_pending_temps);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        catch_signal(sig, remove_temps_and_die);
}

[[noreturn]] void fail(const char* what, const std::string& name)
{
    std::fprintf(stderr, "\nCannot %s output file %s: %s\n", what, name.c_str(), std::strerror(errno));
    std::exit(255);
}

output& output_of(std::FILE* file)
{
    for (int i = 0; i < output_count; ++i)
        if (outputs[i].file == file)
            return outputs[i];
    std::abort();  // every file written here was created here
}

mode_t creation_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string output_name(const std::string& wav_name, const char* ext)
{
    if (wav_name.size() - file_part_start(wav_name) < 3)
        return wav_name + "." + ext;
    return wav_name.substr(0, wav_name.size() - 3) + ext;
}

void refuse_if_wav_file(const std::string& name, std::FILE* wav)
{
    if (is_same_file(name, wav)) {
        std::fprintf(stderr, "\nOutput file %s is the wave file itself, not overwritten.\n", name.c_str());
        std::exit(255);
    }
}

std::FILE* create_output(const std::string& name, bool binary)
{
    install_cleanup();
    struct stat existing;
    if (stat(name.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        fail("create", name);
    }
    output& out = outputs[output_count];
    out.name = name;
    out.temp_name = name.substr(0, file_part_start(name)) + ".tapegrab-XXXXXX";  // short: any output name fits

    int fd = mkstemp(out.temp_name.data());
    if (fd < 0)
        fail("create", name);
    pending_temp[output_count] = out.temp_name.c_str();
    ++output_count;
    if (fchmod(fd, creation_mode()) != 0 || (out.file = fdopen(fd, binary ? "wb" : "w")) == nullptr)
        fail("create", name);
    return out.file;
}

void output_printf(std::FILE* file, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    int written = std::vfprintf(file, format, args);
    va_end(args);
    if (written < 0)
        fail("write", output_of(file).name);
}

void output_chunk(const char* type, std::uint32_t aux, std::uint32_t length)
{
    if (!write_chunk(cas_file, type, static_cast<std::uint16_t>(aux), static_cast<std::uint16_t>(length)))
        fail("write", output_of(cas_file).name);
}

void commit_outputs()
{
    for (int i = 0; i < output_count; ++i) {
        output& out = outputs[i];
        int closed = std::fclose(out.file);
        out.file = nullptr;
        if (closed != 0)
            fail("write", out.name);
    }
    for (int i = 0; i < output_count; ++i) {
        output& out = outputs[i];
        if (std::rename(out.temp_name.c_str(), out.name.c_str()) != 0)
            fail("create", out.name);
        pending_temp[i] = nullptr;
    }
    output_count = 0;
}

void reset_output_files()
{
    for (int i = 0; i < output_count; ++i)
        outputs[i] = output{};
    for (const char* volatile& temp : pending_temp)
        temp = nullptr;
    output_count = 0;
}
