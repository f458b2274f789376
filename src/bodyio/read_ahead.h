#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Decodes the compressed container body on a thread of its own while the
// restore works on the bytes already decoded, so that the body decoder and
// the stream rebuilds overlap instead of taking turns.
//
// The producer fills a piece of decoded data and says how the body goes on.
// Whatever ends the body (its stream end, its input running dry, an error)
// is handed to the reader exactly where the data stops, so the reader sees
// the same bytes and the same ending as if it decoded on demand.

enum class BodyEnding { none, stream_end, input_exhausted, read_error, decoder_error };

struct BodyPiece {
  size_t bytes = 0;                         // decoded into the piece
  BodyEnding ending = BodyEnding::none;     // none: more follows
  int code = 0;                             // the decoder's code for decoder_error
};

struct BodyRead {
  size_t delivered = 0;
  // Set when the data ended within or right after this read; `none` when
  // the request was met in full and more may follow.
  BodyEnding ending = BodyEnding::none;
  int code = 0;
};

class BodyReadAhead {
 public:
  using Producer = std::function<BodyPiece(uint8_t* into, size_t capacity)>;

  BodyReadAhead() = default;
  BodyReadAhead(const BodyReadAhead&) = delete;
  BodyReadAhead& operator=(const BodyReadAhead&) = delete;
  ~BodyReadAhead() { stop(); }

  // The producer runs only on the decoding thread until stop() returns.
  void start(Producer producer, size_t piece_size = size_t(1) << 18, size_t pieces_ahead = 32);
  // Fills `buffer` with up to `length` bytes. Delivers less only when the
  // body ended; an ending met exactly at the end of a full read is reported
  // with it only for the stream end (the decoder says so in the same call),
  // errors and a dry input show on the next read. `waiting` runs every
  // 100 ms while the decoder is behind.
  BodyRead read(uint8_t* buffer, size_t length, const std::function<void()>& waiting);
  // Ends the decoding thread; safe to call at any time and more than once.
  void stop();
  bool running() const { return worker_.joinable(); }

 private:
  struct Filled {
    std::vector<uint8_t> data;
    BodyPiece piece;
  };

  void decode_loop();
  // Waits for the next decoded piece and makes it the current one.
  void take_next(const std::function<void()>& waiting);
  bool current_left() const { return offset_ < current_.piece.bytes; }

  Producer producer_;
  size_t piece_size_ = 0;
  size_t pieces_ahead_ = 0;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable filled_signal_;
  std::condition_variable room_signal_;
  std::deque<Filled> filled_;
  std::vector<std::vector<uint8_t>> spare_;
  bool stopping_ = false;

  // Reader side only.
  Filled current_;
  size_t offset_ = 0;
  bool ended_ = false;  // current_ carries the body's ending
};
