/*
 * Turns JSON text into a tree of Value nodes, or into one Error with a line and column. parse()
 * checks the size and runs a recursive-descent Parser, whose methods share one read position:
 * value() looks at the next byte and hands over to the method for that kind, and array() and
 * object() call value() again for their contents. A method starts at the first byte of its item
 * and leaves the position just past it. The first mistake throws Failure, which unwinds the whole
 * recursion back to parse(), so no partial tree is returned.
 */
#include "common/json.h"

#include <charconv>
#include <limits>
#include <system_error>
#include <unordered_set>

namespace pbc::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the code point in the shortest UTF-8 form: U+00E9 becomes C3 A9, U+20AC becomes E2 82
// AC. It checks nothing itself; escape() has already ruled out lone surrogates, and a surrogate
// pair cannot exceed U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
    auto byte = [&out](std::uint32_t b) {
        out += static_cast<char>(static_cast<unsigned char>(b));
    };
    if (cp < 0x80) {
        byte(cp);
    } else if (cp < 0x800) {
        byte(0xC0 | (cp >> 6));
        byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        byte(0xE0 | (cp >> 12));
        byte(0x80 | ((cp >> 6) & 0x3F));
        byte(0x80 | (cp & 0x3F));
    } else {
        byte(0xF0 | (cp >> 18));
        byte(0x80 | ((cp >> 12) & 0x3F));
        byte(0x80 | ((cp >> 6) & 0x3F));
        byte(0x80 | (cp & 0x3F));
    }
}

// Thrown inside the parser only; parse() turns it into its Error.
struct Failure {
    Error error;
};

class Parser {
  public:
    // Keeps only a view, so the text must outlive the parser.
    explicit Parser(std::string_view text) : s_(text) {}

    Value document() {
        // A UTF-8 byte-order mark is not part of the text the user sees.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skip_space();
        if (at_end()) fail("the document is empty; expected a value");
        Value v = value(0);
        skip_space();
        // One document holds exactly one value; in "1 2" the error points at the 2.
        if (!at_end()) fail("unexpected text after the document");
        return v;
    }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
    // Both count from 1 and describe the byte at pos_. They stay right only while the position
    // moves through advance().
    std::size_t line_ = 1, column_ = 1;

    bool at_end() const { return pos_ >= s_.size(); }
    // Gives '\0' at the end, so callers can compare with an expected character without testing for
    // the end first. A real zero byte in the text looks the same here, and found() tells the two
    // apart.
    char peek() const { return at_end() ? '\0' : s_[pos_]; }

