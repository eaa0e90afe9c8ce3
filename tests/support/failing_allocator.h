// SPDX-License-Identifier: MIT
// The container library's allocator made to fail on demand, for its tests
// and its fuzz targets.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "container_internal.h"

// While alive, the library's heap blocks come from calloc except those whose
// number (0-based, counted from construction) has its bit set in fail_mask;
// those get null. Every block past the 64th does as the 64th, so that a mask
// from failing_from() fails all later blocks too. outcomes() records, in
// order, whether each one succeeded.
class FailingAllocator {
public:
    explicit FailingAllocator(uint64_t fail_mask)
    {
        fail_mask_ = fail_mask;
        outcomes_.clear();
        container_detail::g_container_calloc = allocate;
    }
    ~FailingAllocator()
    {
        container_detail::g_container_calloc = calloc;
        outcomes_.clear();
        outcomes_.shrink_to_fit();
    }
    FailingAllocator(const FailingAllocator &) = delete;
    FailingAllocator &operator=(const FailingAllocator &) = delete;

    const std::vector<bool> &outcomes() const { return outcomes_; }

private:
    static void *allocate(size_t count, size_t size)
    {
        const size_t number = outcomes_.size() < 63 ? outcomes_.size() : 63;
        const bool fail = ((fail_mask_ >> number) & 1u) != 0;
        void *block = fail ? nullptr : calloc(count, size);
        outcomes_.push_back(block != nullptr);
        return block;
    }
    static inline uint64_t fail_mask_ = 0;
    static inline std::vector<bool> outcomes_;
};

// The mask under which allocation number n (1-based, 1 to 64) and every
// later one fail, and the earlier ones succeed.
constexpr uint64_t failing_from(int n)
{
    return ~((uint64_t{1} << (n - 1)) - 1);
}
