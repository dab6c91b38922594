// SPDX-License-Identifier: MIT
#include "buffers.h"

#include <atomic>

namespace host {

// Counts up from 1 atomically, so concurrent callers get different ids without locking.
int32_t nextHandleId() {
    static std::atomic<int32_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace host
