// The reachability checks: what a viewer who starts at list ID 1 can never see, and where
// the navigation holds or drops the viewer.
#include <set>

#include "player/model.h"
#include "player/player.h"

namespace pbc::player {

std::vector<std::string> check_reachability(const PbcDisc& d) {
    const Model m(d);
    const PbcTable& t = m.table();
    std::vector<std::string> w;
    if (!t.present || t.lists.empty()) return w;
    const std::optional<Target> start = m.start();
    if (!start || start->kind != Target::Kind::List) {
        w.push_back("warning: " + t.lot_name + " names no list for LID 1: nothing plays");
        return w;
    }

    // Every list that some sequence of keys and timeouts leads to from list ID 1.
    std::vector<bool> reached(t.lists.size(), false);
    std::vector<std::size_t> todo = {start->index};
    reached[start->index] = true;
    while (!todo.empty()) {
        const PbcList& l = t.lists[todo.back()];
        todo.pop_back();
        for (const auto& [role, link] : m.links(l)) {
            const Target to = m.resolve(link);
            if ((to.kind == Target::Kind::List || to.kind == Target::Kind::EndList) &&
                !reached[to.index]) {
                reached[to.index] = true;
                todo.push_back(to.index);
            }
        }
    }

    std::set<int> tracks, segments;
    for (std::size_t i = 0; i < t.lists.size(); ++i) {
        const PbcList& l = t.lists[i];
        if (l.type == vcd::kEndList) continue;
        const std::string who = "warning: " + t.psd_name + " LID " + std::to_string(l.lid);
        if (!reached[i]) {
            w.push_back(who + " is reached by no path from LID 1");
            continue;
        }
        // A multi-default gives each entry point of its track a selection of its own.
        if (l.is_menu() && is_multi_default(l.dflt)) {
            const MultiDefault md = m.multi_default(l);
            if (md.why.empty() && md.entries != l.selections.size())
                w.push_back(who + ": its multi-default needs one selection for each of the " +
                            std::to_string(md.entries) + " entry points of its track, but it has " +
                            std::to_string(l.selections.size()));
        }
        // The items it plays; a still picture that waits for ever keeps the rest unplayed.
        for (const std::uint16_t n : l.items) {
            const Item it = m.item(n);
            if (it.track != 0) tracks.insert(it.track);
            if (it.segment != 0) segments.insert(it.segment);
            if (!l.is_menu() && it.still && vcd::wait_seconds(l.autowait) < 0) break;
        }
        // A link that leads the viewer on: to another list, or to the end list.
        const auto leads_on = [&](std::uint16_t v) {
            const Target to = m.resolve(v);
            return (to.kind == Target::Kind::List && to.index != i) ||
                   to.kind == Target::Kind::EndList;
        };
        if (l.is_menu()) {
            bool way_out = false;
            for (const auto& link : m.links(l))
                way_out = way_out || leads_on(link.second);
            if (m.menu(l).waits_for_ever && !way_out)
                w.push_back(who + ": the menu waits for ever, and no timeout, default, prev, " +
                            "next, return or selection leads out of it: the viewer is trapped");
        } else if (vcd::wait_seconds(l.wait) >= 0) {
            const Target next = m.resolve(l.next);
            const bool stops = next.kind == Target::Kind::None || next.kind == Target::Kind::Bad;
            if (stops && !leads_on(l.ret))
                w.push_back(who + ": playback stops at its end (next: " +
                            (next.kind == Target::Kind::None ? std::string("none") : next.why) +
                            "), and no return link leads back");
        }
    }
    for (const TrackStart& s : d.tracks)
        if (tracks.count(s.track) == 0)
            w.push_back("warning: track " + std::to_string(s.track) + " is played by no list of " +
                        t.psd_name + " that LID 1 reaches");
    for (std::size_t j = 0; j < d.segment_items.size(); ++j) {
        const int n = static_cast<int>(j + 1);
        if ((d.segment_items[j].content & vcd::info::kContinuedBit) != 0) continue;
        if (segments.count(n) == 0)
            w.push_back("warning: segment " + std::to_string(n) + " is played by no list of " +
                        t.psd_name + " that LID 1 reaches");
    }
    return w;
}

} // namespace pbc::player
