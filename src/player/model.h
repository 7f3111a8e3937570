// What the player model reads from a decoded disc: the table it plays (EXT/PSD_X.VCD where
// the disc has it, else PSD.VCD), where a link leads, what a play item is and how long it
// plays, and what a key does in a list. The walk, the transition table and the reachability
// checks are all built on these answers, so they never disagree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "player/player.h"
#include "vcd/pbc_disc.h"

namespace pbc::player {

// Where a link leads.
struct Target {
    enum class Kind { List, EndList, None, Bad };
    Kind kind = Kind::None;
    std::size_t index = 0; // the list, for List and EndList
    std::string why;       // for Bad: why the link is not followed
};

// A play item as the player plays it.
struct Item {
    int track = 0;       // the track it plays (an entry point's track), 0 for none
    int segment = 0;     // the segment item it plays, 0 for none
    bool still = false;  // a still picture, which shows for a wait instead of playing
    Sectors sectors = 0; // the sectors it plays from the disc (0 when unknown)
    // How long it plays, in 1/75 s (0 when unknown): its sectors on a Video CD, whose streams
    // run at 75 sectors a second; on a Super Video CD, whose streams are of variable rate,
    // TRACKS.SVD's playing time of its track (an entry point's share of it) or a segment
    // item's MPEG clock.
    Sectors time = 0;
    bool bad = false; // it names nothing the disc has
    std::string text;
};

struct Menu {
    Item background;
    Sectors loops = 1; // passes of the background
    int wait = 0;      // seconds after the background
    bool delayed = false;
    // Nothing but a key ends the menu: the wait or the loop is for ever, or there is neither
    // a timeout link nor a selection to take at random.
    bool waits_for_ever = false;
    // The wait ends in a selection taken at random: no timeout link, but selections.
    bool random = false;
    std::string summary;
};

// Where a multi-default menu's default key leads: for each entry point of the track that
// its background plays (from the track's first, `first`), the selection of the same place.
struct MultiDefault {
    std::size_t first = 0;
    std::size_t entries = 0; // the entry points of the background's track
    std::vector<std::pair<std::size_t, std::uint16_t>> targets; // entry point, link
    std::string why; // when the background plays no track
};

inline bool is_multi_default(std::uint16_t link) {
    return link == vcd::kMultiDefault || link == vcd::kMultiDefaultNoNumbers;
}

struct KeyResult {
    std::optional<Target> target; // nothing: the key does nothing here
    std::string why;              // when it does nothing, or leads nowhere
};

class Model {
  public:
    explicit Model(const PbcDisc& d);
    const PbcDisc& disc() const { return d_; }
    const PbcTable& table() const { return t_; }
    const std::vector<PbcList>& lists() const { return t_.lists; }
    // The list that LOT slot 1 names; nothing when none does.
    std::optional<Target> start() const;
    Target resolve(std::uint16_t link) const;
    Item item(std::uint16_t number) const;
    Menu menu(const PbcList& l) const;
    KeyResult press(const PbcList& l, const Key& k) const;
    MultiDefault multi_default(const PbcList& l) const;
    // Every link of a list that a key or the time can take, with its role: "prev", "next",
    // "return", "default", "timeout" (when its wait ends), "selection N" (keys 1 to 99).
    std::vector<std::pair<std::string, std::uint16_t>> links(const PbcList& l) const;

  private:
    const PbcDisc& d_;
    const PbcTable& t_;
    // Readers take the lists that start within these bytes of the table only.
    std::size_t bound_ = 0;
    std::string bound_name_;
};

inline KeyResult press(const Model& m, const PbcList& l, const Key& k) {
    return m.press(l, k);
}

// An event the walk says, and the machine with it.
struct Said {
    std::string kind;
    std::string text;
    int to = 0;
};
// What following `to` says: "HOW NAME" as an event of `kind`, then, where playback stops
// there, a "stop" that ends the walk.
std::vector<Said> follow_link(const Model& m, const Target& to, const std::string& kind,
                              const std::string& how);
// The texts of the walk that the machine says too.
inline constexpr const char* kLoopText = "entered again: the disc loops from here";
inline constexpr const char* kForeverText = "no key comes: the player waits here for ever";
inline constexpr const char* kDelayText = "the key waits for the background to end";
inline constexpr const char* kOnlyAKey = ": only a key ends this wait";

// "BSN-LAST" of a menu's selection numbers.
std::string selection_range(const PbcList& l);
// The selection numbers a remote control can press, 1 to 99, of a menu's selections.
bool selectable(const PbcList& l, std::size_t j);

// "m:ss" of a length in sectors.
std::string length_text(Sectors s);

} // namespace pbc::player
