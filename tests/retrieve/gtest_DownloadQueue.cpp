// Which downloads receive and how many connections each may use, as
// downloads start and end.

#include "retrieve/DownloadQueue.h"

#include <gtest/gtest.h>

#include <vector>

using zubrik::DownloadId;
using zubrik::DownloadQueue;

TEST(DownloadQueueTest, ThreeReceiveTheRestWaitInOrder) {
    DownloadQueue queue;
    for (DownloadId id = 1; id <= 6; ++id)
        queue.add(id, "a.example");
    EXPECT_EQ(queue.running(), (std::vector<DownloadId>{1, 2, 3}));
    EXPECT_EQ(queue.place(1), 0);
    EXPECT_EQ(queue.place(4), 1);
    EXPECT_EQ(queue.place(6), 3);
    EXPECT_EQ(queue.place(7), -1);
    // A waiting one stopped: the later ones move up.
    queue.remove(5);
    EXPECT_EQ(queue.place(6), 2);
    // A running one ends: the first waiting one takes its place.
    queue.remove(2);
    EXPECT_EQ(queue.running(), (std::vector<DownloadId>{1, 3, 4}));
    EXPECT_EQ(queue.place(6), 1);
}

// A host's 16 connections are shared evenly among its running downloads,
// the earlier ones taking what does not divide, at most 8 for one; a
// download waiting has none.
TEST(DownloadQueueTest, FairShares) {
    struct Row {
        const char* name;
        std::vector<const char*> hosts; // one download each, in order
        std::vector<int> shares;
    };
    const std::vector<Row> rows = {
        {"one alone", {"a"}, {8}},
        {"two of one host", {"a", "a"}, {8, 8}},
        {"three of one host", {"a", "a", "a"}, {6, 5, 5}},
        {"three hosts", {"a", "b", "c"}, {8, 8, 8}},
        {"two of one host, one of another", {"a", "b", "a"}, {8, 8, 8}},
        {"waiting ones have none", {"a", "a", "a", "a", "a"}, {6, 5, 5, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DownloadQueue queue;
        for (std::size_t i = 0; i < row.hosts.size(); ++i)
            queue.add(DownloadId(i + 1), row.hosts[i]);
        std::vector<int> shares;
        for (std::size_t i = 0; i < row.hosts.size(); ++i)
            shares.push_back(queue.fairShare(DownloadId(i + 1)));
        EXPECT_EQ(shares, row.shares);
    }
    DownloadQueue tight({4, 2, 8});
    for (DownloadId id = 1; id <= 4; ++id)
        tight.add(id, "a");
    EXPECT_EQ(tight.fairShare(1), 1) << "never below one";
}

// What a download may use now: what the others of its host neither hold
// nor want of their fair share, never more than 8, and the host never past
// 16 in all.
TEST(DownloadQueueTest, WhatTheOthersLeaveUnused) {
    using Use = DownloadQueue::Use;
    struct Row {
        const char* name;
        std::vector<Use> uses; // downloads 1, 2, 3 of one host
        std::vector<int> allowances;
    };
    const std::vector<Row> rows = {
        {"all starting", {{1, 0, 8}, {2, 0, 8}, {3, 0, 8}}, {6, 5, 5}},
        {"all busy", {{1, 6, 8}, {2, 5, 8}, {3, 5, 8}}, {6, 5, 5}},
        {"the first near its end", {{1, 2, 3}, {2, 5, 8}, {3, 5, 8}}, {6, 8, 8}},
        {"one holding more than its share keeps the others at their share",
         {{1, 2, 3}, {2, 8, 8}, {3, 5, 8}}, {3, 8, 5}},
        {"another took the room back: none left", {{1, 6, 8}, {2, 8, 8}, {3, 5, 8}}, {3, 5, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DownloadQueue queue;
        for (DownloadId id = 1; id <= 3; ++id)
            queue.add(id, "a");
        std::vector<int> allowances;
        for (DownloadId id = 1; id <= 3; ++id)
            allowances.push_back(queue.allowance(id, row.uses));
        EXPECT_EQ(allowances, row.allowances);
        // Nobody may start more than the host's room: what each has, or
        // its allowance if higher, sums to at most 16.
        int most = 0;
        for (std::size_t i = 0; i < 3; ++i)
            most = std::max(most, allowances[i] +
                                      [&] {
                                          int others = 0;
                                          for (std::size_t j = 0; j < 3; ++j)
                                              others += j == i ? 0 : row.uses[j].connections;
                                          return others;
                                      }());
        EXPECT_LE(most, 16);
    }
}
