#include <algorithm>
#include <initializer_list>
#include <set>

#include "common/json.h"
#include "nav/nav.h"
#include "vcd/records.h"

namespace pbc::nav {

namespace {

using json::Value;
using Type = Value::Type;

// The highest list ID: LOT.VCD has a slot for each up to here, and the descriptors keep the
// top bit for rejected lists.
constexpr std::int64_t kMaxListId = vcd::lot::kMaxListId;
namespace it = vcd::item;
constexpr std::int64_t kMaxSeconds = vcd::wait_seconds(vcd::kWaitForever - 1);

// A field's name in quotes, for messages (appended, not prepended: GCC 12 warns falsely
// of overlapping copies in `"\"" + std::string`).
std::string quoted(std::string_view key) {
    std::string s(1, '"');
    s += key;
    s += '"';
    return s;
}

// Reads one document, collecting every message instead of stopping at the first.
struct Reader {
    std::vector<std::string> errors;

    void fail(const std::string& path, const std::string& what) {
        errors.push_back((path.empty() ? std::string("(document)") : path) + ": " + what);
    }

    static std::string at(const std::string& path, std::string_view key) {
        return path.empty() ? std::string(key) : path + "." + std::string(key);
    }

    // Whether `v` is an object whose members are all in `known`; reports the others.
    bool object(const Value& v, const std::string& path,
                std::initializer_list<std::string_view> known) {
        if (v.type != Type::Object) {
            fail(path, std::string("expected an object, not ") + json::type_name(v.type));
            return false;
        }
        for (const auto& [key, value] : v.members)
            if (std::find(known.begin(), known.end(), key) == known.end()) {
                // A name of the user's is shown as a JSON string unless it is a plain word,
                // so that no control character of it reaches the terminal.
                const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_';
                });
                fail(at(path, plain ? key : json::quote(key)), "unknown field");
            }
        return true;
    }

    const Value* need(const Value& obj, const std::string& path, std::string_view key) {
        const Value* v = obj.find(key);
        if (v == nullptr) fail(path, quoted(key) + " is missing");
        return v;
    }

    std::optional<std::int64_t> integer(const Value* v, const std::string& path, std::int64_t lo,
                                        std::int64_t hi) {
        if (v == nullptr) return std::nullopt;
        const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
        if (v->type != Type::Number || !v->integer) {
            fail(path, "expected an integer from " + range + ", not " +
                           (v->type == Type::Number ? std::string("a fraction or exponent")
                                                    : std::string(json::type_name(v->type))));
            return std::nullopt;
        }
        if (v->int_value < lo || v->int_value > hi) {
            fail(path, std::to_string(v->int_value) + " is out of range (" + range + ")");
            return std::nullopt;
        }
        return v->int_value;
    }
    std::optional<std::int64_t> integer(const Value& obj, const std::string& path,
                                        std::string_view key, std::int64_t lo, std::int64_t hi) {
        return integer(need(obj, path, key), at(path, key), lo, hi);
    }

    std::optional<bool> boolean(const Value& obj, const std::string& path, std::string_view key) {
        const Value* v = need(obj, path, key);
        if (v == nullptr) return std::nullopt;
        if (v->type != Type::Bool) {
            fail(at(path, key),
                 std::string("expected true or false, not ") + json::type_name(v->type));
            return std::nullopt;
        }
        return v->boolean;
    }

    std::optional<std::string> text(const Value& obj, const std::string& path,
                                    std::string_view key) {
        const Value* v = need(obj, path, key);
        if (v == nullptr) return std::nullopt;
        if (v->type != Type::String) {
            fail(at(path, key), std::string("expected a string, not ") + json::type_name(v->type));
            return std::nullopt;
        }
        return v->text;
    }

    const Value* array(const Value& obj, const std::string& path, std::string_view key) {
        const Value* v = need(obj, path, key);
        if (v == nullptr) return nullptr;
        if (v->type != Type::Array) {
            fail(at(path, key), std::string("expected an array, not ") + json::type_name(v->type));
            return nullptr;
        }
        return v;
    }

