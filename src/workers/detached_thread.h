#pragma once
// A thread that nobody joins.
#include <functional>

namespace varlen {

// Runs `body` on a new thread that is detached before `body` starts, so the
// thread can never end while it is still joinable. With MinGW's winpthreads a
// thread that ended joinable and was detached afterwards hands its record
// back while its own exit still writes to it; the next thread started may
// then never run. Throws std::system_error when no thread can be made.
void StartDetachedThread(std::function<void()> body);

}  // namespace varlen