    // Moves past one byte, keeping the line and the column (one column per character: UTF-8
    // continuation bytes add none).
    void advance() {
        // Has no end check of its own; callers must know that a byte is left.
        const char c = s_[pos_++];
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column_;
        }
    }

    [[noreturn]] void fail_at(std::size_t line, std::size_t column, std::string message) const {
        throw Failure{Error{line, column, std::move(message)}};
    }
    [[noreturn]] void fail(std::string message) const {
        fail_at(line_, column_, std::move(message));
    }

    void skip_space() {
        while (!at_end()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                advance();
            } else if (c == '/' && pos_ + 1 < s_.size() &&
                       (s_[pos_ + 1] == '/' || s_[pos_ + 1] == '*')) {
                // Reported here because a comment can start wherever space is allowed. A '/'
                // followed by anything else is left for the caller to reject as an unexpected
                // character.
                fail("comments are not allowed in JSON");
            } else {
                return;
            }
        }
    }

    // What stands at the current position, for messages.
    std::string found() const {
        if (at_end()) return "the end of the text";
        const auto c = static_cast<unsigned char>(s_[pos_]);
        if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
        return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 0xF];
    }

    // The position is stored before anything is read, so the node, and errors about it as a whole,
    // point at its first character. The caller must already have skipped the space in front.
    Value value(std::size_t depth) {
        Value v;
        v.line = line_;
        v.column = column_;
        const char c = peek();
        if (c == '{' || c == '[') {
            // The outermost value has depth 0, so exactly kMaxDepth nested containers are accepted
            // and the next one is refused. This bounds the recursion, and with it the stack that a
            // text such as "[[[[..." can use.
            if (depth >= kMaxDepth)
                fail("arrays and objects nest deeper than " + std::to_string(kMaxDepth) +
                     " levels");
            if (c == '{')
                object(v, depth + 1);
            else
                array(v, depth + 1);
        } else if (c == '"') {
            v.type = Value::Type::String;
            v.text = string();
        } else if (c == '-' || is_digit(c)) {
            number(v);
        } else if (is_word_char(c)) {
            word(v);
        } else {
            fail("expected a value, found " + found());
        }
        return v;
    }

    // Takes the whole run of letters, digits and underscores before comparing, so "truest" is
    // reported as one unknown word and not as true followed by stray text. The message shows at
    // most 24 characters of it.
    void word(Value& v) {
        const std::size_t start = pos_;
        while (!at_end() && is_word_char(s_[pos_]))
            advance();
        const std::string_view w = s_.substr(start, pos_ - start);
        if (w == "true" || w == "false") {
            v.type = Value::Type::Bool;
            v.boolean = w == "true";
        } else if (w == "null") {
            v.type = Value::Type::Null;
        } else {
            const std::string shown(w.substr(0, 24));
            fail_at(v.line, v.column,
                    "unknown word '" + shown + (w.size() > shown.size() ? "...'" : "'") +
                        " (expected true, false or null)");
        }
    }

    void array(Value& v, std::size_t depth) {
        v.type = Value::Type::Array;
        advance(); // [
        skip_space();
        if (peek() == ']') {
            advance();
            return;
        }
        // Each round starts at the first byte of an item. An empty array has already returned, so
        // a ']' right after a comma can only be a trailing comma, and it is reported at the
        // comma's own position, saved before moving on.
        for (;;) {
            v.items.push_back(value(depth));
            skip_space();
            if (peek() == ']') {
                advance();
                return;
            }
            if (peek() != ',') fail("expected ',' or ']' after an array item");
            const std::size_t comma_line = line_, comma_column = column_;
            advance();
            skip_space();
            if (peek() == ']') fail_at(comma_line, comma_column, "trailing comma before ']'");
        }
    }

    void object(Value& v, std::size_t depth) {
        v.type = Value::Type::Object;
        advance(); // {
        skip_space();
        if (peek() == '}') {
            advance();
            return;
        }
        std::unordered_set<std::string> keys;
        for (;;) {
            if (peek() != '"') fail("expected a string key in double quotes, found " + found());
            const std::size_t key_line = line_, key_column = column_;
            std::string key = string();
            // insert() copies the key, which is still needed for the messages and is moved into
            // the member below.
            if (!keys.insert(key).second)
                fail_at(key_line, key_column, "duplicate key " + quote(key));
            skip_space();
            if (peek() != ':') fail("expected ':' after the key " + quote(key));
            advance();
            skip_space();
            Value member = value(depth);
            v.members.emplace_back(std::move(key), std::move(member));
            skip_space();
            if (peek() == '}') {
                advance();
                return;
            }
            if (peek() != ',') fail("expected ',' or '}' after an object member");
            const std::size_t comma_line = line_, comma_column = column_;
            advance();
            skip_space();
            if (peek() == '}') fail_at(comma_line, comma_column, "trailing comma before '}'");
        }
    }

    // Four hex digits after "\u" (the position is at the 'u'); -1 when they are not there.
    long hex4() {
        // The 'u' and its four digits take five bytes.
        if (s_.size() - pos_ < 5) return -1;
        long cp = 0;
        for (std::size_t i = 1; i <= 4; ++i) {
            const int h = hex_value(s_[pos_ + i]);
            if (h < 0) return -1;
            cp = cp * 16 + h;
        }
        // Moves only once all four digits have proved valid, so on -1 the position is still at the
        // 'u'.
        for (int i = 0; i < 5; ++i)
            advance();
        return cp;
    }

    // Returns the decoded contents without the quotes. A missing end quote is reported where the
    // string began, since the end of the text says little about which string was left open; other
    // errors point at the offending character.
    std::string string() {
        const std::size_t start_line = line_, start_column = column_;
        advance(); // "
        std::string out;
        for (;;) {
            if (at_end()) fail_at(start_line, start_column, "string not closed");
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                advance();
                return out;
            }
            // This also refuses a raw line break or tab, so a string never spans lines.
            if (c < 0x20) fail("control character in a string (write it as an escape)");
            if (c == '\\') {
                escape(out, start_line, start_column);
            } else if (c < 0x80) {
                out += static_cast<char>(c);
                advance();
            } else {
                utf8(out);
            }
        }
    }

    // One escape, from the backslash; the string's start is for the message when the text ends.
    void escape(std::string& out, std::size_t start_line, std::size_t start_column) {
        const std::size_t esc_line = line_, esc_column = column_;
        advance(); // backslash
        if (at_end()) fail_at(start_line, start_column, "string not closed");
        const char c = s_[pos_];
        // Stays null for 'u' and for characters that are no escape at all; both are handled after
        // the switch.
        const char* simple = nullptr;
        switch (c) {
        case '"':
            simple = "\"";
            break;
        case '\\':
            simple = "\\";
            break;
        case '/':
            simple = "/";
            break;
        case 'b':
            simple = "\b";
            break;
        case 'f':
            simple = "\f";
            break;
        case 'n':
            simple = "\n";
            break;
        case 'r':
            simple = "\r";
            break;
        case 't':
            simple = "\t";
            break;
        default:
            break;
        }
        if (simple != nullptr) {
            out += simple;
            advance();
            return;
        }
        if (c != 'u') {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0x20 && b < 0x7F)
                fail_at(esc_line, esc_column, std::string("invalid escape \\") + c);
            fail_at(esc_line, esc_column, "invalid escape: '\\' followed by " + found());
        }
        const long first = hex4();
        if (first < 0) fail_at(esc_line, esc_column, "invalid escape: \\u needs four hex digits");
        const std::string first_text(s_.substr(pos_ - 6, 6));
        // A low half is valid only after a high one, and a proper pair is consumed in full below,
        // so one met here stands alone.
        if (first >= 0xDC00 && first <= 0xDFFF)
            fail_at(esc_line, esc_column, "lone surrogate " + first_text);
        if (first < 0xD800 || first > 0xDBFF) {
            append_utf8(out, static_cast<std::uint32_t>(first));
            return;
        }
        // A high surrogate is half of a character; the low half must follow as an escape.
        if (s_.substr(pos_, 2) != "\\u")
            fail_at(esc_line, esc_column, "lone surrogate " + first_text);
        const std::size_t low_line = line_, low_column = column_;
        // Steps from the backslash to the 'u', where hex4() expects to start.
        advance();
        const long second = hex4();
        if (second < 0) fail_at(low_line, low_column, "invalid escape: \\u needs four hex digits");
        if (second < 0xDC00 || second > 0xDFFF)
            fail_at(esc_line, esc_column, "lone surrogate " + first_text);
        const auto cp = 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
                        (static_cast<std::uint32_t>(second) - 0xDC00);
        append_utf8(out, cp);
    }

    // One UTF-8 character of two to four bytes, checked as RFC 3629 has it (no overlong forms,
    // no surrogates, nothing above U+10FFFF).
    void utf8(std::string& out) {
        const auto b0 = static_cast<unsigned char>(s_[pos_]);
        std::size_t more = 0;
        unsigned char lo = 0x80, hi = 0xBF; // the allowed range of the second byte
        // C0 and C1 are left out because they could only start overlong forms; a stray
        // continuation byte and F5 upwards end in the last branch.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            more = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            more = 2;
            // After E0 a second byte below A0 would be an overlong form; after ED one above 9F
            // would be a surrogate.
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            more = 3;
            // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
            // U+10FFFF.
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            fail("invalid UTF-8 in a string");
        }
        // The character needs more + 1 bytes. This must come before the loop, which reads ahead
        // without checking for the end.
        if (s_.size() - pos_ <= more) fail("invalid UTF-8 in a string");
        for (std::size_t i = 1; i <= more; ++i) {
            const auto b = static_cast<unsigned char>(s_[pos_ + i]);
            if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF))
                fail("invalid UTF-8 in a string");
        }
        // Copied only after every byte has passed. Nothing has advanced until then, so an error
        // points at the character's first byte.
        out.append(s_.substr(pos_, more + 1));
        for (std::size_t i = 0; i <= more; ++i)
            advance();
    }

    void digits() {
        while (!at_end() && is_digit(s_[pos_]))
            advance();
    }

    // Checks the JSON grammar by hand while moving along, then converts the same stretch with
    // from_chars. The grammar check has to come first because from_chars stops quietly at the
    // first character it cannot use, so "1.x" would pass as 1.
    void number(Value& v) {
        const std::size_t start = pos_;
        if (peek() == '-') advance();
        if (!is_digit(peek())) fail("expected a digit after '-'");
        const std::size_t int_start = pos_;
        if (peek() == '0') {
            advance();
            // A zero must be the whole integer part: 0, -0 and 0.5 pass, 01 does not.
            if (is_digit(peek())) fail_at(v.line, v.column, "leading zero in a number");
        } else {
            digits();
        }
        const std::size_t int_digits = pos_ - int_start;
        std::size_t frac_start = pos_, frac_end = pos_;
        bool fraction = false, exponent = false;
        if (peek() == '.') {
            fraction = true;
            advance();
            if (!is_digit(peek())) fail("expected a digit after '.'");
            frac_start = pos_;
            digits();
            frac_end = pos_;
        }
        std::int64_t exp10 = 0; // the exponent as written, held within +-10^9
        if (peek() == 'e' || peek() == 'E') {
            exponent = true;
            advance();
            bool negative = false;
            if (peek() == '+' || peek() == '-') {
                negative = peek() == '-';
                advance();
            }
            if (!is_digit(peek())) fail("expected a digit in the exponent");
            while (!at_end() && is_digit(s_[pos_])) {
                // Further digits are consumed but no longer added once the value reaches 10^9, so
                // an exponent of any length cannot overflow. By then the number is far outside a
                // double's range anyway, unless a very long run of digits makes up for it.
                if (exp10 < 1'000'000'000) exp10 = exp10 * 10 + (s_[pos_] - '0');
                advance();
            }
            if (negative) exp10 = -exp10;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        v.type = Value::Type::Number;
        // Only a number written without a fraction or exponent can be an integer: 1.0 and 1e3 are
        // not marked as one. A whole number beyond 64 bits, such as 9223372036854775808, is no
        // error; it stays unmarked and is held as a double only.
        if (!fraction && !exponent) {
            std::int64_t i = 0;
            const auto r = std::from_chars(first, last, i);
            if (r.ec == std::errc() && r.ptr == last) {
                v.integer = true;
                v.int_value = i;
            }
        }
        double d = 0;
        const auto r = std::from_chars(first, last, d, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            // Too large or too small for a double: which one, from the power of ten of the
            // first significant digit.
            std::int64_t magnitude = exp10;
            // No leading zero is allowed, so a nonzero first digit makes the whole integer part
            // count. 1e400 gives 400 + 1 = 401, which is too large; 0.001e-400 gives -400 - 2 =
            // -402, which is too small.
            if (s_[int_start] != '0') {
                magnitude += static_cast<std::int64_t>(int_digits);
            } else {
                std::size_t zeros = 0;
                while (frac_start + zeros < frac_end && s_[frac_start + zeros] == '0')
                    ++zeros;
                magnitude -= static_cast<std::int64_t>(zeros);
            }
            if (magnitude > 0) fail_at(v.line, v.column, "number out of range");
            // Too small is not an error: the value becomes zero and keeps its sign.
            d = s_[start] == '-' ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || r.ptr != last) {
            fail_at(v.line, v.column, "number out of range");
        }
        v.number = d;
    }
};

} // namespace

// Searches the members in order, so the cost grows with their number. Returns null when the key is
// absent, which is also the result for parsed values other than objects, as they have no members.
// The pointer leads into this Value and must not be used after it is gone or its members have
// changed.
const Value* Value::find(std::string_view key) const {
    for (const auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

std::variant<Value, Error> parse(std::string_view text) {
    // Refused before any parsing, with the start of the text as the position.
    if (text.size() > kMaxTextBytes)
        return Error{1, 1,
                     "the text is larger than " + std::to_string(kMaxTextBytes >> 20) + " MiB"};
    // Only Failure becomes an Error; other exceptions, such as std::bad_alloc, pass on to the
    // caller.
    try {
        return Parser(text).document();
    } catch (Failure& f) {
        return std::move(f.error);
    }
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

// The names carry their article so that they fit straight into a message. The last return is
// reached only for a number outside the enumeration.
const char* type_name(Value::Type t) {
    switch (t) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Bool:
        return "a boolean";
    case Value::Type::Number:
        return "a number";
    case Value::Type::String:
        return "a string";
    case Value::Type::Array:
        return "an array";
    case Value::Type::Object:
        return "an object";
    }
    return "a value";
}

} // namespace pbc::json
