// Real-time scheduling for the stretches of playback whose edges must come on
// time: asked for when one begins, given back when it ends. Where the system
// does not grant it, standard error says so, once.
#pragma once

#include <sched.h>

class realtime_priority {
public:
    void raise();
    void lower();

private:
    bool raised_ = false;
    bool refusal_told_ = false;
    int policy_ = SCHED_OTHER;  // what the program ran with before
    sched_param param_{};
};
