// Every allocation of the memory tests' program goes through here, so a test
// can tell how many heap bytes a job holds.
#include "counting_new.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace varlen::testing_support {

// liveBytes is the sum of the sizes asked for by blocks not yet released; peakBytes is the highest
// value liveBytes has reached.
std::atomic<long long> liveBytes{0}, peakBytes{0};

}  // namespace varlen::testing_support

namespace {

using varlen::testing_support::liveBytes;
using varlen::testing_support::peakBytes;

constexpr std::size_t kHeader = 16;  // keeps the block's size, and the alignment

// Stores n in the header's first bytes and hands out the address just past it; only n, not the
// header, is counted. The loop raises peakBytes to now unless another thread already set it
// higher: a failed compare_exchange_weak reloads peak, so with live going from 100 to 140 and peak
// at 120 it stores 140, while a peak of 150 ends the loop untouched.
void* Allocate(std::size_t n) noexcept {
  auto* block = static_cast<char*>(std::malloc(n + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &n, sizeof n);
  const long long now = liveBytes += static_cast<long long>(n);
  long long peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return block + kHeader;
}

// Reads the size back from the header, so every pointer passed here must come from Allocate; null
// is ignored.
void Release(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  std::size_t n;
  std::memcpy(&n, block, sizeof n);
  liveBytes -= static_cast<long long>(n);
  std::free(block);
}

}  // namespace

// Only this form and the array form throw; the nothrow forms return Allocate's null.
void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
