#include "player/player.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "player/model.h"

namespace pbc::player {

namespace {

std::string clock_text(Sectors t) {
    const Sectors s = t / vcd::kSectorsPerSecond;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return buf;
}

std::string seconds_text(int s) {
    return std::to_string(s) + " s";
}

// Runs the walk; one per call of walk().
struct Walker {
    const Model& m;
    const std::vector<Key>& keys;
    std::size_t limit;
    Walk out;
    Sectors t = 0;
    std::size_t next_key = 0;
    int lid = 0;
    std::set<std::pair<std::size_t, std::size_t>> entered;

    void say(const std::string& kind, const std::string& text, int to = 0) {
        out.events.push_back({t, lid, kind, text, to});
    }
    bool over_limit() {
        if (out.events.size() < limit) return false;
        say("limit", "the walk stops after " + std::to_string(limit) + " events");
        out.end = "limit";
        return true;
    }
    std::optional<Key> take_key() {
        if (next_key >= keys.size()) return std::nullopt;
        return keys[next_key++];
    }
    void finish(const std::string& kind, const std::string& text) {
        say(kind, text);
        out.end = kind;
    }

    // Takes keys at this moment until one leads somewhere (its target), or until a `wait`
    // or the end of the keys lets the time pass (nothing).
    std::optional<Target> keys_here(const PbcList& l, const std::string& at) {
        while (const std::optional<Key> k = take_key()) {
            if (k->kind == Key::Kind::Wait) return std::nullopt;
            const KeyResult r = press(m, l, *k);
            if (!r.target || r.target->kind == Target::Kind::None ||
                r.target->kind == Target::Kind::Bad) {
                say("ignored", "key " + key_name(*k) + " " + at + ": " + r.why);
                continue;
            }
            return *r.target;
        }
        return std::nullopt;
    }

    // Follows `to`, saying "HOW NAME"; false when the walk ends there.
    bool go(const Target& to, const std::string& kind, const std::string& how) {
        switch (to.kind) {
        case Target::Kind::List: {
            const int n = m.lists()[to.index].lid;
            say(kind, how + "LID " + std::to_string(n), n);
            return true;
        }
        case Target::Kind::EndList:
            say(kind, how + "the end list");
            finish("stop", "end list: playback stops");
            return false;
        case Target::Kind::None:
            say(kind, how + "none");
            finish("stop", "playback stops");
            return false;
        case Target::Kind::Bad:
            say(kind, how + to.why);
            finish("stop", "the link is not followed: playback stops");
            return false;
        }
        return false;
    }

    // Plays one list; the next list to enter, or nothing when the walk ends.
    std::optional<Target> play(std::size_t index) {
        const PbcList& l = m.lists()[index];
        lid = l.lid;
        if (!entered.insert({index, next_key}).second) {
            finish("loop", "entered again: the disc loops from here");
            return std::nullopt;
        }
        return l.is_menu() ? menu(l) : play_list(l);
    }

    std::optional<Target> play_list(const PbcList& l) {
        const std::size_t n = l.items.size();
        for (std::size_t j = 0; j < n; ++j) {
            if (over_limit()) return std::nullopt;
            const std::string at = "at item " + std::to_string(j + 1);
            if (const auto to = keys_here(l, at))
                return go(*to, "key", "key " + key_name(keys[next_key - 1]) + " " + at + " -> ")
                           ? to
                           : std::nullopt;
            const Item item = m.item(l.items[j]);
            if (item.track != 0) out.tracks.push_back(item.track);
            const std::string head =
                "play list item " + std::to_string(j + 1) + "/" + std::to_string(n) + ": ";
            if (item.still) {
                say("still", head + item.text + ", shows for the auto-pause wait");
                const int w = vcd::wait_seconds(l.autowait);
                if (w < 0)
                    return wait_for_ever(l,
                                         "at the still picture of item " + std::to_string(j + 1));
                t += w * vcd::kSectorsPerSecond;
                continue;
            }
            say("item", head + item.text);
            t += item.sectors;
        }
        const int w = vcd::wait_seconds(l.wait);
        if (w < 0) return wait_for_ever(l, "at the end of the list");
        if (w > 0) {
            say("wait", "waits " + seconds_text(w));
            t += w * vcd::kSectorsPerSecond;
        }
        const Target next = m.resolve(l.next);
        return go(next, "next", "end of list -> next ") ? std::optional(next) : std::nullopt;
    }

