#pragma once
// One entry per parser of remote bytes and per text routine they use. The
// fuzz targets call them with generated inputs; the normal suite calls them
// with every saved input (seeds and the inputs of bugs found), natively and
// under Wine. An entry aborts (through a sanitizer, or by a failed check)
// when the code under test misbehaves.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varlen::fuzz {

using Entry = void (*)(std::string_view data);

struct Target {
  const char* name;  // also the folder of its inputs
  Entry entry;
};

// Every target, in a fixed order.
const Target* Targets(std::size_t& count);

}  // namespace varlen::fuzz
