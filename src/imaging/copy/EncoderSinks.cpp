#include "imaging/copy/EncoderSinks.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

class OverlappedEncoderSink : public RowSink {
 public:
  OverlappedEncoderSink(Encoder& encoder, std::size_t stride) : encoder_(encoder), stride_(stride) {
    for (std::size_t i = 0; i < kSlots; ++i) free_.push_back(i);
    thread_ = std::thread([this] { Encode(); });
  }
  OverlappedEncoderSink(const OverlappedEncoderSink&) = delete;
  OverlappedEncoderSink& operator=(const OverlappedEncoderSink&) = delete;
  ~OverlappedEncoderSink() override { Stop(true); }

  void Put(const std::uint8_t* rows, int count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    const std::size_t slot = free_.front();
    free_.pop_front();
    lock.unlock();
    std::vector<std::uint8_t>& buffer = buffers_[slot];
    buffer.assign(rows, rows + static_cast<std::size_t>(count) * stride_);
    lock.lock();
    full_.push_back({slot, count});
    changed_.notify_all();
  }

  void Finish() override {
    Stop(false);
    if (failure_) std::rethrow_exception(failure_);
    encoder_.Finish();
  }

 private:
  static constexpr std::size_t kSlots = 4;

  void Encode() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !full_.empty() || closing_; });
      if (full_.empty() || abandoned_) return;
      const auto [slot, count] = full_.front();
      full_.pop_front();
      lock.unlock();
      try {
        encoder_.WriteRows(buffers_[slot].data(), count);
      } catch (...) {
        lock.lock();
        failure_ = std::current_exception();
        changed_.notify_all();
        return;
      }
      lock.lock();
      free_.push_back(slot);
      changed_.notify_all();
    }
  }

  // Waits for the encoding thread: after the bands given (finishing) or at once (abandoning).
  void Stop(bool abandon) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      abandoned_ = abandoned_ || abandon;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  Encoder& encoder_;
  const std::size_t stride_;
  std::array<std::vector<std::uint8_t>, kSlots> buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<std::pair<std::size_t, int>> full_;
  bool closing_ = false, abandoned_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<RowSink> MakeOverlappedEncoderSink(Encoder& encoder, int width) {
  try {
    return std::make_unique<OverlappedEncoderSink>(encoder, static_cast<std::size_t>(width) * 3);
  } catch (const std::system_error&) {
    return nullptr;  // no thread to be had
  }
}

}  // namespace quillmere
