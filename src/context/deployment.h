#pragma once
// Deployment settings compiled in from CMake cache variables; tests point them
// at their own simulator, and shrink the limits a listing lives by.
#include <cstddef>
#include <cstdint>

#include "text/byte_text.h"

namespace varlen {

inline constexpr std::size_t kSpoolMemoryBytes = 1u << 20;
// A listing of 1,000,000 shops is some 63 MB: 1 GiB is a size no real
// listing reaches, and an endless body stops there.
inline constexpr std::uint64_t kMaxListingBytes = std::uint64_t{1} << 30;
// Left free on the drive of the temporary folder (mostly the system drive).
inline constexpr std::uint64_t kScratchReserveBytes = std::uint64_t{1} << 30;

// What a listing may take of this machine while it downloads.
struct ListingLimits {
  std::size_t memoryBytes = kSpoolMemoryBytes;  // not read yet, in memory; the rest in a scratch file
  std::uint64_t maxBytes = kMaxListingBytes;    // the whole body
  std::uint64_t reserveBytes = kScratchReserveBytes;
};

struct Deployment {
  Text configEndpoint = VARLEN_CONFIG_ENDPOINT;
  Text presenceHost = VARLEN_PRESENCE_HOST;
  Text helpPageUrl = VARLEN_HELP_PAGE_URL;
  ListingLimits listing;
};

}  // namespace varlen
