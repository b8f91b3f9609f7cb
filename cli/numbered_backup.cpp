/*
 * Keeps a file about to be replaced by giving it a second, numbered name, unless the replacement
 * holds the same bytes. keep() compares the two files first, then tries names upward from 1, by
 * hard link or else by exclusive copy. Each backup made is recorded, so undo() can remove it and
 * report_kept() can name it. The helpers hand their failures on through errno, which therefore has
 * to survive every cleanup.
 */
#include "numbered_backup.h"

#include "terminal_text.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes a descriptor when it goes, keeping errno.
class open_file {
public:
    explicit open_file(int fd) : fd_(fd) {}
    ~open_file()
    {
        // close() may set errno, and callers read it after this destructor has run: keep() looks
        // for EEXIST from copy_to().
        int error = errno;
        if (fd_ >= 0)
            close(fd_);
        errno = error;
    }
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads count bytes or up to the end of the file; -1 when the read fails.
ssize_t read_fully(int fd, char* into, std::size_t count)
{
    // read() may return less than asked before the end of the file. Filling the block keeps both
    // sides of same_bytes() at the same offset.
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = read(fd, into + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool write_fully(int fd, const char* bytes, std::size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

constexpr std::size_t block = 1 << 16;

// 1: the same bytes; 0: different; -1: a read failed.
int same_bytes(const std::string& a, const std::string& b)
{
    open_file first(open(a.c_str(), O_RDONLY | O_CLOEXEC));
    open_file second(open(b.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sa, sb;
    if (first.fd() < 0 || second.fd() < 0 || fstat(first.fd(), &sa) != 0 || fstat(second.fd(), &sb) != 0)
        return -1;
    // Different sizes settle it without reading a byte.
    if (sa.st_size != sb.st_size)
        return 0;
    static char left[block], right[block];
    for (;;) {
        ssize_t n = read_fully(first.fd(), left, block);
        ssize_t m = read_fully(second.fd(), right, block);
        if (n < 0 || m < 0)
            return -1;
        if (n != m || std::memcmp(left, right, static_cast<std::size_t>(n)) != 0)
            return 0;
        // Both files ended together. For two equal files of 100000 bytes the rounds read 65536,
        // 34464 and 0.
        if (n == 0)
            return 1;
    }
}

// A copy for a file system without hard links; false with EEXIST when the name is taken.
bool copy_to(const std::string& from, const std::string& to)
{
    open_file in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.fd() < 0 || fstat(in.fd(), &st) != 0)
        return false;
    // O_EXCL makes a taken name fail with EEXIST instead of overwriting an older backup, just as
    // link() does.
    open_file out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.fd() < 0)
        return false;
    static char bytes[block];
    for (ssize_t n; (n = read_fully(in.fd(), bytes, block)) != 0;)
        if (n < 0 || !write_fully(out.fd(), bytes, static_cast<std::size_t>(n))) {
            // A partial copy must not pass for a backup; unlink() may change errno, so the reason
            // is saved around it.
            int error = errno;
            unlink(to.c_str());
            errno = error;
            return false;
        }
    return true;
}

// The errors of link() that mean the file system has no hard links (FAT, some network shares).
bool no_hard_links(int error)
{
    // EMLINK is a file that already has as many links as it may; a copy is a new file and avoids
    // that limit.
    return error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == EMLINK;
}

}  // namespace

bool numbered_backups::keep(const std::string& name, const std::string& target, const std::string& replacement)
{
    struct stat existing;
    // With no earlier file there is nothing to keep, which counts as success; other errors stop
    // the caller.
    if (lstat(target.c_str(), &existing) != 0)
        return errno == ENOENT;
    switch (same_bytes(target, replacement)) {
    case 1:
        return true;
    case -1:
        return false;
    default:
        break;
    }
    // With NAME.~1~ taken, link() fails with EEXIST, which no_hard_links() rejects, so n becomes
    // 2. Creating the name is itself the test that it is free.
    for (unsigned long n = 1;; ++n) {
        std::string backup = target + ".~" + std::to_string(n) + "~";
        bool made = link(target.c_str(), backup.c_str()) == 0 || (no_hard_links(errno) && copy_to(target, backup));
        if (made) {
            kept_.push_back({name, backup});
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
}

void numbered_backups::undo()
{
    // After a link, the target still has its own name, so removing the backup loses no contents.
    for (const kept_file& file : kept_)
        unlink(file.backup.c_str());
    kept_.clear();
}

void report_kept(const std::vector<kept_file>& kept)
{
    for (const kept_file& file : kept)
        std::fprintf(stderr, "Kept the earlier %s as %s.\n", shown(file.name, stderr).c_str(),
                     shown(file.backup, stderr).c_str());
}
