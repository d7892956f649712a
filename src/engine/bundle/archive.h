#pragma once
// Reading bundle archives from untrusted bytes: every name, size and count is checked before
// anything is used, and every failure is a message, never a crash.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bundle/format.h"

struct zip;

namespace engine::bundle {

struct ArchiveLimits {
    uint64_t max_entries = 65536;
    uint64_t max_entry_size = 256ull << 20;
    uint64_t max_index_size = 16ull << 20;
};

// An opened bundle archive: its checked index and its entries, read on demand.
class Archive {
public:
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The archive with a valid index whose every asset entry exists, or none with the reason.
    // Entry sizes and methods are checked when an entry is read.
    static std::unique_ptr<Archive> open(std::string bytes, std::string* error, const ArchiveLimits& limits = {});

    const BundleIndex& index() const noexcept { return index_; }
    // The bytes of the index's asset i; none with the reason when the entry is damaged.
    std::optional<std::string> read_asset(size_t i, std::string* error) const;

private:
    Archive() = default;
    bool parse_index(std::string& json, std::string* error);

    std::string bytes_;  // the archive, which libzip reads in place
    zip* za_ = nullptr;
    BundleIndex index_;
    std::vector<uint64_t> entry_of_asset_;
    ArchiveLimits limits_;
};

}  // namespace engine::bundle
