// The strict JSON reader: the documents it reads and what they hold, the ones it refuses and
// where, its limits, and quote() read back.
#include <gtest/gtest.h>

#include <charconv>
#include <string>

#include "common/json.h"

namespace {

using pbc::json::Value;

// A value written back compactly: integers as written, other numbers as the shortest text
// that reads back as the same double, prefixed with '~'.
std::string show(const Value& v) {
    // Each case returns, so the line after the switch is reached only by a type value outside the
    // enum's listed ones.
    switch (v.type) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Bool:
        return v.boolean ? "true" : "false";
    case Value::Type::Number: {
        // Integers are printed from int_value, not from the double, which could not hold
        // 9223372036854775807 exactly.
        if (v.integer) return std::to_string(v.int_value);
        char buf[64];
        // This overload takes the shorter of fixed and scientific notation, and fixed on a tie.
        // 2^63 comes out as 9223372036854775808 (19 characters) rather than 9.223372036854776e+18
        // (21), while 10^23 comes out as 1e+23. The shortest text of a double fits well within 64
        // bytes, so the error code is not looked at.
        const auto r = std::to_chars(buf, buf + sizeof buf, v.number);
        std::string s = "~";
        // to_chars writes no terminating zero; r.ptr marks the end of the text.
        s.append(buf, r.ptr);
        return s;
    }
    case Value::Type::String:
        return pbc::json::quote(v.text);
    case Value::Type::Array: {
        std::string s = "[";
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i) s += ',';
            // The recursion goes as deep as the value is nested, which the reader's depth limit
            // keeps small.
            s += show(v.items[i]);
        }
        s += ']';
        return s;
    }
    case Value::Type::Object: {
        std::string s = "{";
        // Members are shown in the order they are stored, so a row with "b" before "a" also checks
        // that the document's order is kept.
        for (std::size_t i = 0; i < v.members.size(); ++i) {
            if (i) s += ',';
            s += pbc::json::quote(v.members[i].first);
            s += ':';
            s += show(v.members[i].second);
        }
        s += '}';
        return s;
    }
    }
    return "?";
}

// Reads a text that is expected to be valid. A refusal is recorded as a non-fatal failure and a
// default Value is returned, so the caller runs on and must check type or size before it indexes
// into the result.
Value parsed(std::string_view text) {
    auto r = pbc::json::parse(text);
    if (const auto* e = std::get_if<pbc::json::Error>(&r)) {
        // Only the first 80 bytes are printed, because some tests pass texts of many megabytes.
        ADD_FAILURE() << "refused " << text.substr(0, 80) << ": " << e->line << ":" << e->column
                      << ": " << e->message;
        return {};
    }
    // The variant is an rvalue here, so the tree is moved out and not copied; r is left non-const
    // for this.
    return std::get<Value>(std::move(r));
}

