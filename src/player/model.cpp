#include "player/model.h"

#include <algorithm>
#include <cstdio>

#include "common/text.h"
#include "image/cif_table.h"
#include "image/sector_codec.h"

namespace pbc::player {

namespace {

using vcd::kMultiDefaultNoNumbers;

const PbcTable& played(const PbcDisc& d) {
    return d.psd_x.present && !d.psd_x.lists.empty() ? d.psd_x : d.psd;
}

} // namespace

std::string length_text(Sectors s) {
    const Sectors secs = s / vcd::kSectorsPerSecond;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(secs / 60),
                  static_cast<long long>(secs % 60));
    return buf;
}

std::string selection_range(const PbcList& l) {
    return std::to_string(l.bsn) + "-" + std::to_string(l.bsn + l.selections.size() - 1);
}

bool selectable(const PbcList& l, std::size_t j) {
    const std::size_t n = l.bsn + j;
    return n >= 1 && n <= 99;
}

Model::Model(const PbcDisc& d) : d_(d), t_(played(d)) {
    if (&t_ == &d.psd) {
        bound_ = d.psd_size;
        bound_name_ = std::string(d.svcd ? "INFO.SVD" : "INFO.VCD") + "'s PSD size of " +
                      std::to_string(d.psd_size) + " bytes";
    } else {
        bound_ = t_.psd_bytes;
        bound_name_ = "the " + std::to_string(t_.psd_bytes) + " bytes of " + t_.psd_name;
    }
}

std::optional<Target> Model::start() const {
    for (const auto& [lid, unit] : t_.lot)
        if (lid == 1) return resolve(unit);
    return std::nullopt;
}

Target Model::resolve(std::uint16_t link) const {
    if (link == vcd::kNoLink) return {Target::Kind::None, 0, {}};
    if (vcd::is_special_link(link))
        return {Target::Kind::Bad, 0, hex4(link) + ", which names no list"};
    for (std::size_t i = 0; i < t_.lists.size(); ++i) {
        const PbcList& l = t_.lists[i];
        if (l.unit != link) continue;
        // Readers find no list there, not even the end list that a mend leaves behind the
        // size: the link is reported and not followed.
        if (vcd::kUnit * l.unit >= bound_)
            return {Target::Kind::Bad, i,
                    (l.type == vcd::kEndList ? "the end list (offset " + hex4(link) + ")"
                                             : "offset " + hex4(link)) +
                        ", beyond " + bound_name_ + " (readers skip it)"};
        return {l.type == vcd::kEndList ? Target::Kind::EndList : Target::Kind::List, i, {}};
    }
    return {Target::Kind::Bad, 0, "offset " + hex4(link) + ", where no list starts"};
}

