#include "output_commit.h"

#include "file_names.h"
#include "process_guard.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

void (*before_output_rename)(const std::string& target);

namespace {

// The temporary files that the exit and signal cleanup removes: plain
// pointers, readable from a signal handler.
constexpr int cleanup_slots = 16;
const char* volatile pending_temp[cleanup_slots];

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
    die_by_signal(sig);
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

int take_slot(const char* temp)
{
    for (int i = 0; i < cleanup_slots; ++i)
        if (pending_temp[i] == nullptr) {
            pending_temp[i] = temp;
            return i;
        }
    return -1;  // more outputs than slots: this one is not cleaned up after a signal
}

void release_slot(int& slot)
{
    if (slot >= 0)
        pending_temp[slot] = nullptr;
    slot = -1;
}

// The file that writing to name changes: the end of its chain of symbolic
// links, which need not exist yet.
bool resolve_links(const std::string& name, std::string* target)
{
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = path;
            return true;
        }
        char link[PATH_MAX];
        ssize_t length = readlink(path.c_str(), link, sizeof link);
        if (length < 0)
            return false;
        if (static_cast<std::size_t>(length) == sizeof link) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string destination(link, static_cast<std::size_t>(length));
        path = destination[0] == '/' ? destination : path.substr(0, file_part_start(path)) + destination;
    }
    errno = ELOOP;
    return false;
}

// What a file that is not a regular file is, for the refusal.
const char* special_kind(mode_t mode)
{
    if (S_ISREG(mode))
        return nullptr;
    if (S_ISDIR(mode))
        return "directory";
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    if (S_ISSOCK(mode))
        return "socket";
    return "special file";
}

// Refuses a target that exists and is not a regular file.
bool regular_or_absent(const std::string& name, const std::string& target)
{
    struct stat st;
    if (stat(target.c_str(), &st) != 0)
        return true;
    if (const char* kind = special_kind(st.st_mode)) {
        std::fprintf(stderr, "\nCannot create output file %s: it is a %s, not a regular file.\n", name.c_str(), kind);
        return false;
    }
    return true;
}

std::string directory_of(const std::string& path) { return path.substr(0, file_part_start(path)); }

// The directory as a message shows it.
std::string shown_directory(const std::string& directory)
{
    if (directory.empty())
        return ".";
    if (directory.size() > 1)
        return directory.substr(0, directory.size() - 1);
    return directory;
}

mode_t creation_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void report_failure(const char* what, const std::string& name, int error)
{
    std::fprintf(stderr, "\nCannot %s output file %s: %s\n", what, name.c_str(), std::strerror(error));
}

// Holds every signal back while it lives; a signal sent meanwhile arrives
// at the end, when the files are in a state that the cleanup expects.
class signals_held {
public:
    signals_held()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &previous_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

std::FILE* output_commit::create(const std::string& name, bool binary)
{
    install_cleanup();
    std::string target;
    if (!resolve_links(name, &target)) {
        report_failure("create", name, errno);
        return nullptr;
    }
    if (!regular_or_absent(name, target))
        return nullptr;
    struct stat existing;
    mode_t mode = stat(target.c_str(), &existing) == 0 ? existing.st_mode & 0777 : creation_mode();

    output& out = outputs_.emplace_back();
    out.name = name;
    out.target = target;
    out.temp = directory_of(target) + temp_prefix_ + "XXXXXX";
    int fd;
    int error;
    {
        // A signal between the file's creation and its note in the cleanup list would leave it behind.
        signals_held held;
        fd = mkstemp(out.temp.data());
        error = errno;
        if (fd >= 0)
            out.slot = take_slot(out.temp.c_str());
    }
    if (fd < 0) {
        std::fprintf(stderr, "\nCannot create output file %s in directory %s: %s\n", name.c_str(),
                     shown_directory(directory_of(target)).c_str(), std::strerror(error));
        outputs_.pop_back();
        return nullptr;
    }
    if (fchmod(fd, mode) != 0 || (out.file = fdopen(fd, binary ? "wb" : "w")) == nullptr) {
        report_failure("create", name, errno);
        close(fd);
        forget(out);
        outputs_.pop_back();
        return nullptr;
    }
    return out.file;
}

void output_commit::report_write_failure(std::FILE* file) const
{
    int error = errno;
    for (const output& out : outputs_)
        if (out.file == file)
            report_failure("write", out.name, error);
}

// Checked again just before the renames: a directory may have appeared at the
// name, and in a sticky directory only the owner may replace a file.
bool output_commit::replaceable(const output& out) const
{
    if (!regular_or_absent(out.name, out.target))
        return false;
    struct stat file, directory;
    std::string dir = shown_directory(directory_of(out.target));
    if (lstat(out.target.c_str(), &file) != 0 || stat(dir.c_str(), &directory) != 0)
        return true;
    uid_t user = geteuid();
    if ((directory.st_mode & S_ISVTX) && user != 0 && file.st_uid != user && directory.st_uid != user) {
        report_failure("create", out.name, EPERM);
        return false;
    }
    return true;
}

// The file replaced waits under a hidden name until every output is in place.
bool output_commit::put_in_place(output& out)
{
    struct stat existing;
    if (lstat(out.target.c_str(), &existing) == 0) {
        std::string backup = directory_of(out.target) + temp_prefix_ + "XXXXXX";
        int fd = mkstemp(backup.data());
        if (fd < 0)
            return false;
        close(fd);
        if (std::rename(out.target.c_str(), backup.c_str()) != 0) {
            int error = errno;
            unlink(backup.c_str());
            errno = error;
            return false;
        }
        out.backup = backup;
    }
    if (before_output_rename)
        before_output_rename(out.target);
    if (std::rename(out.temp.c_str(), out.target.c_str()) != 0)
        return false;
    out.placed = true;
    release_slot(out.slot);
    return true;
}

void output_commit::put_back(output& out)
{
    if (!out.backup.empty())
        std::rename(out.backup.c_str(), out.target.c_str());
    else if (out.placed)
        unlink(out.target.c_str());
    out.placed = false;
    out.backup.clear();
}

void output_commit::forget(output& out)
{
    if (out.file)
        std::fclose(out.file);
    out.file = nullptr;
    if (!out.placed)
        unlink(out.temp.c_str());
    release_slot(out.slot);
}

bool output_commit::commit()
{
    for (output& out : outputs_) {
        int closed = std::fclose(out.file);
        out.file = nullptr;
        if (closed != 0) {
            report_failure("write", out.name, errno);
            discard();
            return false;
        }
    }

    signals_held held;
    for (const output& out : outputs_)
        if (!replaceable(out)) {
            discard();
            return false;
        }
    backups_.clear();
    for (const output& out : outputs_)
        if (!backups_.keep(out.name, out.target, out.temp)) {
            report_failure("back up", out.name, errno);
            backups_.undo();
            discard();
            return false;
        }
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        if (put_in_place(outputs_[i]))
            continue;
        report_failure("create", outputs_[i].name, errno);
        for (std::size_t j = i + 1; j-- > 0;)
            put_back(outputs_[j]);
        backups_.undo();
        discard();
        return false;
    }
    for (output& out : outputs_)
        if (!out.backup.empty())
            unlink(out.backup.c_str());
    outputs_.clear();
    return true;
}

void output_commit::discard()
{
    for (output& out : outputs_)
        forget(out);
    outputs_.clear();
}
