#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace zubrik {

// Why an operation failed, in words fit for a message box.
struct Failure {
    QString reason;
};

struct Unit {};

// Errors as values: either a T or the reason it could not be produced.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<T>(state_); }
    T& value() & { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }

    // Empty when ok().
    QString reason() const { return ok() ? QString() : std::get<Failure>(state_).reason; }

private:
    std::variant<T, Failure> state_;
};

using Status = Result<Unit>;

inline Status success() { return Unit{}; }
inline Failure fail(QString reason) { return Failure{std::move(reason)}; }

} // namespace zubrik