Item Model::item(std::uint16_t n) const {
    namespace it = vcd::item;
    Item r;
    auto track_start = [this](int track) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < d_.tracks.size(); ++i)
            if (d_.tracks[i].track == track) return i;
        return std::nullopt;
    };
    // Where a track ends on the disc; the directory's length, else the next track's pregap.
    auto track_end = [&](std::size_t i) -> Sectors {
        const TrackStart& s = d_.tracks[i];
        if (const auto len = d_.track_sectors.find(s.track); len != d_.track_sectors.end())
            return s.address + len->second;
        if (i + 1 < d_.tracks.size()) return d_.tracks[i + 1].address - kTrackGap;
        return -1;
    };
    // `s` sectors that play for `time` (in 1/75 s; -1: as long as their sectors take).
    auto with_length = [&r](Sectors s, Sectors time = -1) {
        r.sectors = std::max<Sectors>(s, 0);
        r.time = s < 0 ? 0 : time >= 0 ? time : r.sectors;
        r.text += s >= 0 ? " (" + length_text(r.time) + ")" : " (length unknown)";
    };
    auto track_time = [this](int track) -> Sectors {
        const auto t = d_.track_time.find(track);
        return t == d_.track_time.end() ? -1 : t->second;
    };
    if (n == it::kNothing) {
        r.text = "nothing";
    } else if (n >= it::kFirstTrack && n <= it::kLastTrack) {
        r.text = "track " + std::to_string(n);
        const auto i = track_start(n);
        if (!i) {
            r.bad = true;
            r.text += ", which the disc does not have: skipped";
            return r;
        }
        r.track = n;
        const Sectors end = track_end(*i);
        with_length(end < 0 ? -1 : end - d_.tracks[*i].address, track_time(n));
    } else if (n >= vcd::entries::kFirstItem && n <= vcd::entries::kLastItem) {
        const std::size_t e = n - vcd::entries::kFirstItem;
        r.text = "entry " + std::to_string(e);
        const auto i = e < d_.entries.size() ? track_start(d_.entries[e].track) : std::nullopt;
        if (!i) {
            r.bad = true;
            r.text += e < d_.entries.size()
                          ? ", in a track the disc does not have: skipped"
                          : (d_.svcd ? ", which ENTRIES.SVD does not have: skipped"
                                     : ", which ENTRIES.VCD does not have: skipped");
            return r;
        }
        r.track = d_.entries[e].track;
        r.text +=
            " (track " + std::to_string(r.track) + " from " + msf_text(d_.entries[e].address) + ")";
        const Sectors end = track_end(*i);
        if (end >= 0 && end <= d_.entries[e].address) {
            r.text += ", which lies beyond its track's end";
            return r;
        }
        // A timed track's entry point plays the share of its time that its sectors are.
        const Sectors whole = end - d_.tracks[*i].address, time = track_time(r.track);
        with_length(
            end < 0 ? -1 : end - d_.entries[e].address,
            end < 0 || time < 0 || whole <= 0 ? -1 : time * (end - d_.entries[e].address) / whole);
    } else if (n >= it::kFirstSegment && n <= it::kLastSegment) {
        const std::size_t s = n - it::kFirstSegment;
        r.text = "segment " + std::to_string(s + 1);
        if (s >= d_.segment_items.size()) {
            r.bad = true;
            r.text += d_.svcd ? ", which INFO.SVD does not count: skipped"
                              : ", which INFO.VCD does not count: skipped";
            return r;
        }
        r.segment = static_cast<int>(s + 1);
        const PbcSegment& seg = d_.segment_items[s];
        r.still = vcd::info::is_still(seg.content);
        if (r.still) {
            r.text = "still " + r.text;
        } else {
            // A segment item whose file the directory does not list counts one segment of
            // the Segment Play Item Area.
            with_length(seg.sectors >= 0 ? seg.sectors : vcd::info::kSegmentSectors, seg.time);
        }
    } else {
        r.bad = true;
        r.text = "item " + std::to_string(n) + ", which names no track, entry or segment: skipped";
    }
    return r;
}

Menu Model::menu(const PbcList& l) const {
    Menu m;
    m.background = item(l.items.empty() ? vcd::item::kNothing : l.items[0]);
    const int loops = l.loop & vcd::kLoopCountMask;
    m.loops = std::max(loops, 1);
    m.delayed = (l.loop & vcd::kLoopDelayedBit) != 0;
    m.wait = vcd::wait_seconds(l.wait);
    // A loop count of 0 repeats the background for ever: no wait, no timeout follows.
    const bool loop_for_ever = loops == 0;
    const bool no_timeout = l.timeout == vcd::kNoLink;
    m.random = no_timeout && !l.selections.empty() && m.wait >= 0 && !loop_for_ever;
    m.waits_for_ever = m.wait < 0 || loop_for_ever || (no_timeout && l.selections.empty());

    std::string s = l.selections.empty() ? "menu (no selections)"
                                         : "menu (selections " + selection_range(l) + ")";
    s += ": background " + m.background.text;
    if (loop_for_ever)
        s += ", played for ever";
    else if (m.loops > 1 && m.background.time > 0)
        s += ", played " + std::to_string(m.loops) + " times";
    if (m.wait < 0)
        s += ", waits for ever";
    else if (!loop_for_ever)
        s += ", waits " + std::to_string(m.wait) + " s";
    if (m.random)
        s += ", then takes a selection at random";
    else if (m.wait >= 0 && !loop_for_ever && no_timeout)
        s += " with no timeout link";
    m.summary = s;
    return m;
}

MultiDefault Model::multi_default(const PbcList& l) const {
    // The default follows the entry point the background plays: the first selection for the
    // first entry point of the background's track, the second for the next, and so on.
    MultiDefault m;
    const Item b = item(l.items.empty() ? vcd::item::kNothing : l.items[0]);
    if (b.track == 0) {
        m.why = "a multi-default needs a track background";
        return m;
    }
    while (m.first < d_.entries.size() && d_.entries[m.first].track != b.track)
        ++m.first;
    for (std::size_t e = m.first; e < d_.entries.size() && d_.entries[e].track == b.track; ++e) {
        ++m.entries;
        if (e - m.first < l.selections.size()) m.targets.emplace_back(e, l.selections[e - m.first]);
    }
    return m;
}

