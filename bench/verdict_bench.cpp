// How far rescue mode's verdicts can be trusted: for each condition, tapes
// rendered by the synthesiser go through the built tapegrab /r, once as a
// 16-bit WAV (both decoders) and once as the same samples in float (which only
// the rescue decoder reads); the images are compared with the source.
//
//   verdict_bench --list                 the jobs, one a line
//   verdict_bench TAPEGRAB WORKDIR JOB   one job: a line of raw counts
//
// bench/verdict_bench.sh runs every job and sums them per condition.
#include "image_check.h"
#include "other_sounds.h"
#include "rescue_conditions.h"
#include "run_program.h"
#include "sound_file_writer.h"
#include "tape_synth.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

// In the music and noise conditions records, timeline and leader_ms stay empty, so any record a
// decoder reports there matches no source. Those scenes also keep the default rate, while tape()
// overwrites it with the rate it rendered at.
struct scene {
    std::vector<tape_record> records;
    std::vector<rendered_record> timeline;
    std::vector<double> leader_ms;  // each record's leader as rendered
    std::vector<double> samples;
    std::uint32_t rate = 44100;
};

// make runs only for the job that main picks, so building the whole table renders no sound. The
// part number serves as an offset to the seeds, which lets a part be repeated alone and still give
// the same tape.
struct job_kind {
    std::string name;
    unsigned parts;
    std::function<scene(unsigned part)> make;
};

scene tape(const std::vector<tape_record>& records, const tape_options& options)
{
    scene s;
    s.records = records;
    s.rate = options.rate;
    // Rendering fills the timeline that leaders_ms reads on the next line, so the two cannot
    // change places. Of what the renderer returns only the first element is kept, to go into a
    // file of one channel.
    s.samples = render_tape_samples(records, options, &s.timeline).front();
    s.leader_ms = leaders_ms(s.timeline, options.rate);
    return s;
}

// A condition of count records a part, with the seed of the part.
job_kind tapes(std::string name, unsigned parts, std::uint32_t count, tape_options options)
{
    // The lambda outlives this call, so it captures count and options by value. Records and damage
    // get separate seeds: part 3 uses 1003 for the records and 103 for the damage.
    return {std::move(name), parts, [=](unsigned part) {
                tape_options o = options;
                o.seed = 100 + part;
                return tape(test_records(count, 1000 + part), o);
            }};
}

tape_options with(std::function<void(tape_options&)> change)
{
    // Starts from the defaults, so a condition names only what it changes, and a change may read a
    // default, as the tone conditions do with the amplitude.
    tape_options o;
    change(o);
    return o;
}

// White noise at dbfs (RMS against full scale) for the first seconds, then the tape.
scene after_hiss(double dbfs, unsigned part)
{
    scene s = tape(generated_records(40, 2000 + part), tape_options{});
    // Decibels of amplitude divide by 20: -35 dBFS becomes an RMS of about 0.018 and -45 dBFS one
    // of about 0.0056.
    std::vector<double> hiss = white_noise(s.rate, 3, std::pow(10.0, dbfs / 20), 7 + part);
    // The timeline is not moved by the three seconds put in front, so its sample positions no
    // longer index samples. The leader lengths were worked out before and stay right, being
    // durations.
    s.samples.insert(s.samples.begin(), hiss.begin(), hiss.end());
    return s;
}

// Every record after a 10 s leader with a few ms of space tone in its middle.
scene clicks_in_leaders(unsigned part)
{
    std::vector<tape_record> records = generated_records(20, 3000 + part);
    for (tape_record& r : records)
        r.leader_ms = 10000;
    tape_options options;
    scene s = tape(records, options);
    for (const rendered_record& r : s.timeline) {
        // The leader of 10 s set above ends where the record starts, so 5 s back is its middle,
        // 220500 samples at 44100 Hz. The subtraction is unsigned and relies on that long leader:
        // a start below 5 s would wrap round.
        const std::uint64_t middle = r.start_sample - 5 * options.rate;
        const auto length = static_cast<std::uint64_t>(0.004 * options.rate);
        // At 44100 Hz the length is 176.4, cut to 176 samples. They replace the leader tone rather
        // than add to it, at the same amplitude, so the level does not jump with the frequency.
        for (std::uint64_t i = 0; i < length; ++i)
            s.samples[middle + i] = options.amplitude * std::sin(2 * std::numbers::pi * space_hz * static_cast<double>(i) / options.rate);
    }
    return s;
}

