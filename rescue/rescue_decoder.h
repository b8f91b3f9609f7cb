// The rescue decode of a whole recording: one demodulator for every channel
// and, with several channels, one for their mean, each channel moved back by
// its measured delay; for each record on the tape one reading, the first in
// that order that is verified (then the first whose sync bytes, data and
// checksum hold), doubted when two verified ones differ. Each record's reading
// is chosen and handed on as soon as no reading still to come can overlap it,
// so that what the decode holds does not grow with the recording.
#pragma once

#include "decoded_record.h"
#include "rescue_demodulator.h"
#include "sound_reader.h"

#include <vector>

// The readings chosen, one per record, in tape order, good or not. Reads the
// recording to its end; a read failure ends the decode early and leaves its
// message in reader.error(). When the recording ends early (reader.cut_short()),
// a record it ends inside is doubted as cut short. With stretches, the stretches
// of two-tone signal that hold no record, in tape order (as the one channel, or
// the channels' mean, sounds).
std::vector<rescued_record> rescue_readings(sound_reader& reader, std::vector<two_tone_stretch>* stretches = nullptr);

// The same records handed to the sink as they are chosen, in tape order, the
// stretches as they close, and after each block of the recording how far the
// tape is settled (sink.settled_before); the records of the recording's end
// come after the last of those.
void rescue_recording(sound_reader& reader, record_sink& sink);
