// Output files written whole or not at all. Each output is written to a
// hidden temporary file in the directory of the file it replaces; commit()
// puts every output in place or, when one of them fails, puts back what was
// there. A file replaced whose bytes differ is kept as a numbered backup.
// Temporary files still pending when the process exits or dies by a signal
// are removed.
//
// The commit, step by step: standard output flushed and checked; each
// temporary file written out and synced to the disk; every target checked to
// be replaceable; a second name kept of each file to be replaced (a hard
// link, or a copy), to put it back with; each file replaced that held other
// bytes kept as a numbered backup (see numbered_backup); the temporary files renamed over
// their targets one right after the other, so that a name never goes missing
// and holds the old file or the new one whenever the process ends; the
// directories synced; the second names removed.
#pragma once

#include "numbered_backup.h"

#include <cstdio>
#include <deque>
#include <string>

class output_commit {
public:
    // Temporary files and second names are named temp_prefix and six random characters.
    explicit output_commit(const char* temp_prefix) : temp_prefix_(temp_prefix) {}
    ~output_commit() { discard(); }
    output_commit(const output_commit&) = delete;
    output_commit& operator=(const output_commit&) = delete;

    // Creates the temporary file for the output name and returns the stream
    // that writes it; nullptr after a message naming the output. A symbolic
    // link is written through to its target (a dangling one creates it),
    // unless it is another user's in a sticky directory that all may write
    // to: the kernel's rule for such directories, which would not apply since
    // the links are resolved here. An output that is neither a regular file
    // nor a link to one is refused, and so is one that is the same file as an
    // output created before it. A file replaced keeps its mode.
    std::FILE* create(const std::string& name, bool binary);

    // "Cannot write output file NAME: REASON" for a stream that create()
    // returned, with errno as the reason.
    void report_write_failure(std::FILE* file) const;

    // Closes every stream and puts every output in place, all or none; false
    // after a message naming what failed. Signals wait until the renames are
    // over, so none can stop the commit half-way.
    bool commit();

    // The files the last commit kept, and where.
    const std::vector<kept_file>& kept_backups() const { return backups_.kept(); }

    // Closes every stream and removes the temporary files; nothing changes.
    void discard();

private:
    struct output {
        std::string name;    // as given, for the messages
        std::string target;  // the file that is replaced: name, or the end of its links
        std::string temp;
        std::string undo;    // a second name of the file replaced, until every output is in place
        std::FILE* file = nullptr;
        int slot = -1;       // of temp in the list the exit and signal cleanup reads
        int undo_slot = -1;  // of undo there, until the renames begin
        bool placed = false;
    };

    bool close_and_sync();
    bool replaceable(const output& out) const;
    bool keep_undo_names();
    bool keep_undo_name(output& out);
    bool keep_backups();
    std::size_t rename_into_place();
    bool sync_directories() const;
    void put_back(std::size_t placed);
    void drop_undo_names();
    void forget(output& out);

    const char* temp_prefix_;
    std::deque<output> outputs_;  // a deque: the cleanup list points into the names
    numbered_backups backups_;
};

// Called just before each temporary file is renamed over its target. Tests
// set it to make that rename fail, or to signal the process there.
extern void (*before_output_rename)(const std::string& target);
