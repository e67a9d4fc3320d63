#pragma once
// A SHA-256 that hashes on a thread of its own, for the digest's pair reading: the committed value
// of a pair costs no hashing time on the thread that hashes the current one. Private to the
// module.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "recovery/sha256_stream.hpp"

namespace quillance::recovery {

// A second SHA-256 fed on a thread of its own, so that the committed value of a pair costs no
// hashing time on the thread that hashes the current one. Blocks are shared, not copied; the
// queue is bounded so that memory stays flat when this lane falls behind.
class HashLane {
 public:
  HashLane() : thread_([this] { run(); }) {}
  ~HashLane() {
    close();
    if (thread_.joinable()) thread_.join();
  }
  HashLane(const HashLane&) = delete;
  HashLane& operator=(const HashLane&) = delete;

  void push(std::shared_ptr<const std::string> text) {
    if (text->empty()) return;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queued_ < kMaxQueued; });
    queued_ += text->size();
    queue_.push_back(std::move(text));
    ready_.notify_one();
  }
  void push(std::string_view text) { push(std::make_shared<const std::string>(text)); }
  // Waits for every pushed block; empty when any step of the hash failed.
  std::string finish() {
    close();
    if (thread_.joinable()) thread_.join();
    return hash_.final_hex();
  }

 private:
  static constexpr std::size_t kMaxQueued = 64 << 20;
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  void run() {
    for (;;) {
      std::shared_ptr<const std::string> text;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        text = std::move(queue_.front());
        queue_.pop_front();
      }
      hash_.update(*text);
      std::lock_guard lock(mutex_);
      queued_ -= text->size();
      room_.notify_one();
    }
  }

  Sha256Stream hash_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_ = 0;
  bool closed_ = false;
  std::thread thread_;  // last: it starts once everything it uses is built
};

}  // namespace quillance::recovery
