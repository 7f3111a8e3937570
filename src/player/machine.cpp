// The player as a state machine that a page runs (web/machine.js), and the whole
// `pbcinfo --play --json` document. The machine is built from the same Model answers as the
// walk, with every text the walk says; docs/player-machine.md describes its shape.
#include <optional>
#include <set>

#include "common/json.h"
#include "player/model.h"
#include "player/player.h"

namespace pbc::player {

namespace {

// An event the machine says; `delay` sectors pass on the clock before it is said.
struct Ev {
    std::string kind;
    std::string text;
    int to = 0;
    Sectors delay = 0;
};

// What a key or the time does: its events, then where the player goes.
struct Edge {
    std::vector<Ev> events;
    enum class To { State, End, Stays, Random } to = To::End;
    std::string state;
    // For Random: the selections to take, and where each leads (a vector of the type being
    // defined may hold it; a pair may not).
    std::vector<std::string> choice_keys;
    std::vector<Edge> choices;
};

struct State {
    std::string id;
    int lid = 0;
    bool list = false;  // arriving here enters a list
    bool moment = true; // the player takes keys on arriving, after `before`
    std::optional<std::pair<int, std::string>> show; // play item and kind
    std::optional<int> loops;                        // a menu's loop count (0: for ever)
    std::vector<Ev> before;
    std::string at;
    std::vector<std::pair<std::string, Edge>> keys;
    std::string number; // a number key not in `keys`: the ignored event, '#' for the number
    std::vector<Ev> after;
    std::optional<Sectors> sectors; // nothing: only a key ends the state
    Edge time;
    Ev forever;
};

std::string kind_of(const Item& it) {
    if (it.bad || (it.track == 0 && it.segment == 0)) return "none";
    return it.still ? "still" : "motion";
}

struct Builder {
    const Model& m;
    std::vector<State> states;

    static std::string entry_id(const Model& m, std::size_t i) {
        const PbcList& l = m.lists()[i];
        if (l.is_menu()) return std::to_string(i) + "/menu";
        return std::to_string(i) + (l.items.empty() ? "/end" : "/1");
    }

    // The events and the destination of following `to`, said as Walker::go says them.
    Edge go(const Target& to, const std::string& kind, const std::string& how,
            Sectors delay = 0) const {
        Edge e;
        for (const Said& x : follow_link(m, to, kind, how))
            e.events.push_back({x.kind, x.text, x.to, 0});
        // The event that takes the link waits out the delay; the stop after it does not.
        e.events.front().delay = delay;
        if (to.kind == Target::Kind::List) {
            e.to = Edge::To::State;
            e.state = entry_id(m, to.index);
        }
        return e;
    }

    Edge ignored(const std::string& text) const {
        Edge e;
        e.events.push_back({"ignored", text, 0, 0});
        e.to = Edge::To::Stays;
        return e;
    }

    // A key at a moment of list `l`, as Walker::keys_here and its callers take it.
    Edge key(const PbcList& l, const Key& k, const std::string& at, Sectors delay) const {
        const KeyResult r = m.press(l, k);
        if (!r.target || r.target->kind == Target::Kind::None ||
            r.target->kind == Target::Kind::Bad)
            return ignored("key " + key_name(k) + " " + at + ": " + r.why);
        Edge e = go(*r.target, "key", "key " + key_name(k) + " " + at + " -> ", delay);
        if (delay > 0) e.events.insert(e.events.begin(), {"wait", kDelayText, 0, 0});
        return e;
    }

