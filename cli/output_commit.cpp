#include "output_commit.h"

#include "file_names.h"
#include "process_guard.h"
#include "terminal_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    for (int sig : ending_signals())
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

std::string directory_of(const std::string& path) { return path.substr(0, file_part_start(path)); }

// The directory as a message shows it, and as it is opened.
std::string shown_directory(const std::string& directory)
{
    if (directory.empty())
        return ".";
    if (directory.size() > 1)
        return directory.substr(0, directory.size() - 1);
    return directory;
}

// In a sticky directory that all may write to (a shared /tmp), a link is
// followed only when it is the user's or the directory owner's: otherwise
// another user could point the run's writes at any file of the user.
bool may_follow(const std::string& link, const struct stat& link_stat)
{
    struct stat directory;
    if (stat(shown_directory(directory_of(link)).c_str(), &directory) != 0)
        return false;
    bool shared = (directory.st_mode & S_ISVTX) && (directory.st_mode & S_IWOTH);
    return !shared || link_stat.st_uid == geteuid() || link_stat.st_uid == directory.st_uid;
}

// The file that writing to name changes: the end of its chain of symbolic
// links, which need not exist yet. False with errno set when the chain cannot
// be read, or with *refused naming a link that is not to be followed.
bool resolve_links(const std::string& name, std::string* target, std::string* refused)
{
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = path;
            return true;
        }
        if (!may_follow(path, st)) {
            *refused = path;
            return false;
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
        path = destination[0] == '/' ? destination : directory_of(path) + destination;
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
        std::fprintf(stderr, "\nCannot create output file %s: it is a %s, not a regular file.\n",
                     shown(name, stderr).c_str(), kind);
        return false;
    }
    return true;
}

