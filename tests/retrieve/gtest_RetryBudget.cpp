/*
 * Tests RetryBudget, which answers each broken connection with Now, Wait or GiveUp and keeps a
 * probe time, a retry count and the last wait during an outage. The Outages table replays
 * sequences of breaks and recoveries against an injected clock, so every expected wait is an exact
 * multiple of the budget's step. Waits double from one step on each probe that brings nothing,
 * Retry-After can lengthen them up to a cap, and a recovery ends the outage. The other two tests
 * check when the probe falls due and how retryAfterSeconds turns both Retry-After forms into
 * seconds.
 */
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

// In the first row a break bringing kSteady new bytes outside an outage gets Now; in the second
// the same amount only joins an outage already under way.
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

// Arguments come in the order most rows need them, with Retry-After last, though the Step struct
// holds it third.
Step broke(bool probe, std::int64_t bytes, Verdict verdict, int retries = 0, int waitUnits = 0,
           std::optional<std::int64_t> retryAfter = std::nullopt) {
    return {probe, bytes, retryAfter, verdict, retries, waitUnits, false};
}
// A step that calls recovered() instead of broke(); its other fields are not read.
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

// Expected numbers, traced: a probe bringing nothing waits 1, 2, 4, 8, 16 units, then gives up at
// 5 retries. Retry-After counts in the budget's units here: 3 gives 3, 3600 is cut to the cap of
// 30, and 0, or 5 against a backoff of 8, leaves the backoff. A Retry-After of 40 waits 30 then
// 10, after which doubling resumes at 4; one of 200 waits six times 30 then 20 and gives up at 7.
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
        {"a Retry-After that five probes outwait: given up after the fifth, as without one",
         {broke(false, 0, Wait, 1, 30, 40), broke(true, 0, Wait, 2, 10), broke(true, 0, Wait, 3, 4),
          broke(true, 0, Wait, 4, 8), broke(true, 0, Wait, 5, 16), broke(true, 0, GiveUp, 5)}},
        {"a Retry-After longer than five probes: probes go on until it has passed",
         {broke(false, 0, Wait, 1, 30, 200), broke(true, 0, Wait, 2, 30),
          broke(true, 0, Wait, 3, 30), broke(true, 0, Wait, 4, 30), broke(true, 0, Wait, 5, 30),
          broke(true, 0, Wait, 6, 30), broke(true, 0, Wait, 7, 20), broke(true, 0, GiveUp, 7)}},
        {"a server that keeps asking for an hour: 300 units in all, then give up",
         {broke(false, 0, Wait, 1, 30, 3600), broke(true, 0, Wait, 2, 30, 3600),
          broke(true, 0, Wait, 3, 30, 3600), broke(true, 0, Wait, 4, 30, 3600),
          broke(true, 0, Wait, 5, 30, 3600), broke(true, 0, Wait, 6, 30, 3600),
          broke(true, 0, Wait, 7, 30, 3600), broke(true, 0, Wait, 8, 30, 3600),
          broke(true, 0, Wait, 9, 30, 3600), broke(true, 0, Wait, 10, 30, 3600),
          broke(true, 0, GiveUp, 10, 0, 3600)}},
        {"an ask ends with its outage",
         {broke(false, 0, Wait, 1, 30, 3600), recovered(), broke(false, 0, Wait, 1, 1),
          broke(true, 0, Wait, 2, 2)}},
        {"Retry-After: 0 waits the backoff step, not nothing",
         {broke(false, 0, Wait, 1, 1, 0), broke(true, 0, Wait, 2, 2, 0),
          broke(true, 0, Wait, 3, 4, 0)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The lambda captures `now` by reference, so advancing `now` below moves the budget's
        // clock; each row starts from a fresh budget at the clock's epoch.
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
            // Read before broke() so the check below can tell the break that opens an outage from
            // the breaks that join one.
            const bool wasOutage = budget.inOutage();
            const Verdict verdict = budget.broke(step.probe, step.newBytes, step.retryAfter);
            EXPECT_STREQ(name(verdict), name(step.verdict));
            // A Now verdict must leave no outage behind, and retries and waits are not meaningful,
            // so the step ends here.
            if (verdict == Verdict::Now) {
                EXPECT_FALSE(budget.inOutage());
                continue;
            }
            EXPECT_EQ(budget.retries(), step.retries);
            // Waits are checked only when a new probe time is set: on the break that opens the
            // outage or on the probe's own break. Other connections breaking meanwhile keep the
            // existing probe time, which is why the eight-connection row repeats 1 unit.
            if (verdict == Verdict::Wait && (!wasOutage || step.probe)) { // a new probe time
                EXPECT_EQ(budget.lastWait(), 10ms * step.waitUnits);
                EXPECT_EQ(budget.probeAt(), now + 10ms * step.waitUnits);
            }
            // One millisecond, well under the 10 ms step, keeps a row's breaks inside one outage.
            now += 1ms; // breaks of one outage come close together
        }
    }
}

