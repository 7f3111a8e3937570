// Fuzz target: the strict JSON reader of the navigation descriptions (src/common/json).
//
// The input is the document, byte for byte. The target checks:
// - a refusal names a place inside the text (line 1 to the text's line count plus one,
//   column from 1) and says something;
// - every value read knows where it starts, and the document written back compactly (with
//   json::quote for strings and keys) reads again and writes back to the same text;
// - the input quoted as one string reads back as itself, or, when it is not valid UTF-8,
//   is refused as such.
// ASan and UBSan stop on any memory or undefined-behaviour fault; the depth limit keeps the
// stack short on any input.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"

namespace {

using pbc::json::Value;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void write(const Value& v, std::string& out) {
    if (v.line < 1 || v.column < 1) fail("a value without its place");
    switch (v.type) {
    case Value::Type::Null:
        out += "null";
        return;
    case Value::Type::Bool:
        out += v.boolean ? "true" : "false";
        return;
    case Value::Type::Number: {
        if (v.integer) {
            out += std::to_string(v.int_value);
            return;
        }
        char buf[64];
        // Shortest digits with an exponent, so that the number reads back as not an integer.
        const auto r =
            std::to_chars(buf, buf + sizeof buf, v.number, std::chars_format::scientific);
        if (r.ec != std::errc()) fail("a number that does not write");
        out.append(buf, r.ptr);
        return;
    }
    case Value::Type::String:
        out += pbc::json::quote(v.text);
        return;
    case Value::Type::Array:
        out += '[';
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i) out += ',';
            write(v.items[i], out);
        }
        out += ']';
        return;
    case Value::Type::Object:
        out += '{';
        for (std::size_t i = 0; i < v.members.size(); ++i) {
            if (i) out += ',';
            out += pbc::json::quote(v.members[i].first);
            out += ':';
            write(v.members[i].second, out);
        }
        out += '}';
        return;
    }
}

void check_error(const pbc::json::Error& e, std::string_view text) {
    std::size_t lines = 1;
    for (const char c : text)
        lines += c == '\n';
    if (e.line < 1 || e.line > lines || e.column < 1) fail("an error outside the text");
    if (e.message.empty()) fail("an error without a message");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto r = pbc::json::parse(text);
    if (const auto* e = std::get_if<pbc::json::Error>(&r)) {
        check_error(*e, text);
    } else {
        std::string once;
        write(std::get<Value>(r), once);
        auto again = pbc::json::parse(once);
        const Value* v = std::get_if<Value>(&again);
        if (v == nullptr) fail("a document written back does not read");
        std::string twice;
        write(*v, twice);
        if (twice != once) fail("a document written back reads otherwise");
    }

    const std::string quoted = pbc::json::quote(text);
    auto q = pbc::json::parse(quoted);
    if (const auto* e = std::get_if<pbc::json::Error>(&q)) {
        check_error(*e, quoted);
        if (e->message.find("UTF-8") == std::string::npos) fail("a quoted string is refused");
    } else if (const Value& v = std::get<Value>(q);
               v.type != Value::Type::String || v.text != text) {
        fail("a quoted string reads otherwise");
    }
    return 0;
}

#ifdef PBCMEND_FUZZ_SEEDS
// Writes the seed corpus: documents of the shape --apply reads and the forms the reader
// refuses.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    const char* seeds[] = {
        "{\"lists\": [{\"lid\": 1, \"kind\": \"play\", \"next\": \"LID 2\", \"items\": "
        "[\"track 2\"], \"wait\": 5}, {\"lid\": 2, \"kind\": \"selection\", \"selections\": "
        "[\"LID 1\", \"end list\"], \"loop\": 1}]}\n",
        "[null, true, false, 0, -0, 12, -9223372036854775808, 1.5e-3, 2E+10, 1e400]",
        "\"\\u00e9\\ud83d\\ude00 \\\"\\\\\\/\\b\\f\\n\\r\\t \xC3\xA9\xF0\x9F\x98\x80\"",
        "{\"a\": {\"b\": [[[{\"c\": []}]]]}, \"a\": 1}",
        "[1, 2,] // comment",
        "[01, .5, +1, 1., NaN, \"\\x\", \"\\ud800\", \"\xED\xA0\x80\"]",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
    };
    int n = 0;
    for (const char* s : seeds) {
        const std::string path = dir + "/seed" + std::to_string(n++);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return 1;
        const std::string_view text(s);
        if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) return 1;
        if (std::fclose(f) != 0) return 1;
    }
    return 0;
}
#endif
