// Nothing overwritten: before an output takes the place of a file whose
// bytes differ from its own, that file is kept as NAME.~N~ with the lowest N
// free, as the numbered backups of GNU tools; a file with the same bytes is
// simply replaced.
#pragma once

#include <string>
#include <vector>

struct kept_file {
    std::string name;    // the output, as given
    std::string backup;  // where the earlier file is now
};

class numbered_backups {
public:
    // Keeps target, the file that replacement is about to take the place of,
    // unless there is no such file or it holds the same bytes. A hard link
    // where the file system has them, a copy otherwise. False, with errno
    // telling why, when it cannot be kept.
    bool keep(const std::string& name, const std::string& target, const std::string& replacement);

    // Removes the backups made: the files they keep were not replaced after all.
    void undo();

    const std::vector<kept_file>& kept() const { return kept_; }
    void clear() { kept_.clear(); }

private:
    std::vector<kept_file> kept_;
};

// "Kept the earlier NAME as BACKUP." on standard error for each one.
void report_kept(const std::vector<kept_file>& kept);
