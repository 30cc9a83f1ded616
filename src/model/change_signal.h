#pragma once
// The "changed" notification of a model. The window's listener (slot 0) and
// any number of subscribers are called after each change, outside the model's
// lock; they must be cheap and must not block.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace varlen {

class ChangeSignal {
 public:
  using Listener = std::function<void()>;

  void SetListener(Listener listener) { Put(0, std::move(listener)); }
  int Subscribe(Listener listener) {
    int token;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      token = next_++;
    }
    Put(token, std::move(listener));
    return token;
  }
  void Unsubscribe(int token) { Put(token, nullptr); }

  // Raised once a row while a big listing is read: it takes one reference
  // to the current list of listeners and allocates nothing.
  void Raise() const {
    std::shared_ptr<const std::vector<Listener>> listeners;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listeners = snapshot_;
    }
    if (listeners)
      for (const Listener& listener : *listeners) listener();
  }

 private:
  void Put(int token, Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener)
      listeners_[token] = std::move(listener);
    else
      listeners_.erase(token);
    // A Raise running meanwhile keeps the list it took.
    auto snapshot = std::make_shared<std::vector<Listener>>();
    for (const auto& [key, value] : listeners_) snapshot->push_back(value);
    snapshot_ = std::move(snapshot);
  }

  mutable std::mutex mutex_;
  std::map<int, Listener> listeners_;
  std::shared_ptr<const std::vector<Listener>> snapshot_;
  int next_ = 1;
};

}  // namespace varlen
