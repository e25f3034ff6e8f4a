#include "retrieve/RetryBudget.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

using zubrik::RetryBudget;
using Verdict = RetryBudget::Verdict;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kSteady = RetryBudget::kSteadyAttempt;

// One break: whether it was the probe, the new bytes it brought, the
// Retry-After it carried; and what the budget says, with the retry count and
// the wait in units when it says Wait. `recover` instead: the probe brought
// bytes.
struct Step {
    bool probe = false;
    std::int64_t newBytes = 0;
    std::optional<std::int64_t> retryAfter = std::nullopt;
    Verdict verdict = Verdict::Wait;
    int retries = 0;
    int waitUnits = 0;
    bool recover = false;
};

Step broke(bool probe, std::int64_t bytes, Verdict verdict, int retries = 0, int waitUnits = 0,
           std::optional<std::int64_t> retryAfter = std::nullopt) {
    return {probe, bytes, retryAfter, verdict, retries, waitUnits, false};
}
Step recovered() {
    Step step;
    step.recover = true;
    return step;
}

const char* name(Verdict verdict) {
    switch (verdict) {
    case Verdict::Now:
        return "now";
    case Verdict::Wait:
        return "wait";
    case Verdict::GiveUp:
        return "give up";
    }
    return "?";
}

struct Row {
    const char* name;
    std::vector<Step> steps;
};

} // namespace

TEST(RetryBudgetTest, Outages) {
    const auto Now = Verdict::Now;
    const auto Wait = Verdict::Wait;
    const auto GiveUp = Verdict::GiveUp;
    const std::vector<Row> rows = {
        {"a break after a good stretch goes again at once, uncounted",
         {broke(false, kSteady, Now), broke(false, 5 * kSteady, Now)}},
        {"eight connections breaking together are one outage",
         {broke(false, 100, Wait, 1, 1), broke(false, 0, Wait, 1, 1), broke(false, 0, Wait, 1, 1),
          broke(false, kSteady, Wait, 1, 1), broke(false, 0, Wait, 1, 1),
          broke(false, 0, Wait, 1, 1), broke(false, 0, Wait, 1, 1), broke(false, 0, Wait, 1, 1)}},
        {"a probe that brings nothing five times: 1, 2, 4, 8, 16, then give up",
         {broke(false, 100, Wait, 1, 1), broke(true, 0, Wait, 2, 2), broke(true, 0, Wait, 3, 4),
          broke(true, 0, Wait, 4, 8), broke(true, 0, Wait, 5, 16), broke(true, 0, GiveUp, 5)}},
        {"a probe that brought bytes ends the outage; the next break starts afresh",
         {broke(false, 0, Wait, 1, 1), broke(true, 0, Wait, 2, 2), recovered(),
          broke(false, 10, Wait, 1, 1)}},
        {"a body cut every 100,000 bytes, again and again, never runs out",
         {broke(false, 100'000, Wait, 1, 1), recovered(), broke(false, 100'000, Wait, 1, 1),
          recovered(), broke(false, 100'000, Wait, 1, 1), recovered(),
          broke(false, 100'000, Wait, 1, 1), recovered(), broke(false, 100'000, Wait, 1, 1),
          recovered(), broke(false, 100'000, Wait, 1, 1), recovered(),
          broke(false, 100'000, Wait, 1, 1)}},
        {"Retry-After is honoured within the step and the cap",
         {broke(false, 0, Wait, 1, 3, 3), broke(true, 0, Wait, 2, 2, 0),
          broke(true, 0, Wait, 3, 30, 3600), broke(true, 0, Wait, 4, 8, 5),
          broke(true, 0, Wait, 5, 30, std::numeric_limits<std::int64_t>::max())}},
        {"Retry-After: 0 waits the backoff step, not nothing",
         {broke(false, 0, Wait, 1, 1, 0), broke(true, 0, Wait, 2, 2, 0),
          broke(true, 0, Wait, 3, 4, 0)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto now = RetryBudget::Clock::time_point{};
        RetryBudget budget(10ms, [&now] { return now; });
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = row.steps[i];
            if (step.recover) {
                budget.recovered();
                EXPECT_FALSE(budget.inOutage());
                continue;
            }
            const bool wasOutage = budget.inOutage();
            const Verdict verdict = budget.broke(step.probe, step.newBytes, step.retryAfter);
            EXPECT_STREQ(name(verdict), name(step.verdict));
            if (verdict == Verdict::Now) {
                EXPECT_FALSE(budget.inOutage());
                continue;
            }
            EXPECT_EQ(budget.retries(), step.retries);
            if (verdict == Verdict::Wait && (!wasOutage || step.probe)) { // a new probe time
                EXPECT_EQ(budget.lastWait(), 10ms * step.waitUnits);
                EXPECT_EQ(budget.probeAt(), now + 10ms * step.waitUnits);
            }
            now += 1ms; // breaks of one outage come close together
        }
    }
}

// The probe waits for its time, by the injected clock.
TEST(RetryBudgetTest, ProbeIsDueAtItsTime) {
    auto now = RetryBudget::Clock::time_point{} + 1h;
    RetryBudget budget(1s, [&now] { return now; });
    EXPECT_FALSE(budget.probeDue());
    ASSERT_EQ(budget.broke(false, 0), Verdict::Wait);
    EXPECT_FALSE(budget.probeDue());
    now += 999ms;
    EXPECT_FALSE(budget.probeDue());
    now += 1ms;
    EXPECT_TRUE(budget.probeDue());
    budget.recovered();
    EXPECT_FALSE(budget.probeDue());
}

TEST(RetryBudgetTest, RetryAfterSeconds) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> rows = {
        {"0", 0},
        {"3", 3},
        {" 120\t", 120},
        {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"3s", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
    };
    for (const auto& [text, seconds] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(zubrik::retryAfterSeconds(text), seconds);
    }
}