// Compares the show() text of what was read, so the '~' also checks which numbers count as
// integers: 1.0 gives ~1, not 1. "-0" is the integer 0, whereas -0.000001e-400 underflows to a
// double zero that keeps its sign.
TEST(Json, ReadsValidDocuments) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"null", "null"},
        {" \t\r\n true \n", "true"},
        {"\xEF\xBB\xBF{}", "{}"},
        {"[]", "[]"},
        {"[ [ ], { } ]", "[[],{}]"},
        {"0", "0"},
        {"-0", "0"},
        {"-12345", "-12345"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        // One past int64: still a number, not an integer.
        {"9223372036854775808", "~9223372036854775808"},
        {"-9223372036854775809", "~-9223372036854775808"},
        {"100000000000000000000000", "~1e+23"},
        {"1.5", "~1.5"},
        {"-0.25", "~-0.25"},
        {"1.0", "~1"},
        {"1e3", "~1000"},
        {"1E+3", "~1000"},
        {"25e-1", "~2.5"},
        {"0.1", "~0.1"},
        {"1.7976931348623157e308", "~1.7976931348623157e+308"},
        {"4.9e-324", "~5e-324"},
        {"1e-400", "~0"},
        {"-0.000001e-400", "~-0"},
        {R"("")", R"("")"},
        {R"("a\"b\\c\/d")", R"("a\"b\\c/d")"},
        {R"("\b\f\n\r\t")", R"("\u0008\u000c\u000a\u000d\u0009")"},
        {R"("\u0000")", R"("\u0000")"},
        {R"("\u00e9\u20AC")", "\"\xC3\xA9\xE2\x82\xAC\""},
        {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {R"("\uDBFF\uDFFF")", "\"\xF4\x8F\xBF\xBF\""},
        {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"",
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\""},
        {R"({"b": 1, "a": [true, false, null], "": {"x": "y"}})",
         R"({"b":1,"a":[true,false,null],"":{"x":"y"}})"},
        // Keys are compared decoded: these two differ.
        {R"({"a": 1, "A": 2, "a\u0000": 3})", R"({"a":1,"A":2,"a\u0000":3})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(parsed(c.text)), c.shown) << c.text;
}

TEST(Json, ValuesKnowWhereTheyStart) {
    // Columns count characters: "é" is two bytes and one column.
    const Value v = parsed("{\n  \"\xC3\xA9\": [1,\n\t \"x\"],\n  \"n\": null }");
    ASSERT_EQ(v.type, Value::Type::Object);
    EXPECT_EQ(v.line, 1u);
    EXPECT_EQ(v.column, 1u);
    const Value* a = v.find("\xC3\xA9");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->line, 2u);
    EXPECT_EQ(a->column, 8u);
    ASSERT_EQ(a->items.size(), 2u);
    EXPECT_EQ(a->items[0].column, 9u);
    EXPECT_EQ(a->items[1].line, 3u);
    // A tab counts as one column: tab, space, then the quote in column 3.
    EXPECT_EQ(a->items[1].column, 3u);
    const Value* n = v.find("n");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->type, Value::Type::Null);
    EXPECT_EQ(n->column, 8u);
    EXPECT_EQ(v.find("x"), nullptr);
    // find() on an array gives null too; "x" is one of its items, not a key.
    EXPECT_EQ(a->find("x"), nullptr);
}