    void add_keys(State& s, const PbcList& l, Sectors delay) const {
        for (const Key k : {Key{Key::Kind::Next, 0}, Key{Key::Kind::Prev, 0},
                            Key{Key::Kind::Return, 0}, Key{Key::Kind::Default, 0}})
            s.keys.emplace_back(key_name(k), key(l, k, s.at, delay));
        if (l.is_menu())
            for (std::size_t j = 0; j < l.selections.size(); ++j)
                if (selectable(l, j)) {
                    const Key k{Key::Kind::Number, static_cast<int>(l.bsn + j)};
                    s.keys.emplace_back(key_name(k), key(l, k, s.at, delay));
                }
        // A number out of every range: press() says why no number outside them is taken.
        s.number = "key # " + s.at + ": " + m.press(l, Key{Key::Kind::Number, -1}).why;
        if (!s.sectors) s.keys.emplace_back("wait", ignored("key wait " + s.at + kOnlyAKey));
    }

    State base(std::size_t i, const std::string& part) const {
        State s;
        s.id = std::to_string(i) + "/" + part;
        s.lid = m.lists()[i].lid;
        return s;
    }

    // A state that only a key ends, after "waits for a key AT".
    State forever_state(std::size_t i, const std::string& part, const std::string& at,
                        Sectors delay) const {
        const PbcList& l = m.lists()[i];
        State s = base(i, part);
        s.at = at;
        s.before.push_back({"wait", "waits for a key " + at, 0, 0});
        s.sectors.reset();
        s.forever = {"forever", kForeverText, 0, 0};
        add_keys(s, l, delay);
        return s;
    }

    void menu(std::size_t i) {
        const PbcList& l = m.lists()[i];
        const Menu mm = m.menu(l);
        const Sectors delay = mm.delayed ? mm.background.time : 0;
        State s;
        if (mm.waits_for_ever) {
            s = forever_state(i, "menu", "in the menu", delay);
        } else {
            s = base(i, "menu");
            s.at = "in the menu";
            s.sectors = mm.background.time * mm.loops + mm.wait * vcd::kSectorsPerSecond;
            add_keys(s, l, delay);
            if (l.timeout == vcd::kNoLink) {
                s.time.events.push_back(
                    {"random",
                     "timeout with no timeout link: the player takes one of selections " +
                         selection_range(l) + " at random",
                     0, 0});
                s.time.to = Edge::To::Random;
                for (std::size_t j = 0; j < l.selections.size(); ++j) {
                    const std::string n = std::to_string(l.bsn + j);
                    s.time.choice_keys.push_back(n);
                    s.time.choices.push_back(go(m.resolve(l.selections[j]), "pick",
                                                "the player takes selection " + n + " -> "));
                }
            } else {
                s.time = go(m.resolve(l.timeout), "timeout", "timeout -> ");
            }
        }
        s.before.insert(s.before.begin(), {"menu", mm.summary, 0, 0});
        s.list = true;
        if (!l.items.empty() && kind_of(mm.background) != "none")
            s.show = {{l.items[0], kind_of(mm.background)}};
        s.loops = l.loop & vcd::kLoopCountMask;
        states.push_back(std::move(s));
    }

