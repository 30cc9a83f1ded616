// Every saved fuzz input (the seeds and the inputs of the bugs fuzzing found,
// tests/fuzz/corpus and tests/fuzz/regressions) through the same entries the
// fuzz targets call, natively and under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/entries.h"

namespace varlen {
namespace {

std::filesystem::path InputsRoot() {
#ifdef _WIN32
  return std::filesystem::path("Z:" VARLEN_FUZZ_INPUTS);  // the Unix tree as Wine's Z: drive
#else
  return std::filesystem::path(VARLEN_FUZZ_INPUTS);
#endif
}

TEST(FuzzInputs, EverySavedInputPassesItsEntry) {
  size_t count = 0;
  const fuzz::Target* targets = fuzz::Targets(count);
  int inputs = 0;
  for (size_t i = 0; i < count; ++i) {
    for (const char* kind : {"corpus", "regressions"}) {
      const auto dir = InputsRoot() / kind / targets[i].name;
      if (!std::filesystem::is_directory(dir)) continue;
      for (const auto& file : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(file.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        SCOPED_TRACE(file.path().string());
        targets[i].entry(bytes.str());  // aborts on a failure
        ++inputs;
      }
    }
  }
  EXPECT_GT(inputs, 10) << "no saved inputs under " << InputsRoot().string();
}

}  // namespace
}  // namespace varlen