// The position is that of the character at fault: the comma itself when it trails, even if the
// bracket is on the next line, and the place where a digit was due in "1.e5". A string never
// closed or a number out of range is placed at its start. After a high surrogate, a malformed
// second escape is blamed on itself (column 8), but a well-formed one that is no low surrogate is
// blamed on the first (column 2).
TEST(Json, RefusesWhatTheGrammarDoesNotAllow) {
    const struct {
        // A std::string with its own length, so that the row ending in a zero byte keeps that
        // byte.
        std::string text;
        std::size_t line, column;
        std::string message;
    } cases[] = {
        {"", 1, 1, "empty"},
        {"  \n ", 2, 2, "empty"},
        {"[1, 2,]", 1, 6, "trailing comma before ']'"},
        {"{\"a\": 1,\n}", 1, 8, "trailing comma before '}'"},
        {"[1 2]", 1, 4, "expected ',' or ']' after an array item"},
        {"{\"a\": 1 \"b\": 2}", 1, 9, "expected ',' or '}' after an object member"},
        {"{\"a\" 1}", 1, 6, "expected ':' after the key \"a\""},
        {"{a: 1}", 1, 2, "expected a string key"},
        {"{'a': 1}", 1, 2, "expected a string key"},
        {"[1,,2]", 1, 4, "expected a value, found ','"},
        {"[", 1, 2, "expected a value, found the end of the text"},
        {"[1", 1, 3, "expected ',' or ']'"},
        {"{\"lid\": 1, \"x\": 2,\n \"lid\": 3}", 2, 2, "duplicate key \"lid\""},
        {"{\"a\": {\"k\": 1}, \"b\": {\"k\": 2, \"k\": 3}}", 1, 31, "duplicate key \"k\""},
        {"{\"\\u0061\": 1, \"a\": 2}", 1, 15, "duplicate key \"a\""},
        {"// note\n1", 1, 1, "comments are not allowed"},
        {"[1 /* one */]", 1, 4, "comments are not allowed"},
        {"01", 1, 1, "leading zero"},
        {"-007", 1, 1, "leading zero"},
        {"+1", 1, 1, "expected a value, found '+'"},
        {".5", 1, 1, "expected a value, found '.'"},
        {"-", 1, 2, "expected a digit after '-'"},
        {"-x", 1, 2, "expected a digit after '-'"},
        {"1.", 1, 3, "expected a digit after '.'"},
        {"1.e5", 1, 3, "expected a digit after '.'"},
        {"1e", 1, 3, "expected a digit in the exponent"},
        {"1e+", 1, 4, "expected a digit in the exponent"},
        {"1e309", 1, 1, "number out of range"},
        {"[-1e99999999999999999999]", 1, 2, "number out of range"},
        {"NaN", 1, 1, "unknown word 'NaN'"},
        {"[Infinity]", 1, 2, "unknown word 'Infinity'"},
        {"True", 1, 1, "unknown word 'True'"},
        {"nul", 1, 1, "unknown word 'nul'"},
        {"truex", 1, 1, "unknown word 'truex'"},
        {"0x10", 1, 2, "unexpected text after the document"},
        {"{} {}", 1, 4, "unexpected text after the document"},
        {"1 2", 1, 3, "unexpected text after the document"},
        {"\"abc", 1, 1, "string not closed"},
        {"[\"ab\\", 1, 2, "string not closed"},
        {"\"a\nb\"", 1, 3, "control character in a string"},
        {"\"a\tb\"", 1, 3, "control character in a string"},
        {"\"\\q\"", 1, 2, "invalid escape \\q"},
        {"\"\\x41\"", 1, 2, "invalid escape \\x"},
        {"\"\\\x01\"", 1, 2, "invalid escape: '\\' followed by byte 0x01"},
        {"\"\\u12\"", 1, 2, "\\u needs four hex digits"},
        {"\"\\u12G4\"", 1, 2, "\\u needs four hex digits"},
        {"\"\\ud800\"", 1, 2, "lone surrogate \\ud800"},
        {"\"\\uD800x\"", 1, 2, "lone surrogate \\uD800"},
        {"\"\\uD800\\u0041\"", 1, 2, "lone surrogate \\uD800"},
        {"\"\\uD800\\uD800\"", 1, 2, "lone surrogate \\uD800"},
        {"\"\\uD800\\u00\"", 1, 8, "\\u needs four hex digits"},
        {"\"ok \\uDC00\"", 1, 5, "lone surrogate \\uDC00"},
        {"\"\xC3\xA9\xFF\"", 1, 3, "invalid UTF-8"},
        {"\"\x80\"", 1, 2, "invalid UTF-8"},
        {"\"\xC0\xAF\"", 1, 2, "invalid UTF-8"},         // overlong '/'
        {"\"\xE0\x80\xAF\"", 1, 2, "invalid UTF-8"},     // overlong '/'
        {"\"\xED\xA0\x80\"", 1, 2, "invalid UTF-8"},     // U+D800 encoded
        {"\"\xF4\x90\x80\x80\"", 1, 2, "invalid UTF-8"}, // above U+10FFFF
        {"\"\xE2\x82\"", 1, 2, "invalid UTF-8"},         // cut short by the quote
        {"\"\xE2\x82", 1, 2, "invalid UTF-8"},           // cut short by the end
        {"\xC3\xA9", 1, 1, "expected a value, found byte 0xc3"},
        {"[1]\xEF\xBB\xBF", 1, 4, "unexpected text after the document"},
        {std::string("[1]\0", 4), 1, 4, "unexpected text after the document"},
        {"{\n  \"a\": [1,\n        2,]\n}", 3, 10, "trailing comma before ']'"},
    };
    for (const auto& c : cases) {
        // Calls parse directly, since parsed() would count the expected refusal as a failure. The
        // result stays in r because e points into it.
        const auto r = pbc::json::parse(c.text);
        const auto* e = std::get_if<pbc::json::Error>(&r);
        if (e == nullptr) {
            ADD_FAILURE() << "read " << c.text;
            // Goes on to the next row, so one text wrongly read does not hide the others.
            continue;
        }
        EXPECT_EQ(e->line, c.line) << c.text << ": " << e->message;
        EXPECT_EQ(e->column, c.column) << c.text << ": " << e->message;
        // The row holds only a part of the message, so wording around it may change freely.
        EXPECT_NE(e->message.find(c.message), std::string::npos) << c.text << ": " << e->message;
    }
}

