#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvant {
namespace {

// Runs of more and fewer workers on one pool, so that its threads sit some runs out.
TEST(worker_pool, every_run_gives_each_worker_its_number_once_the_last_to_the_caller) {
  worker_pool pool(8);
  const std::thread::id caller = std::this_thread::get_id();
  for (unsigned workers : {1u, 8u, 2u, 8u, 5u, 1u, 3u, 8u}) {
    std::vector<std::atomic<int>> ran(workers);
    std::atomic<bool> last_on_caller{false};
    pool.run(workers, [&](unsigned worker) {
      ran[worker].fetch_add(1);
      if (worker + 1 == workers) last_on_caller = std::this_thread::get_id() == caller;
    });
    for (unsigned w = 0; w < workers; ++w) {
      EXPECT_EQ(ran[w].load(), 1) << "worker " << w << " of " << workers;
    }
    EXPECT_TRUE(last_on_caller) << workers << " workers";
  }
}

// Which workers throw, and when: at once, or only once the run is stopping.
struct failing_run {
  const char* what;
  unsigned first;               // throws "first" at once
  std::vector<unsigned> later;  // throw "later" once they see the run stopping
};

TEST(worker_pool, the_first_failure_stops_the_others_and_is_thrown_once_all_have_ended) {
  const failing_run cases[] = {
      {"a pool thread fails", 1, {}},
      {"the calling thread fails", 3, {}},
      {"others fail after it", 0, {2, 3}},
  };
  worker_pool pool(4);
  for (const failing_run& c : cases) {
    std::atomic<int> ended{0};
    std::atomic<int> stopped_calls{0};
    std::string thrown = "nothing";
    try {
      pool.run(
          4,
          [&](unsigned worker) {
            if (worker == c.first) throw std::runtime_error("first");
            while (!pool.stopping()) std::this_thread::yield();
            ++ended;
            for (unsigned w : c.later) {
              if (w == worker) throw std::runtime_error("later");
            }
          },
          [&] { ++stopped_calls; });
    } catch (const std::runtime_error& e) {
      thrown = e.what();
      EXPECT_EQ(ended.load(), 3) << c.what << ": thrown before every worker ended";
    }
    EXPECT_EQ(thrown, "first") << c.what;
    EXPECT_EQ(stopped_calls.load(), 1) << c.what;
    // The next run starts afresh: no stop flag, no failure left over.
    std::atomic<int> ran{0};
    pool.run(4, [&](unsigned) {
      if (!pool.stopping()) ++ran;
    });
    EXPECT_EQ(ran.load(), 4) << c.what;
  }
}

TEST(shared_tasks, hands_each_task_to_one_worker_and_none_once_the_run_stops) {
  worker_pool pool(4);
  const std::size_t count = 10000;
  std::vector<std::atomic<int>> taken(count);
  shared_tasks all(pool, count);
  pool.run(4, [&](unsigned) {
    for (std::size_t t; all.next(t);) taken[t].fetch_add(1);
  });
  for (std::size_t t = 0; t < count; ++t) ASSERT_EQ(taken[t].load(), 1) << "task " << t;

  // Once a worker has failed, the others get no task more.
  std::atomic<int> after_failure{0};
  shared_tasks some(pool, count);
  EXPECT_THROW(pool.run(4,
                        [&](unsigned worker) {
                          std::size_t t;
                          if (worker == 0 && some.next(t)) throw std::runtime_error("failed");
                          while (!pool.stopping()) std::this_thread::yield();
                          if (some.next(t)) ++after_failure;
                        }),
               std::runtime_error);
  EXPECT_EQ(after_failure.load(), 0);
}

}  // namespace
}  // namespace korvant
