// utils::PerThread: one object per thread and type, kept until the module
// frees them all, and a fresh one for a thread that asks after that.
#include "utils/per_thread.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vantor::utils {
namespace {

struct Counter {
  int value = 0;
};
struct OtherTag {};

TEST(PerThread, EachThreadAndTypeHasItsOwnObjectUntilTheyAreFreed) {
  Counter& mine = PerThread<Counter>();
  mine.value = 7;
  EXPECT_EQ(&PerThread<Counter>(), &mine);
  EXPECT_NE((&PerThread<Counter, OtherTag>()), &mine);
  EXPECT_EQ((PerThread<Counter, OtherTag>().value), 0);

  // Other threads, each asking twice, alongside this one's.
  std::vector<Counter*> theirs(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < theirs.size(); ++i) {
    threads.emplace_back([&theirs, i] {
      Counter& c = PerThread<Counter>();
      c.value = static_cast<int>(i) + 100;
      theirs[i] = &PerThread<Counter>() == &c ? &c : nullptr;
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < theirs.size(); ++i) {
    ASSERT_NE(theirs[i], nullptr) << "thread " << i << " got two objects";
    EXPECT_NE(theirs[i], &mine);
    EXPECT_EQ(theirs[i]->value, static_cast<int>(i) + 100);  // no thread wrote another's
  }
  EXPECT_EQ(mine.value, 7);

  // After the module frees them, a thread that asks again starts afresh.
  FreePerThreadObjects();
  EXPECT_EQ(PerThread<Counter>().value, 0);
  EXPECT_EQ((PerThread<Counter, OtherTag>().value), 0);
  PerThread<Counter>().value = 3;
  EXPECT_EQ(PerThread<Counter>().value, 3);
  FreePerThreadObjects();
}

}  // namespace
}  // namespace vantor::utils
