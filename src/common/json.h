// A small strict JSON reader (RFC 8259, nothing more) for the navigation descriptions that
// --apply reads, and the string quoting that the JSON writers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pbc::json {

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    // Every number.
    double number = 0;
    // The number is written as an integer (no fraction or exponent) and fits int64.
    bool integer = false;
    // When integer.
    std::int64_t int_value = 0;
    // String: the decoded UTF-8.
    std::string text;
    // Array.
    std::vector<Value> items;
    // Object, in document order.
    std::vector<std::pair<std::string, Value>> members;
    // Where the value starts (1-based).
    std::size_t line = 0, column = 0;

    // Declared, so that clang (14, with libstdc++ 12) does not look for the implicit one while
    // the class is still incomplete, from inside std::pair<std::string, Value>.
    Value() = default;

    // The member named `key`, or nullptr.
    const Value* find(std::string_view key) const;
};

// Where the text went wrong (1-based; a column counts characters, not bytes) and what is wrong
// there, for the user.
struct Error {
    std::size_t line = 0, column = 0;
    std::string message;
};

// The most that parse() reads: the text's size and how deeply arrays and objects nest.
inline constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxDepth = 64;

// The whole document; an error for anything RFC 8259 does not allow (trailing commas, comments,
// leading zeros, bad escapes, lone surrogates, control characters in strings, invalid UTF-8,
// trailing garbage), duplicate keys in one object, nesting deeper than kMaxDepth, text larger
// than kMaxTextBytes. A UTF-8 byte-order mark at the start is skipped (RFC 8259 lets a reader
// do so). A number too large for a double is an error; one too small for it reads as zero.
std::variant<Value, Error> parse(std::string_view text);

// A string as a JSON string literal (quotes, escapes for " \\ and control characters, the latter
// as \u00XX; UTF-8 passes through).
std::string quote(std::string_view s);

// Type names for messages: "null", "a boolean", "a number", "a string", "an array", "an object".
const char* type_name(Value::Type t);

} // namespace pbc::json