    // A link: a list ID, null for none, or "end" for the end list.
    int link(const Value* v, const std::string& path) {
        if (v == nullptr) return kNoList;
        if (v->type == Type::Null) return kNoList;
        if (v->type == Type::String && v->text == "end") return kEndList;
        if (v->type != Type::Number) {
            fail(path, std::string("expected a list ID, null or \"end\", not ") +
                           (v->type == Type::String ? json::quote(v->text)
                                                    : std::string(json::type_name(v->type))));
            return kNoList;
        }
        return static_cast<int>(integer(v, path, 1, kMaxListId).value_or(kNoList));
    }
    int link(const Value& obj, const std::string& path, std::string_view key) {
        return link(need(obj, path, key), at(path, key));
    }

    // A menu's link: as link(), or {"list": LINK, "area": [x1, y1, x2, y2]} with its area;
    // the default may also be "multi" or "multi-no-numbers".
    int menu_link(const Value* v, const std::string& path, std::optional<Area>& area,
                  bool is_default) {
        if (v == nullptr) return kNoList;
        if (v->type == Type::Object) {
            if (!object(*v, path, {"list", "area"})) return kNoList;
            const Value* a = array(*v, path, "area");
            if (a != nullptr) {
                if (a->items.size() != 4) {
                    fail(at(path, "area"), "expected four numbers [x1, y1, x2, y2], not " +
                                               std::to_string(a->items.size()));
                } else {
                    std::uint8_t c[4] = {};
                    bool ok = true;
                    for (std::size_t k = 0; k < 4; ++k) {
                        const auto n = integer(
                            &a->items[k], at(path, "area") + "[" + std::to_string(k) + "]", 0, 255);
                        ok = ok && n.has_value();
                        c[k] = static_cast<std::uint8_t>(n.value_or(0));
                    }
                    // All zero is no area.
                    if (ok && (c[0] | c[1] | c[2] | c[3]) != 0) area = Area{c[0], c[1], c[2], c[3]};
                }
            }
            const Value* to = need(*v, path, "list");
            if (to != nullptr && to->type == Type::Object) {
                fail(at(path, "list"), "expected a list ID, null or \"end\", not an object");
                return kNoList;
            }
            return menu_link(to, at(path, "list"), area, is_default);
        }
        if (v->type == Type::String && (v->text == "multi" || v->text == "multi-no-numbers")) {
            if (is_default) return v->text == "multi" ? kMultiDefault : kMultiDefaultNoNumbers;
            fail(path, json::quote(v->text) + " is a menu's default only");
            return kNoList;
        }
        if (is_default && v->type == Type::String && v->text != "end") {
            fail(path, "expected a list ID, null, \"end\", \"multi\" or \"multi-no-numbers\", "
                       "not " +
                           json::quote(v->text));
            return kNoList;
        }
        return link(v, path);
    }
    int menu_link(const Value& obj, const std::string& path, std::string_view key,
                  std::optional<Area>& area, bool is_default = false) {
        return menu_link(need(obj, path, key), at(path, key), area, is_default);
    }

    // A play item: null, or an object with one of track, entry, segment or item.
    std::uint16_t item(const Value* v, const std::string& path) {
        if (v == nullptr || v->type == Type::Null) return 0;
        if (!object(*v, path, {"track", "entry", "segment", "item"})) return 0;
        if (v->members.size() != 1) {
            fail(path, "expected one of \"track\", \"entry\", \"segment\" or \"item\"");
            return 0;
        }
        const auto& [key, value] = v->members.front();
        const std::string p = at(path, key);
        if (key == "track")
            return static_cast<std::uint16_t>(
                integer(&value, p, it::kFirstTrack, it::kLastTrack).value_or(0));
        if (key == "entry") {
            const auto e =
                integer(&value, p, 0, vcd::entries::kLastItem - vcd::entries::kFirstItem);
            return e ? static_cast<std::uint16_t>(*e + vcd::entries::kFirstItem) : 0;
        }
        if (key == "segment") {
            const auto s = integer(&value, p, 1, it::kMaxSegments);
            return s ? static_cast<std::uint16_t>(it::segment_item(static_cast<int>(*s))) : 0;
        }
        const auto n = integer(&value, p, 0, 0xFFFF);
        if (!n) return 0;
        const bool named = (*n >= it::kFirstTrack && *n <= it::kLastTrack) ||
                           (*n >= vcd::entries::kFirstItem && *n <= vcd::entries::kLastItem) ||
                           (*n >= it::kFirstSegment && *n <= it::kLastSegment);
        if (named) fail(p, std::to_string(*n) + " is a track, entry or segment: name it so");
        return static_cast<std::uint16_t>(*n);
    }

