#pragma once
// Reference-counted immutable blocks: a header followed by its arrays in one
// allocation, shared by the copies of a shape.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace geo {

// The header's first member: how many values refer to the block.
struct Counted {
    mutable std::atomic<uint32_t> refs{1};
};

// A new block of type B (deriving from Counted) with `trailing` bytes of
// room after it, holding one reference.
template <class B>
B* allocate(size_t trailing) {
    return new (::operator new(sizeof(B) + trailing)) B;
}

template <class B>
void retain(const B* b) {
    b->refs.fetch_add(1, std::memory_order_relaxed);
}

template <class B>
void release(const B* b) noexcept {
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        b->~B();
        ::operator delete(const_cast<B*>(b));
    }
}

// A block pointer kept in eight bytes of four-byte-aligned storage, so that
// shapes holding one pack into a variant without padding.
template <class B>
class PackedPointer {
public:
    explicit PackedPointer(B* b = nullptr) { set(b); }
    B* get() const {
        B* b;
        std::memcpy(&b, bits_, sizeof b);
        return b;
    }
    void set(B* b) { std::memcpy(bits_, &b, sizeof b); }

private:
    static_assert(sizeof(B*) <= 8);
    uint32_t bits_[2];
};

}  // namespace geo