// A name is also part of a job argument, a directory name and the first field of the output line.
// It must therefore hold no colon, where main splits the job, no slash and no blank.
std::vector<job_kind> job_kinds()
{
    std::vector<job_kind> kinds{
        tapes("noise_13_dB", 4, 250, with([](tape_options& o) { o.damage.snr_db = 13; })),
        tapes("two_full_dropouts_a_record", 8, 250, with([](tape_options& o) {
                  o.damage.dropout_ms = 3;
                  o.damage.dropout_every_ms = 1100;
                  o.damage.dropout_level = 0;
                  o.damage.snr_db = 30;
              })),
        tapes("tone_3500_Hz_at_signal_level", 8, 250, with([](tape_options& o) {
                  // Reads the amplitude the options already hold, so the tone follows the signal's
                  // level if that default changes.
                  o.damage.tone = o.amplitude;
                  o.damage.tone_hz = 3500;
              })),
        tapes("tone_4700_Hz_at_signal_level", 8, 250, with([](tape_options& o) {
                  o.damage.tone = o.amplitude;
                  o.damage.tone_hz = 4700;
              })),
        tapes("tone_6000_Hz_at_signal_level", 8, 250, with([](tape_options& o) {
                  o.damage.tone = o.amplitude;
                  o.damage.tone_hz = 6000;
              })),
        tapes("wow_10_percent_at_0_5_Hz", 8, 250, with([](tape_options& o) { o.wow = {0.10, 0.5}; })),
        tapes("wow_6_percent_at_2_Hz", 8, 250, with([](tape_options& o) { o.wow = {0.06, 2}; })),
        tapes("noise_30_dB", 2, 40, with([](tape_options& o) { o.damage.snr_db = 30; })),
        {"hiss_at_-45_dBFS_before", 2, [](unsigned part) { return after_hiss(-45, part); }},
        {"hiss_at_-35_dBFS_before", 2, [](unsigned part) { return after_hiss(-35, part); }},
        {"click_in_10_s_leaders", 2, clicks_in_leaders},
        {"music_10_min", 1, [](unsigned part) {
             scene s;
             s.samples = synthetic_music(s.rate, 600, 11 + part);
             return s;
         }},
        {"noise_10_min", 1, [](unsigned part) {
             // An RMS of 0.1 is -20 dBFS by the formula in after_hiss.
             scene s;
             s.samples = white_noise(s.rate, 600, 0.1, 12 + part);
             return s;
         }},
    };
    // The existing rescue tests' conditions, 400 records each.
    for (const condition& c : exact_conditions())
        if (c.options.channels == 1 && c.options.bits <= 16)
            kinds.push_back(tapes(std::string("existing_") + c.name, 4, 100, c.options));
    kinds.push_back(tapes("existing_white_noise_8_dB", 4, 100, with([](tape_options& o) { o.damage.snr_db = 8; })));
    kinds.push_back(tapes("existing_wow_3_percent_and_flutter", 4, 100, with([](tape_options& o) {
                              o.wow = {0.03, 0.5};
                              o.flutter = {0.005, 12};
                          })));
    kinds.push_back(tapes("existing_white_noise_5_dB_at_22050", 4, 100, with([](tape_options& o) {
                              o.rate = 22050;
                              o.damage.snr_db = 5;
                          })));
    // One dropout each 500 ms makes two a second. Unlike two_full_dropouts_a_record, this leaves
    // the dropout level and the noise at their defaults.
    kinds.push_back(tapes("existing_dropouts_of_3_ms_twice_a_second", 4, 100, with([](tape_options& o) {
                              o.damage.dropout_ms = 3;
                              o.damage.dropout_every_ms = 500;
                          })));
    return kinds;
}

void write_samples(const std::string& path, const scene& s, std::uint16_t bits)
{
    // The rate comes from the scene, so a tape rendered at 22050 Hz is also labelled so in its
    // file. The 1 is the channel count, as a scene holds a single channel.
    sound_file_writer writer(path, {s.rate, 1, bits, false});
    writer.write(s.samples);
    writer.close();
}

struct outcome {
    image_outcome image;
    int exit_code;
};

outcome run_grab(const std::string& tapegrab, const std::string& dir, const std::string& name, const scene& s)
{
    run_options options;
    options.work_dir = dir;
    options.timeout_seconds = 3600;
    // The program gets the bare file name and runs inside dir, and its image and listing are then
    // looked for there under the same stem. A non-zero exit code does not stop the job but is
    // handed on with the counts, since bad records alone can cause one.
    program_result r = run_program(tapegrab, {name + ".wav", "/r"}, options);
    return {compare_image(s.records, s.leader_ms, dir + "/" + name + ".cas", dir + "/" + name + ".hex"), r.exit_code};
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<job_kind> kinds = job_kinds();
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const job_kind& k : kinds)
            for (unsigned p = 0; p < k.parts; ++p)
                std::printf("%s:%u\n", k.name.c_str(), p);
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: verdict_bench --list | verdict_bench TAPEGRAB WORKDIR JOB\n");
        return 2;
    }
    const std::string job = argv[3];
    const std::string name = job.substr(0, job.find(':'));
    // The job must look as --list prints it: "music_10_min:0" splits into the name and part 0.
    // std::stoul throws when no number follows.
    const unsigned part = static_cast<unsigned>(std::stoul(job.substr(job.find(':') + 1)));
    for (const job_kind& k : kinds) {
        if (k.name != name)
            continue;
        const std::string dir = std::string(argv[2]) + "/" + name + "." + std::to_string(part);
        std::filesystem::create_directories(dir);
        // One rendering feeds both files, so a difference between the two results comes from the
        // sample format and the decoders that accept it, not from another tape.
        scene s = k.make(part);
        write_samples(dir + "/both.wav", s, 16);
        write_samples(dir + "/alone.wav", s, 32);
        outcome alone = run_grab(argv[1], dir, "alone", s);
        outcome both = run_grab(argv[1], dir, "both", s);
        // Only after both comparisons, which read the outputs in this directory. Ten minutes at
        // 44100 Hz are 26460000 samples, about 53 MB at 16 bits and 106 MB at 32, so jobs left
        // behind would soon fill a disk.
        std::filesystem::remove_all(dir);
        // name records | alone: exact exact_ok wrong_ok other | /r: exact exact_ok wrong_ok other dups order exit leader
        const image_outcome& a = alone.image;
        const image_outcome& b = both.image;
        // The name goes out without its part, so the lines of one condition share their first
        // field and can be summed.
        std::printf("%s %zu %u %u %u %u %u %u %u %u %u %u %d %.4f\n", name.c_str(), s.records.size(), a.exact,
                    a.exact_ok, a.wrong_ok, a.other, b.exact, b.exact_ok, b.wrong_ok, b.other, b.duplicates,
                    b.out_of_order, both.exit_code, b.worst_leader);
        return 0;
    }
    std::fprintf(stderr, "verdict_bench: no job %s\n", job.c_str());
    return 2;
}
