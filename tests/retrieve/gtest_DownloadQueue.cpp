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

// A host's connections go to its running downloads in the order they were
// started: what those before want or have, what those after have, never
// more than 8 for one nor 16 in all. Another host's downloads are no
// concern.
TEST(DownloadQueueTest, ConnectionsGoInTheOrderStarted) {
    using Use = DownloadQueue::Use;
    struct Row {
        const char* name;
        std::vector<const char*> hosts;
        std::vector<Use> uses; // of downloads 1, 2, 3...
        std::vector<int> allowances;
    };
    const std::vector<Row> rows = {
        {"one alone", {"a"}, {{1, 0, 8}}, {8}},
        {"three starting", {"a", "a", "a"}, {{1, 0, 8}, {2, 0, 8}, {3, 0, 8}}, {8, 8, 0}},
        {"the first near its end leaves room to the third",
         {"a", "a", "a"},
         {{1, 3, 4}, {2, 8, 8}, {3, 0, 8}},
         {8, 8, 4}},
        {"the third took room the first gave back; the first keeps what it has",
         {"a", "a", "a"},
         {{1, 2, 3}, {2, 8, 8}, {3, 5, 8}},
         {3, 8, 5}},
        {"three hosts", {"a", "b", "c"}, {{1, 8, 8}, {2, 8, 8}, {3, 0, 8}}, {8, 8, 8}},
        {"waiting ones have none",
         {"a", "a", "a", "a"},
         {{1, 8, 8}, {2, 8, 8}, {3, 0, 8}},
         {8, 8, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DownloadQueue queue;
        for (std::size_t i = 0; i < row.hosts.size(); ++i)
            queue.add(DownloadId(i + 1), row.hosts[i]);
        std::vector<int> allowances;
        for (std::size_t i = 0; i < row.hosts.size(); ++i)
            allowances.push_back(queue.allowance(DownloadId(i + 1), row.uses));
        EXPECT_EQ(allowances, row.allowances);
        // Whatever each may start, a host's total stays within 16.
        for (std::size_t i = 0; i < row.uses.size(); ++i) {
            int total = allowances[i];
            for (std::size_t j = 0; j < row.uses.size(); ++j)
                total += j == i || row.hosts[j] != row.hosts[i] ? 0 : row.uses[j].connections;
            EXPECT_LE(total, 16) << "download " << i + 1;
        }
    }
    DownloadQueue tight({4, 2, 8});
    for (DownloadId id = 1; id <= 2; ++id)
        tight.add(id, "a");
    EXPECT_EQ(tight.allowance(1, {}), 2);
    EXPECT_EQ(tight.allowance(2, {{1, 2, 8}}), 0);
}
