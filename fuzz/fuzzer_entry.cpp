// The libFuzzer entry of one target; FUZZ_BODY names its body in fuzz_targets.h.
#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sanitizer/common_interface_defs.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The decoder waits for a key after a buffer panic; a fuzzer must not.
    if (std::freopen("/dev/null", "r", stdin) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (const char* broken = FUZZ_BODY(data, size)) {
        // Goes where the sanitizer reports go, which -close_fd_mask keeps.
        std::string summary = std::string("SUMMARY: tapetools: broken-invariant: ") + broken;
        __sanitizer_report_error_summary(summary.c_str());
        std::abort();
    }
    return 0;
}