// The probe waits for its time, by the injected clock.
TEST(RetryBudgetTest, ProbeIsDueAtItsTime) {
    auto now = RetryBudget::Clock::time_point{} + 1h;
    // With a 1 s step, the first break without Retry-After sets the probe one second ahead.
    RetryBudget budget(1s, [&now] { return now; });
    // Before any break there is no outage, so no probe is due.
    EXPECT_FALSE(budget.probeDue());
    ASSERT_EQ(budget.broke(false, 0), Verdict::Wait);
    EXPECT_FALSE(budget.probeDue());
    // At 999 ms the probe is not yet due; at exactly 1000 ms it is, so the due time counts as
    // reached and not only passed.
    now += 999ms;
    EXPECT_FALSE(budget.probeDue());
    now += 1ms;
    EXPECT_TRUE(budget.probeDue());
    // Recovery clears the probe time as well, so nothing is due afterwards.
    budget.recovered();
    EXPECT_FALSE(budget.probeDue());
}

// Both forms of Retry-After. A date counts from the reply's own Date when it
// has one (the server's clock, here years off ours), else from our clock.
TEST(RetryBudgetTest, RetryAfterSeconds) {
    using std::chrono::sys_days;
    using namespace std::chrono;
    // Our clock stands half a second into 07:28:00 UTC on that day; date values are counted from
    // the start of that second, so 07:28:40 gives 40 and not 39.5.
    const system_clock::time_point now = sys_days(2015y / October / 21) + 7h + 28min + 500ms;
    // Delay-seconds too large for 64 bits are clamped to this, not refused.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Row {
        const char* value;
        const char* date; // the reply's Date header
        // The expected seconds, or nullopt where the value is neither delay-seconds nor a readable
        // date; past dates give 0.
        std::optional<std::int64_t> seconds;
    };
    const std::vector<Row> rows = {
        // Delay-seconds.
        {"0", "", 0},
        {"3", "Sun, 06 Nov 1994 08:49:37 GMT", 3},
        {" 120\t", "", 120},
        {"99999999999999999999999", "", max},
        {"", "", std::nullopt},
        {"-1", "", std::nullopt},
        {"1.5", "", std::nullopt},
        {"3s", "", std::nullopt},
        // A date, against our clock (never early: from the start of our second).
        {"Wed, 21 Oct 2015 07:28:40 GMT", "", 40},
        {"Wednesday, 21-Oct-15 07:28:40 GMT", "", 40},
        {"Wed Oct 21 07:28:40 2015", "", 40},
        {"Sun Nov  1 07:28:00 2015", "", 11 * 24 * 3600},
        {"wed, 21 oct 2015 07:28:40 GMT", "", 40},
        // Against the reply's Date, in any of the three forms.
        {"Sun, 06 Nov 1994 08:50:17 GMT", "Sun, 06 Nov 1994 08:49:37 GMT", 40},
        {"Sun, 06 Nov 1994 08:50:17 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", 40},
        {"Sunday, 06-Nov-94 08:50:17 GMT", "Sun Nov  6 08:49:37 1994", 40},
        {"Mon, 07 Nov 1994 00:00:00 GMT", "Sun, 06 Nov 1994 23:59:59 GMT", 1},
        {"Sun, 06 Nov 1994 08:50:17 GMT", "Sun, 06 Nov 1994 08:49:37 GMT ", 40},
        {"Wed, 21 Oct 2015 07:29:00 GMT", "yesterday", 60}, // an unreadable Date: our clock
        // A two-digit year up to 50 years ahead is ahead; further, it was a century ago.
        {"Thursday, 21-Oct-65 07:28:40 GMT", "", 18'263LL * 24 * 3600 + 40},
        {"Friday, 21-Oct-66 07:28:40 GMT", "", 0},
        // Past: at once.
        {"Wed, 21 Oct 2015 07:27:00 GMT", "", 0},
        {"Sun, 06 Nov 1994 08:49:00 GMT", "Sun, 06 Nov 1994 08:49:37 GMT", 0},
        {"Thu, 01 Jan 1970 00:00:00 GMT", "", 0},
        // Not a date.
        {"Wed, 32 Oct 2015 07:28:40 GMT", "", std::nullopt},
        {"Sun, 29 Feb 2015 07:28:40 GMT", "", std::nullopt},
        {"Wed, 21 Oct 2015 24:00:00 GMT", "", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:40 UTC", "", std::nullopt},
        {"Wed, 21 Oct 2015 7:28:40 GMT", "", std::nullopt},
        {"Wed, 21 Oct 15 07:28:40 GMT", "", std::nullopt},
        {"Wed, 21 Foo 2015 07:28:40 GMT", "", std::nullopt},
        {"Xyz, 21 Oct 2015 07:28:40 GMT", "", std::nullopt},
        {"Wed 21 Oct 2015 07:28:40 GMT", "", std::nullopt},
        {"Wednesday, 21-Oct-2015 07:28:40 GMT", "", std::nullopt},
        {"Wed Oct 21 07:28:40 15", "", std::nullopt},
        {"soon", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.value) + " | " + row.date);
        // The reply's Date, when readable, is the base for a date value; an empty or unreadable
        // one falls back to `now`.
        EXPECT_EQ(zubrik::retryAfterSeconds(row.value, row.date, now), row.seconds);
    }
}
