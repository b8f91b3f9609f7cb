// The run of tapefeed: the command line or the dialog, the cassette image,
// one playback.
#pragma once

int feed_main(int argc, char** argv);