KeyResult Model::press(const PbcList& l, const Key& k) const {
    auto follow = [this](std::uint16_t link, const std::string& what) -> KeyResult {
        if (link == vcd::kNoLink) return {std::nullopt, "no " + what + " link"};
        const Target to = resolve(link);
        return {to, to.kind == Target::Kind::Bad ? what + " names " + to.why : std::string()};
    };
    switch (k.kind) {
    case Key::Kind::Next:
        return follow(l.next, "next");
    case Key::Kind::Prev:
        return follow(l.prev, "prev");
    case Key::Kind::Return:
        return follow(l.ret, "return");
    case Key::Kind::Wait:
        return {std::nullopt, "no key"};
    case Key::Kind::Default:
        if (!l.is_menu()) return {std::nullopt, "a play list has no default link"};
        if (is_multi_default(l.dflt)) {
            const MultiDefault m = multi_default(l);
            if (!m.why.empty()) return {std::nullopt, m.why};
            std::size_t playing = m.first;
            const std::uint16_t bg = l.items.empty() ? 0 : l.items[0];
            if (bg >= vcd::entries::kFirstItem && bg <= vcd::entries::kLastItem)
                playing = bg - vcd::entries::kFirstItem;
            const std::size_t j = playing - std::min(playing, m.first);
            if (j >= l.selections.size())
                return {std::nullopt,
                        "the multi-default has no selection for entry " + std::to_string(playing)};
            return follow(l.selections[j], "multi-default selection " + std::to_string(j + 1));
        }
        return follow(l.dflt, "default");
    case Key::Kind::Number: {
        if (!l.is_menu()) return {std::nullopt, "a play list takes no number keys"};
        if (l.dflt == kMultiDefaultNoNumbers)
            return {std::nullopt, "this menu takes no number keys"};
        const std::size_t nos = l.selections.size();
        if (k.number < l.bsn || static_cast<std::size_t>(k.number) >= l.bsn + nos)
            return {std::nullopt, nos == 0
                                      ? "the menu has no selections"
                                      : "not a selection (selections " + std::to_string(l.bsn) +
                                            "-" + std::to_string(l.bsn + nos - 1) + ")"};
        return follow(l.selections[static_cast<std::size_t>(k.number - l.bsn)],
                      "selection " + std::to_string(k.number));
    }
    }
    return {std::nullopt, "no key"};
}

std::vector<Said> follow_link(const Model& m, const Target& to, const std::string& kind,
                              const std::string& how) {
    switch (to.kind) {
    case Target::Kind::List: {
        const int n = m.lists()[to.index].lid;
        return {{kind, how + "LID " + std::to_string(n), n}};
    }
    case Target::Kind::EndList: {
        // A Super Video CD's end list may name the disc to go on with.
        const int next_disc = m.lists()[to.index].next_disc;
        return {{kind, how + "the end list"},
                {"stop", "end list: playback stops" +
                             (next_disc != 0 ? " (next disc " + std::to_string(next_disc) + ")"
                                             : std::string())}};
    }
    case Target::Kind::None:
        return {{kind, how + "none"}, {"stop", "playback stops"}};
    case Target::Kind::Bad:
        return {{kind, how + to.why}, {"stop", "the link is not followed: playback stops"}};
    }
    return {};
}

std::vector<std::pair<std::string, std::uint16_t>> Model::links(const PbcList& l) const {
    std::vector<std::pair<std::string, std::uint16_t>> out = {
        {"prev", l.prev}, {"next", l.next}, {"return", l.ret}};
    if (l.is_menu()) {
        if (!is_multi_default(l.dflt)) out.emplace_back("default", l.dflt);
        if (!menu(l).waits_for_ever) out.emplace_back("timeout", l.timeout);
        for (std::size_t j = 0; j < l.selections.size(); ++j)
            if (selectable(l, j))
                out.emplace_back("selection " + std::to_string(l.bsn + j), l.selections[j]);
    }
    return out;
}

} // namespace pbc::player
