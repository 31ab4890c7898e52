// The queue of events waiting for watch --exec's program: in order, at most
// its bound, the oldest dropped and counted when one more comes.
#include <gtest/gtest.h>

#include "drop_oldest_queue.h"

namespace {

using ndcli::DropOldestQueue;

TEST(DropOldestQueueTest, KeepsTheNewestInOrderAndCountsTheDroppedOnce) {
  DropOldestQueue<int> queue(4);
  for (int i = 0; i < 7; ++i) queue.Push(i);
  EXPECT_EQ(queue.TakeDropped(), 3u);
  EXPECT_EQ(queue.TakeDropped(), 0u);  // told once
  for (int expected : {3, 4, 5, 6}) EXPECT_EQ(queue.Pop(), expected);
  EXPECT_EQ(queue.Pop(), std::nullopt);

  // Room again: nothing more is dropped until the bound is reached anew.
  for (int i = 10; i < 14; ++i) queue.Push(i);
  EXPECT_EQ(queue.TakeDropped(), 0u);
  EXPECT_EQ(queue.Pop(), 10);
}

TEST(DropOldestQueueTest, ClearAnswersHowManyWaited) {
  DropOldestQueue<int> queue(4);
  EXPECT_EQ(queue.Clear(), 0u);
  for (int i = 0; i < 6; ++i) queue.Push(i);
  EXPECT_EQ(queue.Clear(), 4u);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.TakeDropped(), 2u);  // the drops on pushing stay counted apart
}

}  // namespace
