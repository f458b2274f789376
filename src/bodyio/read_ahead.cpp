/*
 * Runs a producer on a worker thread and passes its pieces to the reader through a bounded queue.
 * The mutex guards the queue, the spare buffers and the stop flag; the current piece belongs to
 * the reader and is copied from without a lock. Used buffers go back to the worker for refilling.
 */
#include "bodyio/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/ctrl_c.h"

namespace {

constexpr auto waiting_cadence = std::chrono::milliseconds(100);

}  // namespace

void BodyReadAhead::start(Producer producer, size_t piece_size, size_t pieces_ahead) {
  // Joins any earlier worker, since assigning to a std::thread that is still joinable would
  // terminate the program.
  stop();
  producer_ = std::move(producer);
  piece_size_ = std::max<size_t>(piece_size, 1);
  pieces_ahead_ = std::max<size_t>(pieces_ahead, 1);
  // CTRL-C belongs to the main thread, not to the decoder in a file read.
  const InterruptsHeld held;
  worker_ = std::thread([this] { decode_loop(); });
}

void BodyReadAhead::decode_loop() {
  for (;;) {
    std::vector<uint8_t> data;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_signal_.wait(lock, [this] { return stopping_ || filled_.size() < pieces_ahead_; });
      if (stopping_) return;
      if (!spare_.empty()) {
        data = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    data.resize(piece_size_);
    // Runs without the lock, so the reader can take queued pieces during a slow decode.
    const BodyPiece piece = producer_(data.data(), data.size());
    const bool last = piece.ending != BodyEnding::none;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      filled_.push_back(Filled{std::move(data), piece});
    }
    filled_signal_.notify_one();
    if (last) return;
  }
}

// Must not be called once ended_ is set: the worker has then returned, nothing more is queued, and
// the loop would wait forever.
void BodyReadAhead::take_next(const std::function<void()>& waiting) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!current_.data.empty()) spare_.push_back(std::move(current_.data));
  while (filled_.empty()) {
    if (filled_signal_.wait_for(lock, waiting_cadence) == std::cv_status::timeout && filled_.empty()) {
      // The callback runs unlocked so that it does not hold up the worker.
      lock.unlock();
      waiting();
      lock.lock();
    }
  }
  current_ = std::move(filled_.front());
  filled_.pop_front();
  offset_ = 0;
  ended_ = current_.piece.ending != BodyEnding::none;
  lock.unlock();
  room_signal_.notify_one();
}

BodyRead BodyReadAhead::read(uint8_t* buffer, size_t length, const std::function<void()>& waiting) {
  BodyRead result;
  if (length == 0) return result;
  // A read may span pieces: 300000 bytes take 262144 from one full piece and 37856 from the next.
  // An ending is reported only after the bytes before it are used up.
  while (result.delivered < length) {
    if (current_left()) {
      const size_t n = std::min(length - result.delivered, current_.piece.bytes - offset_);
      std::memcpy(buffer + result.delivered, current_.data.data() + offset_, n);
      offset_ += n;
      result.delivered += n;
      continue;
    }
    if (ended_) {
      result.ending = current_.piece.ending;
      result.code = current_.piece.code;
      return result;
    }
    take_next(waiting);
  }
  // A decoder asked for exactly the bytes left reports its stream end in
  // the same call; look one piece ahead to tell whether that is the case.
  if (!current_left() && !ended_) take_next(waiting);
  if (ended_ && !current_left() && current_.piece.ending == BodyEnding::stream_end)
    result.ending = BodyEnding::stream_end;
  return result;
}

void BodyReadAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so the worker cannot miss it between its check and its sleep. A producer
    // call already running is waited for, and decoded pieces not yet read are dropped.
    stopping_ = true;
  }
  room_signal_.notify_all();
  if (worker_.joinable()) worker_.join();
  filled_.clear();
  spare_.clear();
  current_ = Filled{};
  offset_ = 0;
  ended_ = false;
  // Cleared only after the join, so that a later start() gets a worker that runs.
  stopping_ = false;
  producer_ = nullptr;
}
