// Rescue mode runs the default decode first, to its end, and merges its
// records with the rescue decoder's as the rescue decode goes: until then they
// wait here, in a temporary file (gone with the process however it ends),
// not in memory. Read back once, in the order they came.
#pragma once

#include "decoded_record.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

class record_spool final : public record_sink {
public:
    void take(decoded_record record) override;

    // The records are all in: false after a failure, which error() describes.
    bool rewind();
    // The next record, none at the end or after a failure.
    std::optional<decoded_record> next();

    // How far before the furthest first start bit of the records before it a
    // record may reach with its leader: every record still to be read begins
    // no earlier than that much before the furthest first start bit read.
    std::uint64_t reach_back() const { return reach_back_; }

    // "Cannot keep the default decoder's records in a temporary file in FOLDER: REASON", or empty.
    const std::string& error() const { return error_; }

private:
    void fail();

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, std::fclose};
    std::uint64_t furthest_start_ = 0;
    std::uint64_t reach_back_ = 0;
    std::string error_;
};