TEST(Json, NestingStopsAtTheLimit) {
    const std::size_t limit = pbc::json::kMaxDepth;
    std::string deepest(limit, '[');
    deepest += std::string(limit, ']');
    const Value v = parsed(deepest);
    // Each array holds just the next one and the innermost is empty, so no commas appear: one
    // opening and one closing bracket per level.
    EXPECT_EQ(show(v).size(), 2 * limit);

    std::string objects;
    for (std::size_t i = 0; i < limit; ++i)
        objects += "{\"a\":";
    // The number sits inside the last allowed object and is still accepted, so a scalar does not
    // count as a level.
    objects += "1" + std::string(limit, '}');
    // The result is dropped; parsed() itself records a failure if the text is refused.
    parsed(objects);

    // A bomb far deeper than any stack: refused at the first bracket past the limit.
    for (const std::string_view unit : {"[", "{\"a\":", "[{\"a\":"}) {
        std::string bomb;
        while (bomb.size() < (1u << 20))
            bomb += unit;
        const auto r = pbc::json::parse(bomb);
        const auto* e = std::get_if<pbc::json::Error>(&r);
        ASSERT_NE(e, nullptr) << unit;
        EXPECT_EQ(e->line, 1u);
        // Finds the bracket that opens level limit + 1, counting both kinds. With a limit of 64
        // and the five-byte unit {"a": that is index 320, so column 321; with the mixed six-byte
        // unit, which opens two levels, it is index 192, so column 193. The text is ASCII, so
        // bytes and columns agree.
        std::size_t opened = 0, at = 0;
        for (; at < bomb.size(); ++at)
            if ((bomb[at] == '[' || bomb[at] == '{') && ++opened == limit + 1) break;
        EXPECT_EQ(e->column, at + 1) << unit;
        EXPECT_NE(e->message.find("deeper than 64"), std::string::npos) << e->message;
    }
}

TEST(Json, TextSizeLimit) {
    // One byte short of the limit, so that the digit makes the text exactly as long as allowed.
    std::string text(pbc::json::kMaxTextBytes - 1, ' ');
    text += "7";
    EXPECT_EQ(show(parsed(text)), "7");
    // A single space more is refused although it is only trailing whitespace: the limit is on the
    // bytes of the text, not on its content. The position given is the start of the text.
    text += ' ';
    const auto r = pbc::json::parse(text);
    const auto* e = std::get_if<pbc::json::Error>(&r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->line, 1u);
    EXPECT_EQ(e->column, 1u);
    EXPECT_NE(e->message.find("larger than 16 MiB"), std::string::npos) << e->message;
}

TEST(Json, QuoteReadsBack) {
    // Only the quote, the backslash and the control characters below 0x20 are escaped; 0x7F and
    // UTF-8 sequences pass through unchanged.
    EXPECT_EQ(pbc::json::quote("say \"hi\"\\\n\x1F\x7F\xC3\xA9"),
              "\"say \\\"hi\\\"\\\\\\u000a\\u001f\x7F\xC3\xA9\"");
    std::string every_ascii;
    // Starts at 0 to include the zero byte and stops before 0x80, since a lone byte from there on
    // is not valid UTF-8 and the reader would refuse it.
    for (int c = 0; c < 0x80; ++c)
        every_ascii += static_cast<char>(c);
    // The two zero bytes need an explicit length, or the string would be empty. The last string
    // holds a literal backslash followed by u0041: if quote() left the backslash alone, it would
    // read back as "A".
    for (const std::string& s : {std::string(), std::string("\0\0", 2), every_ascii,
                                 std::string("\xE2\x82\xAC \xF0\x9F\x98\x80 \\u0041 /")}) {
        const std::string quoted = pbc::json::quote(s);
        const Value v = parsed(quoted);
        EXPECT_EQ(v.type, Value::Type::String) << quoted;
        EXPECT_EQ(v.text, s) << quoted;
        // And as a key.
        const Value o = parsed("{" + quoted + ": 0}");
        // Fatal, because the next line indexes the first member. The empty string is a legal key,
        // so it takes this path too.
        ASSERT_EQ(o.members.size(), 1u) << quoted;
        EXPECT_EQ(o.members[0].first, s) << quoted;
    }
}

TEST(Json, TypeNames) {
    // The names are C strings, so STREQ compares their characters; EXPECT_EQ would compare the
    // pointers. All but null carry an article.
    EXPECT_STREQ(pbc::json::type_name(Value::Type::Null), "null");
    EXPECT_STREQ(pbc::json::type_name(Value::Type::Bool), "a boolean");
    EXPECT_STREQ(pbc::json::type_name(Value::Type::Number), "a number");
    EXPECT_STREQ(pbc::json::type_name(Value::Type::String), "a string");
    EXPECT_STREQ(pbc::json::type_name(Value::Type::Array), "an array");
    EXPECT_STREQ(pbc::json::type_name(Value::Type::Object), "an object");
}

} // namespace
