// The transition table (every state of the player and where each key leads from it), and
// the walk and the table as JSON.
#include <cstdio>

#include "common/json.h"
#include "player/model.h"
#include "player/player.h"

namespace pbc::player {

namespace {

std::string target_text(const Model& m, const Target& t, bool by_key) {
    switch (t.kind) {
    case Target::Kind::List:
        return "LID " + std::to_string(m.lists()[t.index].lid);
    case Target::Kind::EndList:
        return "stop";
    case Target::Kind::None:
        return by_key ? "stays" : "stop";
    case Target::Kind::Bad:
        return "not followed: " + t.why;
    }
    return "stays";
}

} // namespace

std::vector<Transition> transitions(const PbcDisc& d) {
    const Model m(d);
    std::vector<Transition> out;
    std::vector<Key> keys = {{Key::Kind::Next, 0},
                             {Key::Kind::Prev, 0},
                             {Key::Kind::Return, 0},
                             {Key::Kind::Default, 0}};
    for (const PbcList& l : m.lists()) {
        if (l.type == vcd::kEndList) continue;
        std::vector<Key> here = keys;
        if (l.is_menu())
            for (std::size_t j = 0; j < l.selections.size(); ++j)
                if (selectable(l, j))
                    here.push_back({Key::Kind::Number, static_cast<int>(l.bsn + j)});
        auto add = [&](const std::string& state, const std::string& time_to) {
            for (const Key& k : here) {
                const KeyResult r = m.press(l, k);
                out.push_back({l.lid, state, key_name(k),
                               r.target ? target_text(m, *r.target, true) : "stays"});
            }
            out.push_back({l.lid, state, "time", time_to});
        };
        if (l.is_menu()) {
            const Menu mm = m.menu(l);
            add("menu", mm.waits_for_ever ? "stays"
                        : mm.random       ? "a selection at random"
                                          : target_text(m, m.resolve(l.timeout), false));
            continue;
        }
        // The play list's states: the start of each item, then its wait, where it has one.
        const int wait = vcd::wait_seconds(l.wait);
        const std::string after_items =
            wait != 0 ? "end" : target_text(m, m.resolve(l.next), false);
        const std::size_t n = l.items.size();
        for (std::size_t j = 0; j < n; ++j) {
            const bool held =
                j + 1 < n && m.item(l.items[j]).still && vcd::wait_seconds(l.autowait) < 0;
            add("item " + std::to_string(j + 1), held        ? "stays"
                                                 : j + 1 < n ? "item " + std::to_string(j + 2)
                                                             : after_items);
        }
        if (wait != 0) add("end", wait < 0 ? "stays" : target_text(m, m.resolve(l.next), false));
    }
    return out;
}

std::string timeline_json(const Walk& w, const std::vector<Key>& keys,
                          const std::vector<Transition>& table) {
    std::string s = "{\n  \"table\": " + json::quote(w.table) + ",\n  \"keys\": [";
    for (std::size_t i = 0; i < keys.size(); ++i)
        s += (i ? ", " : "") + json::quote(key_name(keys[i]));
    s += "],\n  \"events\": [\n";
    for (std::size_t i = 0; i < w.events.size(); ++i) {
        const Event& e = w.events[i];
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.2f",
                      static_cast<double>(e.time) / static_cast<double>(vcd::kSectorsPerSecond));
        s += "    {\"time\": ";
        s += secs;
        s += ", \"sectors\": " + std::to_string(e.time) + ", \"lid\": " + std::to_string(e.lid) +
             ", \"event\": " + json::quote(e.kind) + ", \"text\": " + json::quote(e.text);
        if (e.to != 0) s += ", \"to\": " + std::to_string(e.to);
        s += i + 1 < w.events.size() ? "},\n" : "}\n";
    }
    s += "  ],\n  \"end\": " + json::quote(w.end) + ",\n  \"tracks\": [";
    for (std::size_t i = 0; i < w.tracks.size(); ++i)
        s += (i ? ", " : "") + std::to_string(w.tracks[i]);
    s += "],\n  \"transitions\": [\n";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Transition& t = table[i];
        s += "    {\"lid\": " + std::to_string(t.lid) + ", \"state\": " + json::quote(t.state) +
             ", \"key\": " + json::quote(t.key) + ", \"to\": " + json::quote(t.to) + "}";
        s += i + 1 < table.size() ? ",\n" : "\n";
    }
    return s + "  ]\n}\n";
}

} // namespace pbc::player
