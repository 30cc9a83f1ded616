// A libFuzzer target over one entry, chosen at build time.
#include <cstring>

#include "entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const varlen::fuzz::Entry entry = [] {
    size_t count = 0;
    const varlen::fuzz::Target* targets = varlen::fuzz::Targets(count);
    for (size_t i = 0; i < count; ++i)
      if (std::strcmp(targets[i].name, VARLEN_FUZZ_TARGET) == 0) return targets[i].entry;
    __builtin_trap();
  }();
  entry(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
