/*
 * Checks that start answers 44 to the one caller that takes a name and 9 to others until stop
 * frees it, also between threads.
 */
#include "web/miniatura_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(MiniaturaRegistry, ANameIsInWorkOnceUntilStopped) {
  ZAVT::cCriandoMiniatura r;
  EXPECT_EQ(r.start("foto-1"), 44);
  EXPECT_EQ(r.start("foto-1"), 9);
  EXPECT_EQ(r.start("foto-2"), 44);
  r.stop("foto-1");
  r.stop("absent");
  EXPECT_EQ(r.start("foto-1"), 44);
  EXPECT_EQ(r.start("foto-2"), 9);
}

TEST(MiniaturaRegistry, OnlyOneThreadWinsAName) {
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (ZAVT::cMiniatura.start("disputada") == 44) ++winners;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  // cMiniatura outlives this test, so the name is given back.
  ZAVT::cMiniatura.stop("disputada");
}

}  // namespace