    // A wait that only a key ends.
    std::optional<Target> wait_for_ever(const PbcList& l, const std::string& where) {
        say("wait", "waits for a key " + where);
        if (const auto to = keys_here(l, "while waiting"))
            return go(*to, "key", "key " + key_name(keys[next_key - 1]) + " -> ") ? to
                                                                                  : std::nullopt;
        finish("forever", "no key comes: the player waits here for ever");
        return std::nullopt;
    }

    std::optional<Target> menu(const PbcList& l) {
        const Menu mm = m.menu(l);
        say("menu", mm.summary);
        // The menu takes keys from the moment it starts; a delayed selection waits for the
        // end of the background's pass.
        if (const auto to = keys_here(l, "in the menu")) {
            const Key& k = keys[next_key - 1];
            const bool selecting = k.kind == Key::Kind::Number || k.kind == Key::Kind::Default;
            if (selecting && mm.delayed && mm.background.sectors > 0) {
                say("wait", "the selection waits for the background to end");
                t += mm.background.sectors;
            }
            return go(*to, "key", "key " + key_name(k) + " in the menu -> ") ? to : std::nullopt;
        }
        if (mm.background.track != 0) out.tracks.push_back(mm.background.track);
        if (mm.waits_for_ever) return wait_for_ever(l, "in the menu");
        t += mm.background.sectors * mm.loops + mm.wait * vcd::kSectorsPerSecond;
        const Target to = m.resolve(l.timeout);
        return go(to, "timeout", "timeout -> ") ? std::optional(to) : std::nullopt;
    }

    void run() {
        out.table = m.table().psd_name;
        std::optional<Target> to = m.start();
        if (!to || to->kind != Target::Kind::List) {
            finish("stop", std::string(m.table().lot_name) +
                               " names no list for LID 1: " + "nothing plays");
            return;
        }
        while (to && to->kind == Target::Kind::List) {
            if (over_limit()) return;
            to = play(to->index);
        }
    }
};

} // namespace

std::optional<Key> parse_key(std::string_view word) {
    if (word == "next") return Key{Key::Kind::Next, 0};
    if (word == "prev") return Key{Key::Kind::Prev, 0};
    if (word == "return") return Key{Key::Kind::Return, 0};
    if (word == "default") return Key{Key::Kind::Default, 0};
    if (word == "wait") return Key{Key::Kind::Wait, 0};
    if (word.empty() || word.size() > 2 || word[0] == '0') return std::nullopt;
    int n = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return Key{Key::Kind::Number, n};
}

std::string key_name(const Key& k) {
    switch (k.kind) {
    case Key::Kind::Number:
        return std::to_string(k.number);
    case Key::Kind::Next:
        return "next";
    case Key::Kind::Prev:
        return "prev";
    case Key::Kind::Return:
        return "return";
    case Key::Kind::Default:
        return "default";
    case Key::Kind::Wait:
        return "wait";
    }
    return "wait";
}

Walk walk(const PbcDisc& d, const std::vector<Key>& keys, std::size_t step_limit) {
    const Model m(d);
    Walker w{m, keys, std::max<std::size_t>(step_limit, 1), {}, 0, 0, 0, {}};
    w.run();
    return std::move(w.out);
}

std::string timeline_text(const Walk& w) {
    std::string s;
    for (const Event& e : w.events)
        s += clock_text(e.time) + "  " + (e.lid != 0 ? "LID " + std::to_string(e.lid) : "-") +
             "  " + e.text + "\n";
    return s;
}

} // namespace pbc::player
