// How a run puts its three outputs in place over earlier ones, watched and
// disturbed through strace: the order of the system calls, a rename or an
// undo that fails, SIGKILL at every moment of the commit, a disk whose reads
// fail. Without strace these tests are skipped, saying so.
#include "grab_fixture.h"

#include "system_calls.h"
#include "tape_synth.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

const std::vector<std::string> output_names{"tape.cas", "tape.fsk", "tape.hex"};

std::string earlier(const std::string& name) { return "earlier " + name + "\n"; }

bool is_hidden_temporary(const std::string& name) { return name.starts_with(".tapegrab-"); }

// The strings in quotes among a call's arguments: the paths of rename or link.
std::vector<std::string> quoted_strings(const std::string& args)
{
    std::vector<std::string> strings;
    for (std::size_t at = args.find('"'); at != std::string::npos; at = args.find('"', at)) {
        std::size_t end = args.find('"', at + 1);
        if (end == std::string::npos)
            break;
        strings.push_back(args.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return strings;
}

// Runs over earlier outputs of all three names; the new outputs are those of
// a run where there were none.
class commit : public grab_test {
protected:
    std::string recording = render_tape_wav(generated_records(2, 3), tape_options{});
    std::vector<std::string> fresh;  // the new outputs, in the order of output_names

    void SetUp() override
    {
        write_file(dir / "tape.wav", recording);
        ASSERT_EQ(grab({"tape.wav", "/f"}).exit_code, 0);
        for (const std::string& name : output_names)
            fresh.push_back(read_file(dir / name));
        put_earlier_outputs(dir);
    }

    static void put_earlier_outputs(const temp_dir& where)
    {
        for (const std::string& name : where.entries())
            if (is_hidden_temporary(name))
                std::filesystem::remove(where / name);
        for (const std::string& name : output_names)
            write_file(where / name, earlier(name));
    }

    program_result traced_grab(const std::vector<std::string>& strace_options, std::vector<system_call>* trace = nullptr,
                               const std::vector<std::string>& args = {"tape.wav", "/f"})
    {
        run_options options;
        options.work_dir = dir.path();
        return run_traced(strace_options, TAPEGRAB_PATH, args, options, trace);
    }

    void expect_earlier_outputs_kept()
    {
        for (const std::string& name : output_names)
            EXPECT_EQ(read_file(dir / name), earlier(name)) << name;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tape.cas", "tape.fsk", "tape.hex", "tape.wav"}))
            << "no temporary file and no second name is left";
    }
};

TEST_F(commit, renames_each_synced_temporary_over_its_name_one_after_the_other_then_syncs_the_directory)
{
    SKIP_WITHOUT_STRACE();
    std::vector<system_call> calls;
    program_result r = traced_grab({"-y"}, &calls);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    std::vector<std::size_t> renames;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name.starts_with("rename"))
            renames.push_back(i);
    ASSERT_EQ(renames.size(), 3u);
    EXPECT_EQ(renames.back() - renames.front(), 2u) << "no system call between the renames";

    std::vector<std::string> targets;
    for (std::size_t at : renames) {
        std::vector<std::string> paths = quoted_strings(calls[at].args);
        ASSERT_EQ(paths.size(), 2u) << calls[at].args;
        const std::string& temp = paths[0];
        EXPECT_TRUE(is_hidden_temporary(temp)) << temp << ": the name itself is never renamed away";
        targets.push_back(paths[1]);
        EXPECT_EQ(calls[at].result, "0");
        auto synced = std::find_if(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(at), [&](const system_call& c) {
            return c.name == "fsync" && c.args.ends_with("/" + temp + ">");
        });
        EXPECT_NE(synced, calls.begin() + static_cast<std::ptrdiff_t>(at)) << temp << " is synced before its rename";
        // The second name that would put the earlier file back, made before any rename.
        auto linked = std::find_if(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(renames.front()),
                                   [&](const system_call& c) {
                                       std::vector<std::string> p = quoted_strings(c.args);
                                       return c.name.starts_with("link") && p.size() == 2 && p[0] == paths[1] &&
                                              is_hidden_temporary(p[1]);
                                   });
        EXPECT_NE(linked, calls.begin() + static_cast<std::ptrdiff_t>(renames.front())) << paths[1] << " gets a hard link first";
    }
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, output_names);
    bool directory_synced = std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(renames.back()), calls.end(),
                                        [&](const system_call& c) {
                                            return c.name == "fsync" && c.args.ends_with("<" + dir.path() + ">");
                                        });
    EXPECT_TRUE(directory_synced) << "the directory is synced after the renames";
    for (std::size_t i = 0; i < output_names.size(); ++i)
        EXPECT_TRUE(read_file(dir / output_names[i]) == fresh[i]) << output_names[i];
    // The earlier outputs held other bytes: each is kept as a numbered backup.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tape.cas", "tape.cas.~1~", "tape.fsk", "tape.fsk.~1~",
                                                       "tape.hex", "tape.hex.~1~", "tape.wav"}));
}

