// A Video CD 2.0 player, modelled: it follows a disc's playback control the way a player
// does, from list ID 1, through the extended copy (EXT/PSD_X.VCD) where the disc has one and
// PSD.VCD otherwise. Deterministic and free of side effects: it reads a decoded disc and
// gives the walk as a list of events, and every state's reaction to every key as a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vcd/pbc_disc.h"

namespace pbc::player {

// A key of the remote control; `Wait` presses nothing and lets the time pass.
struct Key {
    enum class Kind { Number, Next, Prev, Return, Default, Wait };
    Kind kind = Kind::Wait;
    int number = 0; // 1 to 99, for Number
};
// "1".."99", "next", "prev", "return", "default", "wait"; nothing for anything else.
std::optional<Key> parse_key(std::string_view word);
std::string key_name(const Key& k);

// Time on the walk counts sectors, 75 to the second.
using Sectors = std::int64_t;

struct Event {
    Sectors time = 0;
    int lid = 0; // the list the player is in (0 before any)
    // What happened: "item", "still", "wait", "menu", "key", "ignored", "next", "timeout",
    // "stop", "loop", "forever", "limit".
    std::string kind;
    std::string text;
    int to = 0; // the list ID a key, a next or a timeout leads to (0: none)
};

struct Walk {
    std::string table; // "PSD.VCD" or "EXT/PSD_X.VCD"
    std::vector<Event> events;
    // How the walk ended: "stop" (playback stopped), "loop" (a state repeated), "forever"
    // (the player waits for a key that never comes), "limit" (too many steps).
    std::string end;
    // The tracks played, in order (an entry point counts as its track).
    std::vector<int> tracks;
};

// The walk from list ID 1, with `keys` pressed one after the other, each at the next moment
// the player takes a key: a menu waiting, or the start of a play list's item. A key that
// does nothing there is said and the next key is taken at the same moment.
Walk walk(const PbcDisc& d, const std::vector<Key>& keys, std::size_t step_limit = 10000);

// Every state of the player and where each key leads from it.
struct Transition {
    int lid = 0;
    std::string state; // "item N" of a play list, "end" (its wait at the end), "menu"
    std::string key;   // a key's name, or "time" for the wait running out
    // Where it leads: "LID n", "stop", "stays" (nothing happens) or a reason the link is
    // not followed.
    std::string to;
};
std::vector<Transition> transitions(const PbcDisc& d);

// The reachability checks, one line each, starting "warning:": lists that no path from list
// ID 1 reaches, tracks and segment items that no reachable list plays, menus that hold the
// viewer for ever with no way out but their selections, and reachable lists after which
// playback stops with no way back.
std::vector<std::string> check_reachability(const PbcDisc& d);

// The walk as text, one event a line: "HH:MM:SS  LID n  what happened".
std::string timeline_text(const Walk& w);
// The walk and the transition table as JSON.
std::string timeline_json(const Walk& w, const std::vector<Key>& keys,
                          const std::vector<Transition>& table);

// The play items the lists play and the player as a state machine, as the "items" and
// "machine" fields of `pbcinfo --play --json` (docs/player-machine.md): each state with its
// events, where each key and the time lead, and every text the walk says.
std::string machine_json(const PbcDisc& d);
// The whole `pbcinfo --play --json` document: timeline_json's fields, then machine_json's.
std::string play_json(const PbcDisc& d, const std::vector<Key>& keys);

} // namespace pbc::player