    // A wait given as its coded byte `key`, as `key`_seconds, or both (then they agree).
    std::uint8_t wait(const Value& obj, const std::string& path, const std::string& key) {
        const std::string seconds_key = key + "_seconds";
        const Value* coded = obj.find(key);
        const Value* seconds = obj.find(seconds_key);
        if (coded == nullptr && seconds == nullptr) {
            fail(path, quoted(key) + " (or " + quoted(seconds_key) + ") is missing");
            return 0;
        }
        std::optional<std::uint8_t> from_coded, from_seconds;
        if (coded != nullptr)
            if (const auto c = integer(coded, at(path, key), 0, 255))
                from_coded = static_cast<std::uint8_t>(*c);
        if (seconds != nullptr)
            if (const auto s = integer(seconds, at(path, seconds_key), -1, kMaxSeconds)) {
                from_seconds = wait_code(*s);
                if (!from_seconds)
                    fail(at(path, seconds_key),
                         std::to_string(*s) +
                             " seconds cannot be coded: from 60 on, waits go "
                             "in steps of 10 seconds up to " +
                             std::to_string(kMaxSeconds) + " (-1 waits for ever)");
            }
        if (from_coded && from_seconds && *from_coded != *from_seconds)
            fail(at(path, seconds_key), std::to_string(vcd::wait_seconds(*from_seconds)) +
                                            " disagrees with \"" + key +
                                            "\": " + std::to_string(*from_coded) + ", which is " +
                                            std::to_string(vcd::wait_seconds(*from_coded)) +
                                            " seconds; change both, or leave one out");
        return from_coded ? *from_coded : from_seconds.value_or(0);
    }

    void links(const Value& v, const std::string& path, List& l) {
        l.prev = link(v, path, "prev");
        l.next = link(v, path, "next");
        l.ret = link(v, path, "return");
    }

