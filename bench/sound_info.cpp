// Prints what libsndfile reads of a sound file: "FORM FRAMES RATE", FORM the
// name of its container (WAV, RF64, ...), FRAMES what a reader gets to the end.
#include <sndfile.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sound_info FILE\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "sound_info: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    SF_FORMAT_INFO form{};
    form.format = info.format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &form, sizeof form);
    // Counted by reading, not taken from the header: what a player really gets.
    static short block[1 << 16];
    long long frames = 0;
    for (sf_count_t got; (got = sf_readf_short(file, block, (1 << 16) / info.channels)) > 0;)
        frames += got;
    std::printf("%s %lld %d\n", form.extension ? form.extension : "?", frames, info.samplerate);
    sf_close(file);
    return 0;
}
