#pragma once
// Heap bytes in use and their peak, counted by the memory tests' own
// operator new (counting_new.cpp, linked into their program only).
#include <atomic>

namespace varlen::testing_support {

extern std::atomic<long long> liveBytes, peakBytes;

}  // namespace varlen::testing_support
