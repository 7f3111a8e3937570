// What a step that can fail gives back: its value, or why it failed. The layers below the
// drivers return their failures; a driver (or a step of the mend, where it calls them) ends
// the run with them.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace pbc {

// Why a step failed: the exit status of the run it ends and the message that run prints (none
// when empty).
struct Failure {
    int status = 0;
    std::string message;
};

// The outcome of a step that gives nothing back: done, or its failure.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_.has_value(); }
    const Failure& failure() const { return failure_.value(); }

  private:
    std::optional<Failure> failure_;
};

// The outcome of a step that gives a value back: the value, or its failure.
template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return value_.has_value(); }
    T& value() { return value_.value(); }
    const T& value() const { return value_.value(); }
    const Failure& failure() const { return failure_; }

  private:
    std::optional<T> value_;
    Failure failure_;
};

} // namespace pbc
