#include "RetryBudget.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <vector>

namespace zubrik {

RetryBudget::RetryBudget(std::chrono::milliseconds unit, Now now)
    : unit_(unit), now_(std::move(now)) {}

RetryBudget::Verdict RetryBudget::broke(bool probe, std::int64_t newBytes,
                                        std::optional<std::int64_t> retryAfterSeconds) {
    if (!outage_) {
        if (newBytes >= kSteadyAttempt)
            return Verdict::Now;
        outage_ = true;
        retries_ = 1;
        waitedUnits_ = 0;
        askedUntil_ = 0;
        heed(retryAfterSeconds);
        schedule();
        return Verdict::Wait;
    }
    if (!probe)
        return Verdict::Wait; // the same outage, already counted
    heed(retryAfterSeconds);
    // Past the fifth probe only while the time the server asked for has not
    // passed, and never past the bound.
    const bool asked = waitedUnits_ < askedUntil_ && waitedUnits_ < kMaxOutageUnits;
    if (retries_ >= kMaxRetries && !asked)
        return Verdict::GiveUp;
    ++retries_;
    schedule();
    return Verdict::Wait;
}

void RetryBudget::recovered() {
    outage_ = false;
    retries_ = 0;
}

// The server's latest word counts: "come back in 5 s" after "in an hour"
// means 5 s.
void RetryBudget::heed(std::optional<std::int64_t> retryAfterSeconds) {
    if (retryAfterSeconds)
        askedUntil_ =
            waitedUnits_ + std::clamp<std::int64_t>(*retryAfterSeconds, 0, kMaxOutageUnits);
}

void RetryBudget::schedule() {
    const std::int64_t left = std::max<std::int64_t>(0, askedUntil_ - waitedUnits_);
    std::int64_t units = 0;
    if (retries_ <= kMaxRetries) {
        // A server's wish is honoured, but never sooner than the backoff step
        // (a "Retry-After: 0" would spend every retry at once) nor later than
        // the cap.
        const std::int64_t step = std::int64_t{1} << (retries_ - 1);
        units = std::min<std::int64_t>(std::max(step, left), kMaxWaitUnits);
    } else {
        units = std::clamp<std::int64_t>(left, 1, kMaxWaitUnits); // what the server asked, only
    }
    units = std::min(units, std::max<std::int64_t>(1, kMaxOutageUnits - waitedUnits_));
    waitedUnits_ += units;
    lastWait_ = unit_ * units;
    probeAt_ = now_() + lastWait_;
}

namespace {

using std::chrono::sys_seconds;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool sameLetters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// 1 to 12 for "Jan" to "Dec", 0 for anything else.
unsigned monthOf(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (unsigned i = 0; i < kMonths.size(); ++i) {
        if (sameLetters(name, kMonths[i]))
            return i + 1;
    }
    return 0;
}

// "Mon" to "Sun", or with `full` "Monday" to "Sunday" (RFC 850's form).
bool isDayName(std::string_view name, bool full) {
    static constexpr std::array<std::string_view, 7> kDays = {
        "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    return std::any_of(kDays.begin(), kDays.end(), [&](std::string_view day) {
        return sameLetters(name, full ? day : day.substr(0, 3));
    });
}

// A number of `fewest` to `most` digits.
std::optional<int> digits(std::string_view text, std::size_t fewest, std::size_t most) {
    if (text.size() < fewest || text.size() > most)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const std::size_t at = text.find(separator);
        if (at != 0)
            parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

// "08:49:37" (a leap second's 60 allowed, as the grammar allows it).
std::optional<std::chrono::seconds> timeOfDay(std::string_view text) {
    const std::vector<std::string_view> parts = split(text, ':');
    if (parts.size() != 3 || text.size() != 8)
        return std::nullopt;
    const std::optional<int> hour = digits(parts[0], 2, 2);
    const std::optional<int> minute = digits(parts[1], 2, 2);
    const std::optional<int> second = digits(parts[2], 2, 2);
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    return std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second);
}

std::optional<sys_seconds> moment(int year, unsigned month, std::optional<int> day,
                                  std::optional<std::chrono::seconds> time) {
    if (month == 0 || !day || !time)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date) + *time;
}

// An HTTP-date in any of its three forms; the two-digit year of RFC 850 is
// taken as the latest such year not more than 50 years after `now`.
std::optional<sys_seconds> httpDate(std::string_view text, sys_seconds now) {
    const std::vector<std::string_view> words = split(trimmed(text), ' ');
    if (words.empty())
        return std::nullopt;
    const std::string_view first = words[0];
    const bool comma = first.ends_with(',');
    const std::string_view dayName = comma ? first.substr(0, first.size() - 1) : first;
    if (comma && words.size() == 6 && isDayName(dayName, false) && words[5] == "GMT") {
        // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
        const std::optional<int> year = digits(words[3], 4, 4);
        if (!year)
            return std::nullopt;
        return moment(*year, monthOf(words[2]), digits(words[1], 1, 2), timeOfDay(words[4]));
    }
    if (comma && words.size() == 4 && isDayName(dayName, true) && words[3] == "GMT") {
        // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
        const std::vector<std::string_view> date = split(words[1], '-');
        const std::optional<int> shortYear =
            date.size() == 3 ? digits(date[2], 2, 2) : std::nullopt;
        if (!shortYear || words[1].size() != 9)
            return std::nullopt;
        const int thisYear = static_cast<int>(
            std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now)).year());
        int year = thisYear / 100 * 100 + *shortYear;
        if (year > thisYear + 50)
            year -= 100;
        return moment(year, monthOf(date[1]), digits(date[0], 2, 2), timeOfDay(words[2]));
    }
    if (!comma && words.size() == 5 && isDayName(dayName, false)) {
        // asctime: "Sun Nov  6 08:49:37 1994"
        const std::optional<int> year = digits(words[4], 4, 4);
        if (!year)
            return std::nullopt;
        return moment(*year, monthOf(words[1]), digits(words[2], 1, 2), timeOfDay(words[3]));
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> retryAfterSeconds(std::string_view value, std::string_view replyDate,
                                              std::chrono::system_clock::time_point now) {
    value = trimmed(value);
    if (value.empty())
        return std::nullopt;
    if (value.front() >= '0' && value.front() <= '9') {
        std::int64_t seconds = 0;
        for (const char c : value) {
            if (c < '0' || c > '9')
                return std::nullopt;
            if (seconds > (std::numeric_limits<std::int64_t>::max() - 9) / 10)
                return std::numeric_limits<std::int64_t>::max();
            seconds = seconds * 10 + (c - '0');
        }
        return seconds;
    }
    // Counted in whole seconds from the start of ours: never early.
    const sys_seconds ours = std::chrono::floor<std::chrono::seconds>(now);
    const std::optional<sys_seconds> until = httpDate(value, ours);
    if (!until)
        return std::nullopt;
    const sys_seconds from = httpDate(replyDate, ours).value_or(ours);
    return std::max<std::int64_t>(0, (*until - from).count());
}

} // namespace zubrik
