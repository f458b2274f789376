#include "bodyio/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

// A body of `total` bytes that ends with `ending`; the producer hands it out
// in pieces of `step` bytes, optionally with an extra empty last piece (a
// decoder that noticed its stream end only in the following call).
struct ScriptedBody {
  size_t total;
  size_t step;
  BodyEnding ending;
  bool empty_last_piece;
  size_t produced = 0;
  bool ended = false;

  static uint8_t byte_at(size_t i) { return uint8_t(i * 131 + (i >> 9)); }

  BodyPiece operator()(uint8_t* into, size_t capacity) {
    if (ended) return {0, ending, 7};
    const size_t n = std::min({step, capacity, total - produced});
    for (size_t i = 0; i < n; ++i) into[i] = byte_at(produced + i);
    produced += n;
    const bool last = produced == total && !(empty_last_piece && n > 0);
    if (last) ended = true;
    return {n, last ? ending : BodyEnding::none, last ? 7 : 0};
  }
};

const auto no_wait = [] {};

std::vector<uint8_t> read_all(BodyReadAhead& body, size_t read_size, BodyRead& last) {
  std::vector<uint8_t> data;
  std::vector<uint8_t> buffer(read_size);
  for (;;) {
    last = body.read(buffer.data(), buffer.size(), no_wait);
    data.insert(data.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(last.delivered));
    if (last.ending != BodyEnding::none || last.delivered < read_size) return data;
  }
}

TEST(BodyReadAhead, DeliversTheBodyInOrderWhateverThePieceAndReadSizes) {
  struct Case {
    size_t total, step, piece, read;
  };
  for (const Case c : {Case{100000, 4096, 1000, 1}, Case{100000, 777, 4096, 65536}, Case{5, 5, 2, 3},
                       Case{300000, 65536, 65536, 333}}) {
    BodyReadAhead body;
    body.start(ScriptedBody{c.total, c.step, BodyEnding::stream_end, false}, c.piece, 3);
    BodyRead last;
    const std::vector<uint8_t> data = read_all(body, c.read, last);
    ASSERT_EQ(data.size(), c.total) << c.read;
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], ScriptedBody::byte_at(i)) << i;
    EXPECT_EQ(last.ending, BodyEnding::stream_end);
  }
}

// The stream end shows on the read that takes the last byte, as a decoder
// run on demand reports it in that call; a read past it delivers less.
TEST(BodyReadAhead, StreamEndShowsOnTheReadThatTakesTheLastByte) {
  for (bool empty_last : {false, true}) {
    BodyReadAhead body;
    body.start(ScriptedBody{1000, 100, BodyEnding::stream_end, empty_last}, 100, 4);
    std::vector<uint8_t> buffer(1000);
    const BodyRead exact = body.read(buffer.data(), 1000, no_wait);
    EXPECT_EQ(exact.delivered, 1000u);
    EXPECT_EQ(exact.ending, BodyEnding::stream_end) << empty_last;

    BodyReadAhead longer;
    longer.start(ScriptedBody{1000, 100, BodyEnding::stream_end, empty_last}, 100, 4);
    const BodyRead past = longer.read(buffer.data(), 600, no_wait);
    EXPECT_EQ(past.ending, BodyEnding::none);
    std::vector<uint8_t> rest(600);
    const BodyRead end = longer.read(rest.data(), 600, no_wait);
    EXPECT_EQ(end.delivered, 400u);
    EXPECT_EQ(end.ending, BodyEnding::stream_end);
  }
}

// Errors and a dry input are not the reader's business while its request
// could still be met: they come with the first read that needs more.
TEST(BodyReadAhead, OtherEndingsComeWithTheFirstReadThatNeedsMore) {
  for (BodyEnding ending : {BodyEnding::decoder_error, BodyEnding::read_error, BodyEnding::input_exhausted}) {
    BodyReadAhead body;
    body.start(ScriptedBody{1000, 300, ending, false}, 512, 2);
    std::vector<uint8_t> buffer(1000);
    const BodyRead exact = body.read(buffer.data(), 1000, no_wait);
    EXPECT_EQ(exact.delivered, 1000u);
    EXPECT_EQ(exact.ending, BodyEnding::none);
    const BodyRead next = body.read(buffer.data(), 1, no_wait);
    EXPECT_EQ(next.delivered, 0u);
    EXPECT_EQ(next.ending, ending);
    EXPECT_EQ(next.code, 7);
  }
}

TEST(BodyReadAhead, WaitingCallbackTurnsWhileTheDecoderIsBehind) {
  std::atomic<bool> release{false};
  BodyReadAhead body;
  body.start([&release](uint8_t* into, size_t) {
    while (!release) std::this_thread::yield();
    into[0] = 42;
    return BodyPiece{1, BodyEnding::stream_end, 0};
  });
  int waits = 0;
  uint8_t byte = 0;
  const BodyRead got = body.read(&byte, 1, [&] {
    if (++waits == 2) release = true;
  });
  EXPECT_GE(waits, 2);
  EXPECT_EQ(byte, 42);
  EXPECT_EQ(got.ending, BodyEnding::stream_end);
}

TEST(BodyReadAhead, StopsWhileTheDecoderWaitsForRoom) {
  BodyReadAhead body;
  body.start(ScriptedBody{size_t(1) << 30, 4096, BodyEnding::stream_end, false}, 4096, 2);
  uint8_t byte = 0;
  body.read(&byte, 1, no_wait);
  body.stop();
  EXPECT_FALSE(body.running());
  // A stopped read-ahead can start again on another body.
  body.start(ScriptedBody{10, 10, BodyEnding::stream_end, false}, 16, 2);
  BodyRead last;
  EXPECT_EQ(read_all(body, 4, last).size(), 10u);
}

}  // namespace
