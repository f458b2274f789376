// An array that starts as all zeros, for the coefficient planes: tens of
// megabytes for a large photo, written once and sparsely. A large one is
// mapped as fresh pages of its own, which the system hands out zeroed, so
// nothing writes the zeros, and in huge pages, one fault per 2 MiB rather
// than per 4 KiB: on a sparse image, zero-filling and faulting 4 KiB pages
// cost a quarter of the pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNJPG_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARNJPG_ADDRESS_SANITIZER 1
#endif

#if defined(__unix__) && !defined(TARNJPG_ADDRESS_SANITIZER)
#include <sys/mman.h>
#define TARNJPG_MAPS_PAGES 1
#else
#define TARNJPG_MAPS_PAGES 0
#endif

namespace tarnjpg {

#if TARNJPG_MAPS_PAGES
namespace zeroed_pages {

constexpr size_t kHugePage = size_t(2) << 20;

// Maps `bytes` (a whole number of pages) from a huge page boundary and asks
// for huge pages where whole ones fit; returns nullptr where the system
// refuses.
inline void* map(size_t bytes) {
    size_t padded = bytes + kHugePage;
    void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = uintptr_t(raw), aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    size_t tail = start + padded - (aligned + bytes);
    if (tail) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    madvise(reinterpret_cast<void*>(aligned), bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace zeroed_pages
#endif

template <class T>
class ZeroedArray {
public:
    ZeroedArray() = default;
    explicit ZeroedArray(size_t count) : count_(count) {
        if (count == 0) return;
        if (count > (SIZE_MAX >> 1) / sizeof(T)) throw std::bad_alloc();
#if TARNJPG_MAPS_PAGES
        size_t bytes = count * sizeof(T);
        if (bytes >= zeroed_pages::kHugePage) {
            size_t whole_pages = (bytes + 4095) & ~size_t(4095);
            data_ = static_cast<T*>(zeroed_pages::map(whole_pages));
            if (!data_) throw std::bad_alloc();
            mapped_bytes_ = whole_pages;
            return;
        }
#endif
        // (Smaller arrays come from the heap, where a mapping of their own
        // would not pay. A sanitizer build takes every array from the heap,
        // which it watches.)
        data_ = static_cast<T*>(std::calloc(count, sizeof(T)));
        if (!data_) throw std::bad_alloc();
    }
    ~ZeroedArray() { release(); }

    ZeroedArray(ZeroedArray&& other) noexcept { take(other); }
    ZeroedArray& operator=(ZeroedArray&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return count_; }

private:
    void take(ZeroedArray& other) {
        data_ = std::exchange(other.data_, nullptr);
        count_ = std::exchange(other.count_, 0);
        mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
    }
    void release() {
#if TARNJPG_MAPS_PAGES
        if (mapped_bytes_) munmap(data_, mapped_bytes_);
        else
#endif
            std::free(data_);
        data_ = nullptr;
        mapped_bytes_ = 0;
    }

    T* data_ = nullptr;
    size_t count_ = 0;
    size_t mapped_bytes_ = 0;  // where the array has pages of its own
};

}  // namespace tarnjpg