struct failure_case {
    const char* name;
    std::vector<std::string> injections;
    const char* failing_output;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class failed_commit : public commit, public ::testing::WithParamInterface<failure_case> {};

// The outputs go in as tape.fsk, tape.hex, tape.cas: the second rename
// failing finds the FSK table replaced already, and puts it back.
TEST_P(failed_commit, puts_back_what_it_replaced)
{
    SKIP_WITHOUT_STRACE();
    program_result r = traced_grab(GetParam().injections);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find(std::string("\nCannot create output file ") + GetParam().failing_output +
                         ": Input/output error\n"),
              std::string::npos)
        << r.err;
    expect_earlier_outputs_kept();
}

INSTANTIATE_TEST_SUITE_P(
    injected, failed_commit,
    ::testing::Values(failure_case{"from_hard_links", {"-e", "inject=/^rename:error=EIO:when=2"}, "tape.hex"},
                      failure_case{"from_copies_where_there_are_no_hard_links",
                                   {"-e", "inject=/^link:error=EPERM", "-e", "inject=/^rename:error=EIO:when=3"},
                                   "tape.cas"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(commit, an_undo_that_fails_names_where_the_earlier_file_is)
{
    SKIP_WITHOUT_STRACE();
    // The second rename fails, and so does the third, which would put the FSK table back.
    program_result r = traced_grab({"-e", "inject=/^rename:error=EIO:when=2..3"});
    EXPECT_EQ(r.exit_code, 255);
    const std::string head = "\nCannot put back the earlier output file tape.fsk: Input/output error; it is kept as ";
    std::size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    std::string kept = r.err.substr(at + head.size(), r.err.find('\n', at + head.size()) - at - head.size());
    EXPECT_TRUE(is_hidden_temporary(kept)) << kept;
    EXPECT_EQ(read_file(dir / kept), earlier("tape.fsk"));
    EXPECT_TRUE(read_file(dir / "tape.fsk") == fresh[1]);
    EXPECT_EQ(read_file(dir / "tape.hex"), earlier("tape.hex"));
    EXPECT_EQ(read_file(dir / "tape.cas"), earlier("tape.cas"));
}

// What runs stopped by a signal left behind.
struct stopped_runs {
    int all_old = 0, all_new = 0, mixed = 0, with_leftovers = 0;
    std::vector<std::string> faults;
};

// Signals at the moments of the commit, each as strace finds it again: a
// system call's name and how many calls of that name came before.
class signalled_commit : public commit {
protected:
    using moment = std::pair<std::string, int>;

    // The commit begins after the last write to a temporary file and runs to
    // the end of the process: the moments are its system calls.
    std::vector<moment> commit_moments()
    {
        std::vector<system_call> calls;
        EXPECT_EQ(traced_grab({"-y"}, &calls).exit_code, 0);
        put_earlier_outputs(dir);
        std::size_t start = calls.size();
        while (start > 0 &&
               !(calls[start - 1].name == "write" && calls[start - 1].args.find("/.tapegrab-") != std::string::npos))
            --start;
        EXPECT_GT(start, 0u);
        std::vector<moment> moments;
        std::map<std::string, int> seen;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            int nth = ++seen[calls[i].name];
            if (i >= start && calls[i].name != "exit_group")
                moments.emplace_back(calls[i].name, nth);
        }
        return moments;
    }

    // One run for each moment given, with sig sent as its system call
    // begins; four at a time, each in a directory of its own.
    stopped_runs stop_at(const std::vector<moment>& moments, int sig)
    {
        constexpr std::size_t workers = 4;
        std::mutex lock;
        stopped_runs result;
        auto work = [&](std::size_t worker) {
            temp_dir place;
            write_file(place / "tape.wav", recording);
            for (std::size_t run = worker; run < moments.size(); run += workers) {
                put_earlier_outputs(place);
                const auto& [call, nth] = moments[run];
                run_options options;
                options.work_dir = place.path();
                std::string injection =
                    "inject=" + call + ":signal=" + sigabbrev_np(sig) + ":when=" + std::to_string(nth);
                program_result r = run_traced({"-e", injection}, TAPEGRAB_PATH, {"tape.wav", "/f"}, options);
                std::vector<std::string> wrong;
                if (r.signal != sig)
                    wrong.push_back("not ended by the signal (exit " + std::to_string(r.exit_code) + ")");
                int new_files = 0;
                for (std::size_t i = 0; i < output_names.size(); ++i) {
                    const std::string& name = output_names[i];
                    if (!file_exists(place / name)) {
                        wrong.push_back(name + " is missing");
                        continue;
                    }
                    std::string now = read_file(place / name);
                    new_files += now == fresh[i];
                    if (now != fresh[i] && now != earlier(name))
                        wrong.push_back(name + " is neither the old file nor the new one");
                }
                std::vector<std::string> entries = place.entries();
                bool leftovers = std::any_of(entries.begin(), entries.end(), is_hidden_temporary);
                std::lock_guard<std::mutex> held(lock);
                for (const std::string& w : wrong)
                    result.faults.push_back("before " + call + " #" + std::to_string(nth) + ": " + w);
                result.all_old += new_files == 0;
                result.all_new += new_files == 3;
                result.mixed += new_files == 1 || new_files == 2;
                result.with_leftovers += leftovers;
            }
        };
        std::vector<std::thread> threads;
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back(work, w);
        for (std::thread& t : threads)
            t.join();
        return result;
    }
};

// SIGKILL, which nothing can catch, at random moments of 120 commits: before
// one of its system calls, from the end of the writing to the end of the
// process. Every name must stand afterwards, each file whole, old or new; a
// kill between two renames may leave a mix, and hidden temporaries may stay.
TEST_F(signalled_commit, killed_at_random_moments_leaves_every_name_with_a_whole_file)
{
    SKIP_WITHOUT_STRACE();
    std::vector<moment> moments = commit_moments();
    ASSERT_GT(moments.size(), 10u);
    std::uint32_t seed = std::random_device{}();
    std::mt19937 random(seed);
    std::vector<moment> chosen;
    while (chosen.size() < 120) {
        std::vector<moment> round = moments;
        std::shuffle(round.begin(), round.end(), random);
        chosen.insert(chosen.end(), round.begin(), round.end());
    }
    chosen.resize(120);

    stopped_runs r = stop_at(chosen, SIGKILL);
    for (const std::string& f : r.faults)
        ADD_FAILURE() << f << " (seed " << seed << ")";
    std::cout << chosen.size() << " commits killed at " << moments.size() << " moments (seed " << seed
              << "): " << r.all_old << " all old, " << r.all_new << " all new, " << r.mixed
              << " mixed; hidden temporaries left by " << r.with_leftovers << "\n";
    // The moments span the commit: before the renames, between them, after them.
    EXPECT_GT(r.all_old, 0);
    EXPECT_GT(r.mixed, 0);
    EXPECT_GT(r.all_new, 0);
}

// A signal that can be caught, at every moment of the commit, takes its
// hidden files with it, and waits for the renames when they have begun.
TEST_F(signalled_commit, terminated_at_any_moment_leaves_no_temporary_and_no_mix)
{
    SKIP_WITHOUT_STRACE();
    std::vector<moment> moments = commit_moments();
    ASSERT_GT(moments.size(), 10u);
    stopped_runs r = stop_at(moments, SIGTERM);
    for (const std::string& f : r.faults)
        ADD_FAILURE() << f;
    EXPECT_EQ(r.with_leftovers, 0);
    EXPECT_EQ(r.mixed, 0);
    EXPECT_GT(r.all_old, 0);
    EXPECT_GT(r.all_new, 0);
}

struct read_failure_case {
    const char* name;
    std::vector<std::string> args;
    int failing_read;  // the first read of the recording that fails; 0: the default decoder's second read
    const char* message;
};

void PrintTo(const read_failure_case& c, std::ostream* os) { *os << c.name; }

class failing_disk : public commit, public ::testing::WithParamInterface<read_failure_case> {
protected:
    // In rescue mode both decoders read the recording, each through a
    // descriptor of its own, the rescue decoder's opened last but read first:
    // which read of the file is the default decoder's second, in a trace.
    int default_decoders_second_read(const std::vector<std::string>& args)
    {
        std::vector<system_call> reads;
        traced_grab({"-y", "-P", dir / args.front(), "-e", "trace=read"}, &reads, args);
        put_earlier_outputs(dir);
        if (reads.empty())
            return 0;
        std::string first_descriptor = reads.front().args.substr(0, reads.front().args.find('<'));
        int of_default = 0;
        for (std::size_t i = 0; i < reads.size(); ++i)
            if (!reads[i].args.starts_with(first_descriptor + "<") && ++of_default == 2)
                return static_cast<int>(i) + 1;
        return 0;
    }
};

// A lasting read error is no end of the recording: a failure, named, and the
// earlier outputs stay.
TEST_P(failing_disk, fails_the_run_naming_the_recording_and_the_reason)
{
    SKIP_WITHOUT_STRACE();
    const read_failure_case& c = GetParam();
    if (c.args.front() == "fast.wav") {
        tape_options fast;
        fast.rate = 48000;  // only the rescue decoder reads it
        write_tape_wav(dir / "fast.wav", generated_records(4, 3), fast);
        for (const char* ext : {"cas", "hex"})
            write_file(dir / (std::string("fast.") + ext), earlier(std::string("fast.") + ext));
    }
    int failing_read = c.failing_read != 0 ? c.failing_read : default_decoders_second_read(c.args);
    ASSERT_GT(failing_read, 0);
    program_result r = traced_grab(failing_reads_of(dir / c.args.front(), failing_read), nullptr, c.args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Done processing"), std::string::npos) << r.err;
    for (const std::string& name : dir.entries()) {
        EXPECT_FALSE(is_hidden_temporary(name)) << name;
        if (name.ends_with(".cas") || name.ends_with(".hex") || name.ends_with(".fsk")) {
            EXPECT_EQ(read_file(dir / name), earlier(name));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    reads, failing_disk,
    ::testing::Values(
        read_failure_case{"in_the_header", {"tape.wav"}, 1, "Cannot read wave file TAPE.WAV: Input/output error\n"},
        read_failure_case{"in_the_samples", {"tape.wav", "/f"}, 3, "Cannot read wave file TAPE.WAV: Input/output error\n"},
        read_failure_case{"in_rescue_mode_of_the_default_decoder", {"tape.wav", "/r"}, 0,
                          "Cannot read wave file TAPE.WAV: Input/output error\n"},
        read_failure_case{"in_rescue_mode_when_the_rescue_decoder_opens_it", {"tape.wav", "/r"}, 1,
                          "Cannot read sound file tape.wav: Input/output error\n"},
        read_failure_case{"in_rescue_mode_of_the_rescue_decoder", {"fast.wav", "/r"}, 20,
                          "Cannot read sound file fast.wav: Input/output error\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
