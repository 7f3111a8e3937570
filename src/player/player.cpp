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

// What happened at a moment where the player takes keys.
struct Moment {
    enum class Kind { Leads, Passes, Limit };
    Kind kind = Kind::Passes;
    Target to;
    Key key;
};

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
    void finish(const std::string& kind, const std::string& text) {
        say(kind, text);
        out.end = kind;
    }
    bool over_limit() {
        if (out.events.size() < limit) return false;
        finish("limit", "the walk stops after " + std::to_string(limit) + " events");
        return true;
    }

    // Takes keys at this moment until one leads somewhere, or until the time passes: the
    // keys run out, or a `wait` comes where the time can pass (`passes`; a wait for ever
    // ignores it). Ignored keys are events too, so the step limit bounds them.
    Moment keys_here(const PbcList& l, const std::string& at, bool passes) {
        while (true) {
            if (out.events.size() >= limit) return {Moment::Kind::Limit, {}, {}};
            if (next_key >= keys.size()) return {Moment::Kind::Passes, {}, {}};
            const Key k = keys[next_key++];
            if (k.kind == Key::Kind::Wait) {
                if (passes) return {Moment::Kind::Passes, {}, k};
                say("ignored", "key wait " + at + kOnlyAKey);
                continue;
            }
            const KeyResult r = press(m, l, k);
            if (!r.target || r.target->kind == Target::Kind::None ||
                r.target->kind == Target::Kind::Bad) {
                say("ignored", "key " + key_name(k) + " " + at + ": " + r.why);
                continue;
            }
            return {Moment::Kind::Leads, *r.target, k};
        }
    }

    // Follows `to`, saying "HOW NAME"; the list to enter next, or nothing when the walk ends.
    std::optional<Target> go(const Target& to, const std::string& kind, const std::string& how) {
        for (const Said& e : follow_link(m, to, kind, how)) {
            if (e.kind == "stop")
                finish(e.kind, e.text);
            else
                say(e.kind, e.text, e.to);
        }
        if (to.kind == Target::Kind::List) return to;
        return std::nullopt;
    }

    // What a moment that took keys leads to: the key's target, or the end of the walk at the
    // step limit; nothing else when the time passes on.
    std::optional<std::optional<Target>> after(const Moment& mo, const std::string& at) {
        if (mo.kind == Moment::Kind::Limit) {
            over_limit();
            return std::optional<Target>();
        }
        if (mo.kind == Moment::Kind::Passes) return std::nullopt;
        return go(mo.to, "key", "key " + key_name(mo.key) + " " + at + " -> ");
    }

    // Plays one list; the next list to enter, or nothing when the walk ends.
    std::optional<Target> play(std::size_t index) {
        const PbcList& l = m.lists()[index];
        lid = l.lid;
        if (!entered.insert({index, next_key}).second) {
            finish("loop", kLoopText);
            return std::nullopt;
        }
        return l.is_menu() ? menu(l) : play_list(l);
    }

    std::optional<Target> play_list(const PbcList& l) {
        const std::size_t n = l.items.size();
        for (std::size_t j = 0; j < n; ++j) {
            if (over_limit()) return std::nullopt;
            const std::string at = "at item " + std::to_string(j + 1);
            if (const auto to = after(keys_here(l, at, true), at)) return *to;
            Item item = m.item(l.items[j]);
            if (item.track != 0) out.tracks.push_back(item.track);
            const std::string head =
                "play list item " + std::to_string(j + 1) + "/" + std::to_string(n) + ": ";
            if (item.still && j + 1 < n) {
                // A still picture inside the list pauses for the auto-pause wait; the last
                // one shows for the list's wait.
                say("still", head + item.text + ", shows for the auto-pause wait");
                const int w = vcd::wait_seconds(l.autowait);
                if (w < 0)
                    return wait_for_ever(l, "at the still picture of item " + std::to_string(j + 1),
                                         0);
                t += w * vcd::kSectorsPerSecond;
                continue;
            }
            if (item.still) {
                say("still", head + item.text + ", shows for the list's wait");
                continue;
            }
            // A play time cuts every item short.
            const Sectors cut =
                Sectors{l.playtime} * vcd::kSectorsPerSecond / vcd::kPlaytimeUnitsPerSecond;
            if (l.playtime != 0 && cut < item.time) {
                item.time = cut;
                item.text += ", cut to " + length_text(cut) + " by the play time";
            }
            say("item", head + item.text);
            t += item.time;
        }
        const int w = vcd::wait_seconds(l.wait);
        if (w < 0) return wait_for_ever(l, "at the end of the list", 0);
        if (w > 0) {
            if (over_limit()) return std::nullopt;
            say("wait", "waits " + seconds_text(w));
            const std::string at = "at the end of the list";
            if (const auto to = after(keys_here(l, at, true), at)) return *to;
            t += w * vcd::kSectorsPerSecond;
        }
        return go(m.resolve(l.next), "next", "end of list -> next ");
    }

    // A wait that only a key ends; a delayed jump waits for the background's pass.
    std::optional<Target> wait_for_ever(const PbcList& l, const std::string& at, Sectors delay) {
        say("wait", "waits for a key " + at);
        const Moment mo = keys_here(l, at, false);
        if (mo.kind == Moment::Kind::Passes) {
            finish("forever", kForeverText);
            return std::nullopt;
        }
        if (mo.kind == Moment::Kind::Leads && delay > 0) {
            say("wait", kDelayText);
            t += delay;
        }
        return *after(mo, at);
    }

    std::optional<Target> menu(const PbcList& l) {
        const Menu mm = m.menu(l);
        say("menu", mm.summary);
        const std::string at = "in the menu";
        const Sectors delay = mm.delayed ? mm.background.time : 0;
        if (mm.waits_for_ever) {
            if (mm.background.track != 0) out.tracks.push_back(mm.background.track);
            return wait_for_ever(l, at, delay);
        }
        const Moment mo = keys_here(l, at, true);
        if (mo.kind == Moment::Kind::Leads && delay > 0) {
            say("wait", kDelayText);
            t += delay;
        }
        if (const auto to = after(mo, at)) return *to;
        if (mm.background.track != 0) out.tracks.push_back(mm.background.track);
        t += mm.background.time * mm.loops + mm.wait * vcd::kSectorsPerSecond;
        if (l.timeout == vcd::kNoLink) {
            finish("random", "timeout with no timeout link: the player takes one of selections " +
                                 selection_range(l) + " at random");
            return std::nullopt;
        }
        return go(m.resolve(l.timeout), "timeout", "timeout -> ");
    }

    void run() {
        out.table = m.table().psd_name;
        const std::optional<Target> start = m.start();
        if (!start || start->kind != Target::Kind::List) {
            finish("stop", m.table().lot_name + " names no list for LID 1: nothing plays");
            return;
        }
        std::optional<Target> to = start;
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
