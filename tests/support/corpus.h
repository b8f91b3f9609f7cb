// The real cassette image kept beside the project. A user's clone has no such
// folder, and the tests that read it are then skipped, saying what is missing.
#pragma once

#include "run_program.h"

#include <gtest/gtest.h>

#include <string>

inline std::string corpus_image_path()
{
    return std::string(CORPUS_DIR) + "/cas/retroload_rl_bin.cas";
}

// Skips the running test when the corpus image is absent.
#define SKIP_WITHOUT_CORPUS_IMAGE()                                                                     \
    do {                                                                                                \
        if (!file_exists(corpus_image_path()))                                                          \
            GTEST_SKIP() << "the real cassette image " << corpus_image_path() << " is not here; "       \
                         << "it lies beside the project's own checkout, not in a clone of it";          \
    } while (0)