    List list(const Value& v, const std::string& path) {
        List l;
        if (v.type != Type::Object) {
            fail(path, std::string("expected an object, not ") + json::type_name(v.type));
            return l;
        }
        const auto kind = text(v, path, "kind");
        if (!kind) return l;
        if (*kind == "end") {
            l.kind = Kind::End;
            object(v, path, {"kind", "id", "inside_psd_size", "next_disc", "change_picture"});
            l.id = link(v, path, "id");
            if (l.id == kEndList) fail(at(path, "id"), "expected a list ID or null");
            l.inside_psd_size = boolean(v, path, "inside_psd_size").value_or(true);
            // Both may be left out: none.
            if (const Value* d = v.find("next_disc"))
                l.next_disc =
                    static_cast<int>(integer(d, at(path, "next_disc"), 0, 255).value_or(0));
            l.change_picture = item(v.find("change_picture"), at(path, "change_picture"));
            return l;
        }
        if (*kind == "play") {
            l.kind = Kind::Play;
            object(v, path,
                   {"kind", "id", "rejected", "listed", "prev", "next", "return", "playtime",
                    "wait", "wait_seconds", "autowait", "autowait_seconds", "items"});
        } else if (*kind == "selection") {
            l.kind = Kind::Selection;
            object(v, path,
                   {"kind", "id", "rejected", "listed", "prev", "next", "return", "default",
                    "timeout", "flags", "wait", "wait_seconds", "loop", "delayed",
                    "base_selection_number", "item", "selections"});
        } else {
            fail(at(path, "kind"), json::quote(*kind) + " is no kind of list (\"play\", "
                                                        "\"selection\" or \"end\")");
            return l;
        }
        l.id = static_cast<int>(integer(v, path, "id", 1, kMaxListId).value_or(kNoList));
        l.rejected = boolean(v, path, "rejected").value_or(false);
        l.listed = boolean(v, path, "listed").value_or(true);
        if (l.kind == Kind::Play) {
            links(v, path, l);
        } else {
            l.prev = menu_link(v, path, "prev", l.prev_area);
            l.next = menu_link(v, path, "next", l.next_area);
            l.ret = menu_link(v, path, "return", l.return_area);
        }
        l.wait = wait(v, path, "wait");
        if (l.kind == Kind::Play) {
            l.playtime =
                static_cast<std::uint16_t>(integer(v, path, "playtime", 0, 0xFFFF).value_or(0));
            l.autowait = wait(v, path, "autowait");
            if (const Value* items = array(v, path, "items"))
                for (std::size_t i = 0; i < items->items.size(); ++i)
                    l.items.push_back(
                        item(&items->items[i], at(path, "items") + "[" + std::to_string(i) + "]"));
            return l;
        }
        l.dflt = menu_link(v, path, "default", l.default_area, true);
        l.timeout = link(v, path, "timeout");
        l.flags = static_cast<std::uint8_t>(integer(v, path, "flags", 0, 255).value_or(0));
        l.loop =
            static_cast<std::uint8_t>(integer(v, path, "loop", 0, vcd::kLoopCountMask).value_or(1));
        l.delayed = boolean(v, path, "delayed").value_or(false);
        l.bsn = static_cast<std::uint8_t>(
            integer(v, path, "base_selection_number", 1, vcd::kMaxSelections).value_or(1));
        const Value* background = need(v, path, "item");
        l.items.push_back(item(background, at(path, "item")));
        if (const Value* s = array(v, path, "selections"))
            for (std::size_t j = 0; j < s->items.size(); ++j) {
                std::optional<Area> area;
                l.selections.push_back(
                    menu_link(&s->items[j], at(path, "selections") + "[" + std::to_string(j) + "]",
                              area, false));
                l.selection_areas.push_back(area);
            }
        // Selections without any area keep none.
        if (std::none_of(l.selection_areas.begin(), l.selection_areas.end(),
                         [](const auto& a) { return a.has_value(); }))
            l.selection_areas.clear();
        return l;
    }

