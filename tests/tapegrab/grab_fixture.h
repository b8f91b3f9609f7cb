// Runs the built tapegrab in a fresh directory.
#pragma once

#include "run_program.h"
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

class grab_test : public ::testing::Test {
protected:
    temp_dir dir;

    program_result grab(const std::vector<std::string>& args, const std::string& input = "")
    {
        run_options options;
        options.work_dir = dir.path();
        options.input = input;
        return run_program(TAPEGRAB_PATH, args, options);
    }

    // Runs tapegrab where file permissions bind it: as the user nobody when
    // the tests run as root, whom no permission stops.
    static constexpr uid_t nobody = 65534;
    static bool unprivileged_run_possible() { return geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0; }
    program_result grab_unprivileged(const std::vector<std::string>& args)
    {
        if (geteuid() != 0)
            return grab(args);
        struct stat st;
        if (stat(dir.path().c_str(), &st) == 0)
            chmod(dir.path().c_str(), (st.st_mode & 07777) | 0555);  // nobody may look in
        std::vector<std::string> wrapped{"--reuid=65534", "--regid=65534", "--clear-groups", TAPEGRAB_PATH};
        wrapped.insert(wrapped.end(), args.begin(), args.end());
        run_options options;
        options.work_dir = dir.path();
        return run_program("/usr/bin/setpriv", wrapped, options);
    }

    // A short recording with no tape signal in it: no record, only the leading chunks.
    void write_silence(const std::string& name)
    {
        write_file(dir / name, wav_bytes(44100, 8, std::string(2000, '\x80')));
    }
};

inline const std::string format_line_8bit = "\nMONO 8 bit PCM format.  Sampling rate is 44100 Hz.\n";
inline const std::string done_line = "\nDone processing.\n";
// The line after "Done processing." of a run that found records.
inline std::string summary_line(unsigned ok, unsigned bad)
{
    unsigned records = ok + bad;
    return std::to_string(records) + (records == 1 ? " record: " : " records: ") + std::to_string(ok) + " ok, " +
           std::to_string(bad) + " bad.\n";
}
inline const std::string none_found_line = "No record found: try rescue mode (/r), and check that this is a recording "
                                           "of an Atari tape, loud enough and not distorted.\n";
inline const std::string no_such_file = "No such file or directory\n";
// The line after the summary that names the outputs of the recording stem.wav.
inline std::string wrote_line(const std::string& stem, bool fsk_table = false)
{
    return "Wrote " + (fsk_table ? stem + ".fsk, " : "") + stem + ".hex and " + stem + ".cas.\n";
}
// The last line of a default run with bad records: the same run in rescue mode.
inline std::string rescue_suggestion(const std::string& arguments)
{
    return "Rescue mode may read the bad records: tapegrab " + arguments + " /r\n";
}
