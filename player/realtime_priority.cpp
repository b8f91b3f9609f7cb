#include "realtime_priority.h"

#include "console.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace {

// Above every ordinary process, below the kernel's interrupt threads, which
// carry the line's own work.
constexpr int wanted_priority = 10;

bool set_fifo_priority(int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

}  // namespace

void realtime_priority::raise()
{
    if (raised_)
        return;
    policy_ = sched_getscheduler(0);
    int base_policy = policy_ & ~SCHED_RESET_ON_FORK;
    // Started real-time already (chrt): kept as it is.
    if (base_policy == SCHED_FIFO || base_policy == SCHED_RR || sched_getparam(0, &param_) != 0)
        return;
    bool granted = set_fifo_priority(wanted_priority);
    rlimit limit;
    // A user may be granted a lower real-time priority than wanted (ulimit -r).
    if (!granted && errno == EPERM && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur >= 1 &&
        limit.rlim_cur < static_cast<rlim_t>(wanted_priority))
        granted = set_fifo_priority(static_cast<int>(limit.rlim_cur));
    raised_ = granted;
    if (granted || refusal_told_)
        return;
    print_diagnostic("Real-time scheduling is not granted (%s): on a busy machine the edges of fsk signals may "
                     "come late; an rtprio limit (ulimit -r) grants it.\n",
                     std::strerror(errno));
    refusal_told_ = true;
}

void realtime_priority::lower()
{
    if (raised_)
        sched_setscheduler(0, policy_, &param_);
    raised_ = false;
}