    Entry entry(const Value& v, const std::string& path) {
        Entry e;
        if (!object(v, path, {"track", "sector", "msf"})) return e;
        e.track = static_cast<int>(
            integer(v, path, "track", it::kFirstTrack, it::kLastTrack).value_or(0));
        const Value* sector = v.find("sector");
        const Value* msf = v.find("msf");
        if (sector == nullptr && msf == nullptr) {
            fail(path, "\"sector\" (or \"msf\") is missing");
            return e;
        }
        // Two BCD digits of minutes: the last address is 99:59:74.
        const std::int64_t last = vcd::address_of(99, 59, 74) - vcd::kPregapSectors;
        std::optional<std::int64_t> from_sector, from_msf;
        if (sector != nullptr) from_sector = integer(sector, at(path, "sector"), 0, last);
        if (msf != nullptr) {
            int m = 0, s = 0, f = 0;
            // "MM:SS:FF": digits at every place but the two colons.
            const std::string& t = msf->text;
            const auto digit = [&t](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
            const bool shape = msf->type == Type::String && t.size() == 8 && t[2] == ':' &&
                               t[5] == ':' && digit(0) && digit(1) && digit(3) && digit(4) &&
                               digit(6) && digit(7);
            if (shape) {
                const auto two = [&t](std::size_t i) {
                    return (t[i] - '0') * 10 + (t[i + 1] - '0');
                };
                m = two(0);
                s = two(3);
                f = two(6);
            }
            if (!shape || s > 59 || f > 74 || vcd::address_of(m, s, f) < vcd::kPregapSectors)
                fail(at(path, "msf"), "expected a disc time \"MM:SS:FF\" from 00:02:00 to "
                                      "99:59:74 (75 frames a second)");
            else
                from_msf = vcd::address_of(m, s, f) - vcd::kPregapSectors;
        }
        if (from_sector && from_msf && *from_sector != *from_msf)
            fail(at(path, "msf"), msf->text + " is sector " + std::to_string(*from_msf) + ", not " +
                                      std::to_string(*from_sector) +
                                      "; change both, or leave one out");
        e.sector = from_sector ? *from_sector : from_msf.value_or(0);
        return e;
    }

    DiscFacts disc(const Value& v, const std::string& path) {
        DiscFacts f;
        if (!object(v, path, {"volume_id", "album_id", "tracks", "segments", "svcd"})) return f;
        f.volume_id = text(v, path, "volume_id").value_or("");
        f.album_id = text(v, path, "album_id").value_or("");
        if (const Value* t = array(v, path, "tracks"))
            for (std::size_t i = 0; i < t->items.size(); ++i)
                f.tracks.push_back(static_cast<int>(
                    integer(&t->items[i], at(path, "tracks") + "[" + std::to_string(i) + "]",
                            it::kFirstTrack, it::kLastTrack)
                        .value_or(0)));
        f.segments =
            static_cast<int>(integer(v, path, "segments", 0, it::kMaxSegments).value_or(0));
        // Left out for a Video CD.
        if (v.find("svcd") != nullptr) f.svcd = boolean(v, path, "svcd").value_or(false);
        return f;
    }

    Description document(const Value& v) {
        Description n;
        if (!object(v, "", {"format", "version", "disc", "highest_list_id", "entries", "lists"}))
            return n;
        const auto format = text(v, "", "format");
        if (format && *format != kFormat)
            fail("format", json::quote(*format) + " is not \"" + kFormat + "\"");
        const Value* version = need(v, "", "version");
        if (version != nullptr) {
            if (version->type == Type::Number && version->integer && version->int_value != kVersion)
                fail("version", "version " + std::to_string(version->int_value) +
                                    " is unknown; this pbcmend reads version " +
                                    std::to_string(kVersion));
            else
                integer(version, "version", kVersion, kVersion);
        }
        // A description of another format or version is not read further: its fields
        // would only give misleading messages.
        if (!errors.empty()) return n;
        if (const Value* d = v.find("disc")) n.disc = disc(*d, "disc");
        if (const Value* h = v.find("highest_list_id"))
            if (const auto id = integer(h, "highest_list_id", 0, kMaxListId))
                n.highest_list_id = static_cast<int>(*id);
        if (const Value* e = array(v, "", "entries"))
            for (std::size_t j = 0; j < e->items.size(); ++j)
                n.entries.push_back(entry(e->items[j], "entries[" + std::to_string(j) + "]"));
        if (const Value* l = array(v, "", "lists"))
            for (std::size_t i = 0; i < l->items.size(); ++i)
                n.lists.push_back(list(l->items[i], "lists[" + std::to_string(i) + "]"));
        return n;
    }
};

} // namespace

std::optional<std::uint8_t> wait_code(std::int64_t seconds) {
    if (seconds == -1) return vcd::kWaitForever;
    if (seconds < 0 || seconds > kMaxSeconds) return std::nullopt;
    if (seconds <= 60) return static_cast<std::uint8_t>(seconds);
    if ((seconds - 60) % 10 != 0) return std::nullopt;
    return static_cast<std::uint8_t>(60 + (seconds - 60) / 10);
}

ReadResult read_description(std::string_view text) {
    ReadResult r;
    auto parsed = json::parse(text);
    if (const json::Error* e = std::get_if<json::Error>(&parsed)) {
        r.errors.push_back("line " + std::to_string(e->line) + ", column " +
                           std::to_string(e->column) + ": " + e->message);
        return r;
    }
    Reader reader;
    r.nav = reader.document(std::get<Value>(parsed));
    r.errors = std::move(reader.errors);
    return r;
}

} // namespace pbc::nav
