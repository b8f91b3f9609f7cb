// The rescue decode of a whole recording: one demodulator for every channel
// and, with several channels, one for their sum; for each record on the tape
// the first good reading in that order wins.
#pragma once

#include "decoded_record.h"
#include "rescue_demodulator.h"
#include "sound_reader.h"

#include <vector>

// The readings chosen, one per record, in tape order, good or not. Reads the
// recording to its end; a read failure ends the decode early and leaves its
// message in reader.error().
// With stretches, the stretches of two-tone signal that hold no record, in tape
// order (as the one channel, or the channels' mean, sounds).
std::vector<rescued_record> rescue_readings(sound_reader& reader, std::vector<two_tone_stretch>* stretches = nullptr);

// The same records handed to the sink, in tape order, and the stretches.
void rescue_recording(sound_reader& reader, record_sink& sink);
