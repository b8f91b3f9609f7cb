/*
 * Opens the log without harming what the path may turn out to be: the file is opened unemptied,
 * compared with the open image and the chosen device, and only then truncated and handed to
 * line_events. image_file must therefore be open beforehand.
 */
#include "line_log_opening.h"

#include "line_log.h"
#include "playback.h"
#include "serial_port.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Device and inode together identify a file, whatever path or link led to it.
bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why the opened file must not take the log, or nullptr.
const char* log_refusal(int fd)
{
    struct stat opened, other;
    // No refusal here; open_line_log repeats the fstat and reports its failure.
    if (fstat(fd, &opened) != 0)
        return nullptr;
    if (fstat(fileno(image_file), &other) == 0 && same_file(opened, other))
        return "is the cassette image itself, not overwritten";
    if (stat(chosen_device().c_str(), &other) == 0 && same_file(opened, other))
        return "is the serial device itself, not written to";
    return nullptr;
}

}  // namespace

bool open_line_log(const std::string& path)
{
    struct stat before;
    // With lstat a link pointing nowhere counts as existing, so a refusal does not remove it.
    bool existed = lstat(path.c_str(), &before) == 0;
    // Not emptied until it is known not to be the image or the device.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::fprintf(stderr, "Cannot open line log %s: %s\n", shown(path, stderr).c_str(), std::strerror(errno));
        return false;
    }
    if (const char* refusal = log_refusal(fd)) {
        close(fd);
        if (!existed)
            unlink(path.c_str());  // made just now under another name of the device's
        std::fprintf(stderr, "Line log %s %s.\n", shown(path, stderr).c_str(), refusal);
        return false;
    }
    struct stat opened;
    int flags = fcntl(fd, F_GETFL);
    // O_NONBLOCK served only the opening; it is cleared so that later writes wait instead of
    // failing.
    if (fstat(fd, &opened) != 0 || (S_ISREG(opened.st_mode) && ftruncate(fd, 0) != 0) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        std::fprintf(stderr, "Cannot open line log %s: %s\n", shown(path, stderr).c_str(), std::strerror(errno));
        close(fd);
        return false;
    }
    line_events.attach(fd, path);
    return true;
}