// Whether two resolved targets are one file: the same file where both exist,
// the same name in the same directory where neither does.
bool same_target(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    bool a_exists = stat(a.c_str(), &sa) == 0;
    bool b_exists = stat(b.c_str(), &sb) == 0;
    if (a_exists || b_exists)
        return a_exists && b_exists && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::size_t part_a = file_part_start(a), part_b = file_part_start(b);
    return a.compare(part_a, std::string::npos, b, part_b, std::string::npos) == 0 &&
           stat(shown_directory(directory_of(a)).c_str(), &sa) == 0 &&
           stat(shown_directory(directory_of(b)).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

mode_t creation_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void report_failure(const char* what, const std::string& name, int error)
{
    std::fprintf(stderr, "\nCannot %s output file %s: %s\n", what, shown(name, stderr).c_str(), std::strerror(error));
}

// fsync, where the file system has it: some answer that they do not sync.
bool synced(int fd)
{
    return fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS;
}

// A name in directory that no file has yet: prefix and six random characters.
std::string fresh_name(const std::string& directory, const char* prefix)
{
    static std::mt19937 generator{std::random_device{}()};
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = directory + prefix;
    for (int i = 0; i < 6; ++i)
        name += letters[generator() % (sizeof letters - 1)];
    return name;
}

// Copies what in holds into out, for a file system without hard links.
bool copy_contents(int in, int out)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (ssize_t put = 0; put < got;) {
            ssize_t n = write(out, buffer + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            put += n;
        }
    }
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
    std::string target, refused;
    if (!resolve_links(name, &target, &refused)) {
        if (refused.empty())
            report_failure("create", name, errno);
        else
            std::fprintf(stderr,
                         "\nCannot create output file %s: %s is a symbolic link of another user in a sticky "
                         "directory that all may write to, not followed.\n",
                         shown(name, stderr).c_str(), shown(refused, stderr).c_str());
        return nullptr;
    }
    if (!regular_or_absent(name, target))
        return nullptr;
    for (const output& other : outputs_)
        if (same_target(other.target, target)) {
            std::fprintf(stderr, "\nCannot create output file %s: it is the same file as output file %s.\n",
                         shown(name, stderr).c_str(), shown(other.name, stderr).c_str());
            return nullptr;
        }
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
        std::fprintf(stderr, "\nCannot create output file %s in directory %s: %s\n", shown(name, stderr).c_str(),
                     shown(shown_directory(directory_of(target)), stderr).c_str(), std::strerror(error));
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

// Every temporary file written out and on the disk before any is renamed, so
// that a crash after the renames finds the new contents under the names.
bool output_commit::close_and_sync()
{
    bool all_written = true;
    for (output& out : outputs_) {
        bool written = std::fflush(out.file) == 0 && synced(fileno(out.file));
        int error = errno;
        if (std::fclose(out.file) != 0 && written) {
            written = false;
            error = errno;
        }
        out.file = nullptr;
        if (!written && all_written)
            report_failure("write", out.name, error);
        all_written = all_written && written;
    }
    return all_written;
}

// Checked again just before the renames: a directory may have appeared at the
// name, and in a sticky directory only the owner may replace a file.
bool output_commit::replaceable(const output& out) const
{
    if (!regular_or_absent(out.name, out.target))
        return false;
    struct stat file, directory;
    if (lstat(out.target.c_str(), &file) != 0 ||
        stat(shown_directory(directory_of(out.target)).c_str(), &directory) != 0)
        return true;
    uid_t user = geteuid();
    if ((directory.st_mode & S_ISVTX) && user != 0 && file.st_uid != user && directory.st_uid != user) {
        report_failure("create", out.name, EPERM);
        return false;
    }
    return true;
}

// Each file about to be replaced gets a second name beside it, so that a
// failed commit can put it back with one rename. A target that does not exist
// needs none.
bool output_commit::keep_undo_names()
{
    for (output& out : outputs_) {
        struct stat existing;
        if (lstat(out.target.c_str(), &existing) != 0)
            continue;
        if (!keep_undo_name(out)) {
            std::fprintf(stderr, "\nCannot keep a copy of output file %s to put back should the commit fail: %s\n",
                         shown(out.name, stderr).c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

// A hard link to the target under a fresh hidden name, or a copy with its
// mode where the file system has no hard links. Noted in the cleanup list as
// it is made: a signal before the renames takes it with the temporary files.
bool output_commit::keep_undo_name(output& out)
{
    std::string directory = directory_of(out.target);
    int error = EEXIST;
    for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
        signals_held held;
        out.undo = fresh_name(directory, temp_prefix_);
        error = link(out.target.c_str(), out.undo.c_str()) == 0 ? 0 : errno;
        if (error == 0)
            out.undo_slot = take_slot(out.undo.c_str());
    }
    if (error == 0)
        return true;

    int in = open(out.target.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    int copy = -1;
    if (in >= 0 && fstat(in, &st) == 0) {
        signals_held held;
        out.undo = directory + temp_prefix_ + "XXXXXX";
        copy = mkstemp(out.undo.data());
        if (copy >= 0)
            out.undo_slot = take_slot(out.undo.c_str());
    }
    bool copied = copy >= 0 && fchmod(copy, st.st_mode & 07777) == 0 && copy_contents(in, copy);
    error = errno;
    if (in >= 0)
        close(in);
    if (copy >= 0 && close(copy) != 0 && copied) {
        copied = false;
        error = errno;
    }
    if (!copied) {
        if (copy >= 0)
            unlink(out.undo.c_str());
        release_slot(out.undo_slot);
        out.undo.clear();
        errno = error;
    }
    return copied;
}

// The renames, right after one another, with no other system call between
// them; returns how many outputs are in place, errno telling why the next failed.
std::size_t output_commit::rename_into_place()
{
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        output& out = outputs_[i];
        if (before_output_rename)
            before_output_rename(out.target);
        if (std::rename(out.temp.c_str(), out.target.c_str()) != 0)
            return i;
        out.placed = true;
        release_slot(out.slot);
    }
    return outputs_.size();
}

// The renames made lasting: each directory of an output synced once.
bool output_commit::sync_directories() const
{
    std::vector<std::string> done;
    bool all_synced = true;
    for (const output& out : outputs_) {
        std::string directory = shown_directory(directory_of(out.target));
        if (std::find(done.begin(), done.end(), directory) != done.end())
            continue;
        done.push_back(directory);
        int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool ok = fd >= 0 && synced(fd);
        int error = errno;
        if (fd >= 0)
            close(fd);
        if (!ok) {
            std::fprintf(stderr, "\nCannot sync directory %s: %s; the outputs are in place but may not last a crash.\n",
                         shown(directory, stderr).c_str(), std::strerror(error));
            all_synced = false;
        }
    }
    return all_synced;
}

// Undoes the renames of the first placed outputs: each file replaced comes
// back from its second name, each one created goes.
void output_commit::put_back(std::size_t placed)
{
    for (std::size_t i = placed; i-- > 0;) {
        output& out = outputs_[i];
        if (out.undo.empty()) {
            unlink(out.target.c_str());
        } else if (std::rename(out.undo.c_str(), out.target.c_str()) != 0) {
            std::fprintf(stderr, "\nCannot put back the earlier output file %s: %s; it is kept as %s\n",
                         shown(out.name, stderr).c_str(), std::strerror(errno), shown(out.undo, stderr).c_str());
        }
        release_slot(out.undo_slot);
        out.undo.clear();
        out.placed = false;
    }
}

void output_commit::drop_undo_names()
{
    for (output& out : outputs_) {
        if (!out.undo.empty())
            unlink(out.undo.c_str());
        release_slot(out.undo_slot);
        out.undo.clear();
    }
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

bool output_commit::keep_backups()
{
    backups_.clear();
    for (const output& out : outputs_)
        if (!backups_.keep(out.name, out.target, out.temp)) {
            report_failure("back up", out.name, errno);
            return false;
        }
    return true;
}

bool output_commit::commit()
{
    // Console text that did not arrive fails the run before anything is replaced.
    if (!standard_output_arrived() || !close_and_sync()) {
        discard();
        return false;
    }

    // Signals stay live while the second names and the backups are made: a copy may take a while.
    bool ready = std::all_of(outputs_.begin(), outputs_.end(), [&](const output& out) { return replaceable(out); }) &&
                 keep_undo_names() && keep_backups();
    if (!ready) {
        backups_.undo();
        drop_undo_names();
        discard();
        return false;
    }
    signals_held held;
    std::size_t placed = rename_into_place();
    if (placed < outputs_.size()) {
        report_failure("create", outputs_[placed].name, errno);
        put_back(placed);
        backups_.undo();
        drop_undo_names();
        discard();
        return false;
    }
    bool lasting = sync_directories();
    drop_undo_names();
    outputs_.clear();
    return lasting;
}

void output_commit::discard()
{
    for (output& out : outputs_)
        forget(out);
    outputs_.clear();
}
