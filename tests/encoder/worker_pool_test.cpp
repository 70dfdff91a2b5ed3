// The encoder's thread pool: every thread runs each piece of work once, the pieces of a loop are
// taken once each, and running out of memory in any thread reaches the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "worker_pool.h"

namespace qb {
namespace {

TEST(WorkerPool, RunsEveryIndexOnceARunAndServesRunAfterRun) {
    for (uint32_t threads : {0u, 1u, 2u, 5u}) {
        WorkerPool pool(threads);
        // Requests for 0 and 1 threads must both give a pool of size 1, so index 0 still runs.
        ASSERT_EQ(pool.Size(), threads > 1 ? threads : 1u);
        for (int run = 0; run < 50; ++run) {
            std::vector<std::atomic<int>> calls(pool.Size());
            // Set from inside the pool's threads and checked only after Run returns, which is why
            // it is atomic.
            std::atomic<bool> countsAgree{true};
            pool.Run([&](uint32_t index, uint32_t count) {
                if (count != pool.Size()) countsAgree = false;
                ++calls[index];
            });
            EXPECT_TRUE(countsAgree);
            for (uint32_t i = 0; i < pool.Size(); ++i)
                ASSERT_EQ(calls[i].load(), 1) << threads << " threads, run " << run;
        }
    }
}

TEST(WorkerPool, ParallelForTakesEveryItemOnce) {
    WorkerPool pool(4);
    // The pairs include an empty loop, a grain of 0 and grains above the count, such as 7 items by
    // 64.
    for (size_t count : {0u, 1u, 7u, 64u, 1000u})
        for (size_t grain : {0u, 1u, 3u, 64u}) {
            std::vector<std::atomic<int>> taken(count);
            ParallelFor(&pool, count, grain, [&](size_t begin, size_t end) {
                // An empty range fails here, so with a count of 0 the body must not be called at
                // all.
                ASSERT_LT(begin, end);
                for (size_t i = begin; i < end; ++i) ++taken[i];
            });
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(taken[i].load(), 1) << count << " items by " << grain;
            // Without a pool the same counters are raised again, so each item goes from 1 to 2.
            ParallelFor(nullptr, count, grain, [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) ++taken[i];
            });
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(taken[i].load(), 2) << count << " items, no pool";
        }
}

TEST(WorkerPool, OutOfMemoryInAnyThreadReachesTheCallerAfterAllReturn) {
    WorkerPool pool(3);
    for (uint32_t failing = 0; failing < pool.Size(); ++failing) {
        std::atomic<int> returned{0};
        EXPECT_THROW(pool.Run([&](uint32_t index, uint32_t) {
            // Counted before the throw, so the failing index is included and the total must reach
            // 3.
            ++returned;
            if (index == failing) throw std::bad_alloc();
        }),
                     std::bad_alloc);
        EXPECT_EQ(returned.load(), static_cast<int>(pool.Size()));
        // The pool serves the next run as before.
        std::atomic<int> calls{0};
        // An exception kept from the failed run would surface here and fail the test.
        pool.Run([&](uint32_t, uint32_t) { ++calls; });
        EXPECT_EQ(calls.load(), static_cast<int>(pool.Size()));
    }
}

}  // namespace
}  // namespace qb