    void play_list(std::size_t i) {
        const PbcList& l = m.lists()[i];
        const std::size_t n = l.items.size();
        const int w = vcd::wait_seconds(l.wait);
        const std::string end_id = std::to_string(i) + "/end";
        Edge to_end; // what follows the last item
        if (w == 0) {
            to_end = go(m.resolve(l.next), "next", "end of list -> next ");
        } else {
            to_end.to = Edge::To::State;
            to_end.state = end_id;
        }
        std::optional<std::pair<int, std::string>> last_show;
        for (std::size_t j = 0; j < n; ++j) {
            State s = base(i, std::to_string(j + 1));
            s.list = j == 0;
            s.at = "at item " + std::to_string(j + 1);
            Item item = m.item(l.items[j]);
            if (kind_of(item) != "none") s.show = {{l.items[j], kind_of(item)}};
            last_show = s.show;
            Edge next;
            if (j + 1 < n) {
                next.to = Edge::To::State;
                next.state = std::to_string(i) + "/" + std::to_string(j + 2);
            } else {
                next = to_end;
            }
            const std::string head =
                "play list item " + std::to_string(j + 1) + "/" + std::to_string(n) + ": ";
            if (item.still && j + 1 < n) {
                s.after.push_back({"still", head + item.text + ", shows for the auto-pause wait"});
                const int aw = vcd::wait_seconds(l.autowait);
                if (aw < 0) {
                    const std::string part = "hold " + std::to_string(j + 1);
                    State h = forever_state(
                        i, part, "at the still picture of item " + std::to_string(j + 1), 0);
                    h.show = s.show;
                    states.push_back(std::move(h));
                    s.sectors = 0;
                    s.time.to = Edge::To::State;
                    s.time.state = std::to_string(i) + "/" + part;
                } else {
                    s.sectors = aw * vcd::kSectorsPerSecond;
                    s.time = next;
                }
            } else if (item.still) {
                s.after.push_back({"still", head + item.text + ", shows for the list's wait"});
                s.sectors = 0;
                s.time = next;
            } else {
                const Sectors cut =
                    Sectors{l.playtime} * vcd::kSectorsPerSecond / vcd::kPlaytimeUnitsPerSecond;
                if (l.playtime != 0 && cut < item.time) {
                    item.time = cut;
                    item.text += ", cut to " + length_text(cut) + " by the play time";
                }
                s.after.push_back({"item", head + item.text});
                s.sectors = item.time;
                s.time = next;
            }
            add_keys(s, l, 0);
            states.push_back(std::move(s));
        }
        const std::string at = "at the end of the list";
        State e;
        if (w < 0) {
            e = forever_state(i, "end", at, 0);
        } else if (w > 0) {
            e = base(i, "end");
            e.at = at;
            e.before.push_back({"wait", "waits " + std::to_string(w) + " s", 0, 0});
            e.sectors = w * vcd::kSectorsPerSecond;
            e.time = go(m.resolve(l.next), "next", "end of list -> next ");
            add_keys(e, l, 0);
        } else if (n == 0) {
            // No item and no wait: the list goes on to its next at once, taking no key.
            e = base(i, "end");
            e.moment = false;
            e.sectors = 0;
            e.time = to_end;
        } else {
            return;
        }
        e.list = n == 0;
        e.show = last_show;
        states.push_back(std::move(e));
    }
};

void ev_json(std::string& s, const Ev& e) {
    s += "{\"event\": " + json::quote(e.kind) + ", \"text\": " + json::quote(e.text);
    if (e.to != 0) s += ", \"to\": " + std::to_string(e.to);
    if (e.delay != 0) s += ", \"delay\": " + std::to_string(e.delay);
    s += "}";
}

void evs_json(std::string& s, const std::vector<Ev>& evs) {
    s += "[";
    for (std::size_t i = 0; i < evs.size(); ++i) {
        if (i) s += ", ";
        ev_json(s, evs[i]);
    }
    s += "]";
}

void edge_json(std::string& s, const Edge& e) {
    s += "{\"events\": ";
    evs_json(s, e.events);
    switch (e.to) {
    case Edge::To::State:
        s += ", \"to\": " + json::quote(e.state);
        break;
    case Edge::To::End:
        s += ", \"to\": null";
        break;
    case Edge::To::Stays:
        s += ", \"stays\": true";
        break;
    case Edge::To::Random:
        s += ", \"to\": \"random\", \"choices\": {";
        for (std::size_t i = 0; i < e.choices.size(); ++i) {
            s += (i ? ", " : "") + json::quote(e.choice_keys[i]) + ": ";
            edge_json(s, e.choices[i]);
        }
        s += "}";
        break;
    }
    s += "}";
}

void state_json(std::string& s, const State& st) {
    s += "{\"lid\": " + std::to_string(st.lid) + ", \"list\": " + (st.list ? "true" : "false");
    s += ", \"show\": ";
    s += st.show ? "{\"item\": " + std::to_string(st.show->first) +
                       ", \"kind\": " + json::quote(st.show->second) + "}"
                 : std::string("null");
    if (st.loops) s += ", \"loops\": " + std::to_string(*st.loops);
    s += ", \"before\": ";
    evs_json(s, st.before);
    s += ", \"moment\": ";
    s += st.moment ? "true" : "false";
    if (st.moment) {
        s += ", \"at\": " + json::quote(st.at) + ", \"keys\": {";
        for (std::size_t i = 0; i < st.keys.size(); ++i) {
            s += (i ? ", " : "") + json::quote(st.keys[i].first) + ": ";
            edge_json(s, st.keys[i].second);
        }
        s += "}, \"number\": " + json::quote(st.number);
    }
    s += ", \"after\": ";
    evs_json(s, st.after);
    if (st.sectors) {
        s += ", \"sectors\": " + std::to_string(*st.sectors) + ", \"time\": ";
        edge_json(s, st.time);
    } else {
        s += ", \"sectors\": null, \"forever\": ";
        ev_json(s, st.forever);
    }
    s += "}";
}

} // namespace

std::string machine_json(const PbcDisc& d) {
    const Model m(d);
    Builder b{m, {}};
    for (std::size_t i = 0; i < m.lists().size(); ++i) {
        const PbcList& l = m.lists()[i];
        if (l.type == vcd::kEndList) continue;
        if (l.is_menu())
            b.menu(i);
        else
            b.play_list(i);
    }

    // The play items the lists play, each once.
    std::set<std::uint16_t> numbers;
    for (const PbcList& l : m.lists())
        if (l.type != vcd::kEndList)
            for (const std::uint16_t n : l.items)
                numbers.insert(n);
    std::string s = "  \"items\": [";
    bool first = true;
    for (const std::uint16_t n : numbers) {
        const Item it = m.item(n);
        s += std::string(first ? "\n" : ",\n") + "    {\"item\": " + std::to_string(n) +
             ", \"kind\": " + json::quote(kind_of(it)) +
             ", \"sectors\": " + std::to_string(it.sectors) +
             ", \"text\": " + json::quote(it.text) + "}";
        first = false;
    }
    s += first ? "],\n" : "\n  ],\n";

    s += "  \"machine\": {\n    \"start\": ";
    const std::optional<Target> start = m.start();
    if (start && start->kind == Target::Kind::List) {
        s += json::quote(Builder::entry_id(m, start->index)) + ",\n    \"start_events\": [],\n";
    } else {
        s += "null,\n    \"start_events\": ";
        evs_json(s,
                 {{"stop", m.table().lot_name + " names no list for LID 1: nothing plays", 0, 0}});
        s += ",\n";
    }
    s += "    \"loop\": ";
    ev_json(s, {"loop", kLoopText, 0, 0});
    s += ",\n    \"lists\": {";
    std::set<int> seen;
    first = true;
    for (std::size_t i = 0; i < m.lists().size(); ++i) {
        const PbcList& l = m.lists()[i];
        if (l.type == vcd::kEndList || !seen.insert(l.lid).second) continue;
        s += std::string(first ? "\n" : ",\n") + "      " + json::quote(std::to_string(l.lid)) +
             ": {\"state\": " + json::quote(Builder::entry_id(m, i)) + ", \"jump\": ";
        ev_json(s, {"jump", "direct list access -> LID " + std::to_string(l.lid), l.lid, 0});
        s += "}";
        first = false;
    }
    s += first ? "},\n" : "\n    },\n";
    s += "    \"states\": {";
    for (std::size_t i = 0; i < b.states.size(); ++i) {
        s += std::string(i ? ",\n" : "\n") + "      " + json::quote(b.states[i].id) + ": ";
        state_json(s, b.states[i]);
    }
    s += b.states.empty() ? "}\n  }\n" : "\n    }\n  }\n";
    return s;
}

std::string play_json(const PbcDisc& d, const std::vector<Key>& keys) {
    std::string s = timeline_json(walk(d, keys), keys, transitions(d));
    // The walk's document ends "  ]\n}\n"; the items and the machine follow its fields.
    s.resize(s.size() - 3);
    return s + ",\n" + machine_json(d) + "}\n";
}

} // namespace pbc::player
