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

// A host's 16 connections are shared among its running downloads, at most
// 8 for one; a download waiting has none.
TEST(DownloadQueueTest, AHostsConnectionsAreShared) {
    struct Row {
        const char* name;
        std::vector<const char*> hosts; // one download each, in order
        std::vector<int> allowances;
    };
    const std::vector<Row> rows = {
        {"one alone", {"a"}, {8}},
        {"two of one host", {"a", "a"}, {8, 8}},
        {"three of one host", {"a", "a", "a"}, {5, 5, 5}},
        {"three hosts", {"a", "b", "c"}, {8, 8, 8}},
        {"two of one host, one of another", {"a", "b", "a"}, {8, 8, 8}},
        {"waiting ones have none and take none", {"a", "a", "a", "a", "a"}, {5, 5, 5, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DownloadQueue queue;
        for (std::size_t i = 0; i < row.hosts.size(); ++i)
            queue.add(DownloadId(i + 1), row.hosts[i]);
        std::vector<int> allowances;
        int total = 0;
        for (std::size_t i = 0; i < row.hosts.size(); ++i) {
            allowances.push_back(queue.allowance(DownloadId(i + 1)));
            total += allowances.back();
        }
        EXPECT_EQ(allowances, row.allowances);
        EXPECT_LE(total, 16 * 3);
    }
    // Smaller limits hold too, and a host's share never drops below one.
    DownloadQueue tight({4, 2, 8});
    for (DownloadId id = 1; id <= 4; ++id)
        tight.add(id, "a");
    EXPECT_EQ(tight.allowance(1), 1);
}
