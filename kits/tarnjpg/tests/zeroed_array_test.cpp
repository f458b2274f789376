#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "zeroed_array.h"

namespace {

using tarnjpg::ZeroedArray;

// Heap-sized and mapped arrays, a mapped one ending inside a huge page and
// one ending inside a small page: all start zero and every element can be
// written, the last one included.
TEST(ZeroedArray, StartsZeroAndHoldsItsWholeLength) {
    for (size_t count : {size_t(1), size_t(1000), size_t(1) << 20, (size_t(3) << 20) + 7, size_t(5) << 20}) {
        ZeroedArray<int16_t> array(count);
        ASSERT_EQ(array.size(), count);
        size_t nonzero = 0;
        for (size_t i = 0; i < count; ++i) nonzero += array.data()[i] != 0;
        EXPECT_EQ(nonzero, 0u) << count;
        for (size_t i = 0; i < count; ++i) array.data()[i] = int16_t(i);
        EXPECT_EQ(array.data()[count - 1], int16_t(count - 1));
    }
}

// A move hands the memory over once: the moved-from array is empty, and
// assigning over a full array gives its memory back (the sanitizer build
// sees any double free or leak).
TEST(ZeroedArray, MovesHandTheMemoryOver) {
    ZeroedArray<int16_t> first(size_t(3) << 20);
    first.data()[5] = 9;
    ZeroedArray<int16_t> second(std::move(first));
    EXPECT_EQ(first.size(), 0u);
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_EQ(second.data()[5], 9);
    second = ZeroedArray<int16_t>(100);
    EXPECT_EQ(second.size(), 100u);
    EXPECT_EQ(second.data()[5], 0);
    second = ZeroedArray<int16_t>();
    EXPECT_EQ(second.data(), nullptr);
}

}  // namespace
