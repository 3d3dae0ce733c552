/*
 * Checks a queue that holds each value once, for integers and for texts: inserting or removing
 * reports whether anything changed, and the order of insertion is kept.
 */
#include "zavt/queue_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(QueueSet, HoldsEachValueOnceInInsertionOrder) {
  ZAVT::sQueueInt ids;
  EXPECT_FALSE(ids.exists(7));
  EXPECT_TRUE(ids.InsertIfNotExist(7));
  EXPECT_TRUE(ids.InsertIfNotExist(3));
  EXPECT_FALSE(ids.InsertIfNotExist(7));
  EXPECT_TRUE(ids.exists(7));
  EXPECT_EQ(ids.items(), (std::vector<int>{7, 3}));
  EXPECT_TRUE(ids.remove(7));
  EXPECT_FALSE(ids.remove(7));
  EXPECT_EQ(ids.items(), (std::vector<int>{3}));

  ZAVT::sQueueString headers;
  EXPECT_TRUE(headers.InsertIfNotExist("Server: ZAVORUM"));
  EXPECT_FALSE(headers.InsertIfNotExist("Server: ZAVORUM"));
  EXPECT_TRUE(headers.InsertIfNotExist("server: zavorum"));  // texts compare exactly
  EXPECT_EQ(headers.size(), 2u);
}

TEST(QueueSet, ConcurrentInsertsKeepOneOfEach) {
  ZAVT::sQueueInt ids;
  std::vector<std::thread> threads;
  std::atomic<int> added{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Eight threads offer the same 200 values, 1600 tries in all, and exactly 200 may succeed.
      // Were the look-up and the insert separate steps, two threads could both add one value.
      for (int v = 0; v < 200; ++v)
        if (ids.InsertIfNotExist(v)) ++added;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 200);
  EXPECT_EQ(ids.size(), 200u);
}

}  // namespace
