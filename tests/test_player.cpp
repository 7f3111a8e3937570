// The player model: the walk and its keys, the transition table, the reachability checks,
// and pbcinfo --play on the sample.
#include <gtest/gtest.h>

#include <algorithm>

#include "cif_builder.h"
#include "harness.h"
#include "nav/nav.h"
#include "player/player.h"

namespace {

using pbc::PbcDisc;
using pbc::PbcList;
namespace vcd = pbc::vcd;
namespace player = pbc::player;

// Stands for a missing link in the lists below. Zero cannot do that, because offset 0 is the list
// at the start of the table, LID 1 in these tests.
constexpr std::uint16_t kNo = vcd::kNoLink;

// Makes a play list as the reader of a disc would hand it over. `unit`, `next` and `ret` are
// offsets in units of 8 bytes and not list IDs, so a caller must pass the `unit` of the list it
// wants to lead to. By default there is no return link and no wait. The prev link is left as
// PbcList sets it up.
PbcList play_list(std::size_t unit, std::uint16_t lid, std::vector<std::uint16_t> items,
                  std::uint16_t next, std::uint16_t ret = kNo, std::uint8_t wait = 0) {
    PbcList l;
    l.unit = unit;
    l.type = vcd::kPlayList;
    l.lid = lid;
    l.items = std::move(items);
    l.next = next;
    l.ret = ret;
    l.wait = wait;
    return l;
}

// Makes a menu whose first selection is number 1 and whose background plays once. `selections` and
// `timeout` are offsets like the links of play_list, while `wait` is the coded byte and not plain
// seconds: 61 stands for 70.
PbcList menu(std::size_t unit, std::uint16_t lid, std::vector<std::uint16_t> selections,
             std::uint16_t timeout, std::uint8_t wait, std::uint16_t background = 0) {
    PbcList l;
    l.unit = unit;
    l.type = vcd::kSelectionList;
    l.lid = lid;
    l.bsn = 1;
    l.selections = std::move(selections);
    l.timeout = timeout;
    l.wait = wait;
    l.loop = 1;
    // A menu has one item, its background, and the entry is there even when nothing plays: the
    // item number 0 then stands for no background.
    l.items = {background};
    return l;
}

// Sets no list ID. In small_disc only the LOT slot calls this list LID 5, so a search of the lists
// by ID is not the way to find it.
PbcList end_list(std::size_t unit) {
    PbcList l;
    l.unit = unit;
    l.type = vcd::kEndList;
    return l;
}

// Tracks 2 (10 s) and 3 (20 s), entry points 4 s and 8 s into track 3, one motion and one
// still segment item. LID 1 plays track 2 and leads to the menu, LID 2, whose selections 1
// and 2 are LIDs 3 (entry 0, back to the menu) and 4 (the still picture, until a key).
PbcDisc small_disc() {
    PbcDisc d;
    d.psd.present = true;
    d.psd.psd_name = "PSD.VCD";
    d.psd.lot_name = "LOT.VCD";
    // The offsets have to agree with the LOT slots below: LID 1 at 0, the menu at 2, LIDs 3 and 4
    // at 5 and 7, the end list at 9. The menu's {5, 7} are thus LIDs 3 and 4. Item 2 is a track,
    // 100 the first entry point, 1000 and 1001 the first and second segment items.
    d.psd.lists = {play_list(0, 1, {2}, 2), menu(2, 2, {5, 7}, 5, 5, 1000),
                   play_list(5, 3, {100}, 2, 2), play_list(7, 4, {1001}, kNo, 2), end_list(9)};
    // Keeps LID 4 on its still picture at the end of the list. Without it the list would stop
    // playback there, as it has no next link.
    d.psd.lists[3].wait = vcd::kWaitForever;
    d.psd.lot = {{1, 0}, {2, 2}, {3, 5}, {4, 7}, {5, 9}};
    // Ten units, so the end list at unit 9 is just inside. Tests that want it outside cut this to
    // 9 * 8.
    d.psd_size = 10 * 8;
    // The highest ID of a list that plays. The end list's slot, 5, is not counted.
    d.max_lid = 4;
    d.tracks = {{2, 1000}, {3, 2000}};
    // Lengths in sectors, 75 to the second: 750 is 10 seconds and 1500 is 20. Track 3 therefore
    // holds the sectors 2000 to 3499.
    d.track_sectors = {{2, 750}, {3, 1500}};
    // Sectors 2300 and 2600 lie 300 and 600 behind the start of track 3, which gives the 4 and 8
    // seconds. From the first of them, 1200 sectors or 16 seconds remain to the track's end.
    d.entries = {{3, 2300}, {3, 2600}};
    d.segment_items = {{0x0C, 150}, {0x04, 1}}; // NTSC motion, NTSC still
    return d;
}

// Turns words into keys for walk. The result of parse_key is taken without a check, so the words
// must be valid keys. KeysAndWaitCoding covers those that are not.
std::vector<player::Key> keys_of(const std::vector<std::string>& words) {
    std::vector<player::Key> keys;
    for (const std::string& w : words)
        keys.push_back(*player::parse_key(w));
    return keys;
}

TEST(Player, AWalkWithKeysAsATimeline) {
    const PbcDisc d = small_disc();
    // The "wait" lets track 2 run out and so brings the walk to the menu. The 9 is refused there
    // without time passing, and the 2 then acts in the same second, which is why the lines from
    // the menu on carry the time 00:00:10.
    const player::Walk w = player::walk(d, keys_of({"wait", "9", "2"}));
    EXPECT_EQ(player::timeline_text(w),
              "00:00:00  LID 1  play list item 1/1: track 2 (0:10)\n"
              "00:00:10  LID 1  end of list -> next LID 2\n"
              "00:00:10  LID 2  menu (selections 1-2): background segment 1 (0:02), waits 5 s\n"
              "00:00:10  LID 2  key 9 in the menu: not a selection (selections 1-2)\n"
              "00:00:10  LID 2  key 2 in the menu -> LID 4\n"
              "00:00:10  LID 4  play list item 1/1: still segment 2, shows for the list's wait\n"
              "00:00:10  LID 4  waits for a key at the end of the list\n"
              "00:00:10  LID 4  no key comes: the player waits here for ever\n");
    EXPECT_EQ(w.end, "forever");
    // Only tracks are listed here. The menu's background and the picture of LID 4 are segment
    // items and do not appear.
    EXPECT_EQ(w.tracks, (std::vector<int>{2}));
}

// Changes one thing on the small disc in each case, presses the keys, and looks for one line of
// the timeline and for the reason the walk ended. The unchanged disc plays 10 seconds of track 2,
// then the menu's 2 seconds of background and 5 of waiting, so its timeout comes at 00:00:17.
TEST(Player, WhatEachKindOfStepDoes) {
    struct Case {
        const char* what;
        std::function<void(PbcDisc&)> change;
        std::vector<std::string> keys;
        std::string line; // a line of the timeline
        std::string end;
    };
    // The return type has to be written out: without it the lambda would return a copy, and a
    // case's changes would be lost. The result of the search is used unchecked, so the ID must be
    // one of the disc's lists.
    auto at = [](PbcDisc& d, std::uint16_t lid) -> PbcList& {
        return *std::find_if(d.psd.lists.begin(), d.psd.lists.end(),
                             [lid](const PbcList& l) { return l.lid == lid; });
    };
    // Times in the lines follow from the disc. Three plays of the background give 10 + 3 * 2 + 5 =
    // 21 seconds, and a wait coded 61 gives 10 + 2 + 70 = 82, shown as 00:01:22. Play times count
    // fifteenths of a second, so 4 * 15 cuts at 4 seconds.
    const std::vector<Case> cases = {
        {"the timeout, then a loop",
         [](PbcDisc&) {},
         {},
         "00:00:17  LID 2  timeout -> LID 3",
         "loop"},
        {"an entry plays to its track's end",
         [](PbcDisc&) {},
         {},
         "00:00:17  LID 3  play list item 1/1: entry 0 (track 3 from 00:30:50) (0:16)",
         "loop"},
        {"the default key",
         [&](PbcDisc& d) { at(d, 2).dflt = 7; },
         {"wait", "default"},
         "00:00:10  LID 2  key default in the menu -> LID 4",
         "forever"},
        {"a multi-default follows the entry point",
         [&](PbcDisc& d) {
             // 0xFFFE as default is no link: the player takes the selection that belongs to the
             // entry point now playing. Item 100 is the first entry point, so the default key
             // leads where selection 1 leads.
             at(d, 2).dflt = 0xFFFE;
             at(d, 2).items = {100};
         },
         {"wait", "default"},
         "00:00:10  LID 2  key default in the menu -> LID 3",
         "loop"},
        {"a multi-default from the second entry point",
         [&](PbcDisc& d) {
             at(d, 2).dflt = 0xFFFE;
             // Item 101 is the second entry point, so the same key now takes selection 2, which is
             // LID 4. Together with the case before, this shows that the choice follows the item
             // and is not fixed.
             at(d, 2).items = {101};
         },
         {"wait", "default"},
         "00:00:10  LID 2  key default in the menu -> LID 4",
         "forever"},
        {"a multi-default without number keys",
         [&](PbcDisc& d) {
             // 0xFFFD is the other special default. It also turns off the number keys, so
             // selection 1 is refused although the menu has it.
             at(d, 2).dflt = 0xFFFD;
             at(d, 2).items = {100};
         },
         {"wait", "1"},
         "00:00:10  LID 2  key 1 in the menu: this menu takes no number keys",
         "loop"},
        {"a key with no link",
         [](PbcDisc&) {},
         {"prev"},
         "00:00:00  LID 1  key prev at item 1: no prev link",
         "loop"},
        {"a play list takes no numbers",
         [](PbcDisc&) {},
         {"1"},
         "00:00:00  LID 1  key 1 at item 1: a play list takes no number keys",
         "loop"},
        {"a delayed selection waits for the background",
         [&](PbcDisc& d) { at(d, 2).loop = 1 | vcd::kLoopDelayedBit; },
         {"wait", "1"},
         "00:00:12  LID 2  key 1 in the menu -> LID 3",
         "loop"},
        {"a delayed jump waits for the background",
         [&](PbcDisc& d) {
             at(d, 2).loop = 1 | vcd::kLoopDelayedBit;
             // Offset 0 is LID 1 and not a missing link. The menu has no return link otherwise,
             // and the key needs somewhere to lead. The jump comes at second 12, once the 2
             // seconds of background are over.
             at(d, 2).ret = 0;
         },
         {"wait", "return"},
         "00:00:12  LID 2  key return in the menu -> LID 1",
         "loop"},
        {"a background played three times",
         [&](PbcDisc& d) { at(d, 2).loop = 3; },
         {},
         "00:00:21  LID 2  timeout -> LID 3",
         "loop"},
        {"a loop count of 0 plays the background for ever",
         [&](PbcDisc& d) {
             at(d, 2).loop = 0;
             // With no background there is nothing to repeat, and the loop count of 0 still keeps
             // the menu from reaching its timeout.
             at(d, 2).items = {0};
         },
         {},
         "00:00:10  LID 2  waits for a key in the menu",
         "forever"},
        {"a coded wait beyond a minute",
         [&](PbcDisc& d) { at(d, 2).wait = 61; },
         {},
         "00:01:22  LID 2  timeout -> LID 3",
         "loop"},
        {"a wait of 255 is for ever",
         [&](PbcDisc& d) { at(d, 2).wait = 255; },
         {},
         "00:00:10  LID 2  waits for a key in the menu",
         "forever"},
        {"a wait key does not end a wait for ever",
         [&](PbcDisc& d) { at(d, 2).wait = 255; },
         {"wait", "wait", "2"},
         "00:00:10  LID 2  key wait in the menu: only a key ends this wait",
         "forever"},
        {"a timeout with no link takes a selection at random",
         [&](PbcDisc& d) { at(d, 2).timeout = kNo; },
         {},
         "00:00:17  LID 2  timeout with no timeout link: the player takes one of selections 1-2 "
         "at random",
         "random"},
        {"a timeout with no link and no selection keeps the menu",
         [&](PbcDisc& d) {
             at(d, 2).timeout = kNo;
             // With no timeout link the player would pick a selection at random, but here there is
             // none to pick, so the menu stays. The walk must end as "forever" and not as
             // "random".
             at(d, 2).selections.clear();
         },
         {},
         "00:00:10  LID 2  waits for a key in the menu",
         "forever"},
        // 0xFFFD to 0xFFFF name no list; 0xFFFC is an offset like any other.
        {"a link of 0xFFFD",
         [&](PbcDisc& d) { at(d, 1).next = 0xFFFD; },
         {},
         "00:00:10  LID 1  end of list -> next 0xFFFD, which names no list",
         "stop"},
        {"a link of 0xFFFC",
         [&](PbcDisc& d) { at(d, 1).next = 0xFFFC; },
         {},
         "00:00:10  LID 1  end of list -> next offset 0xFFFC, where no list starts",
         "stop"},
        {"a link to no list is not followed",
         [&](PbcDisc& d) { at(d, 1).next = 0x0040; },
         {},
         "00:00:10  LID 1  end of list -> next offset 0x0040, where no list starts",
         "stop"},
        {"a list beyond INFO's PSD size is not followed",
         [](PbcDisc& d) { d.psd_size = 5 * 8; },
         {},
         "00:00:17  LID 2  timeout -> offset 0x0005, beyond INFO.VCD's PSD size of 40 bytes "
         "(readers skip it)",
         "stop"},
        {"the end list stops playback",
         [&](PbcDisc& d) { at(d, 1).next = 9; },
         {},
         "00:00:10  LID 1  end list: playback stops",
         "stop"},
        // As a mend leaves it: the end list behind INFO's PSD size, and links to it.
        {"the end list beyond INFO's PSD size is named and not followed",
         [&](PbcDisc& d) {
             at(d, 1).next = 9;
             // 72 bytes end exactly where the end list at unit 9 starts, so it is the first list
             // outside. The link has a proper target and is still not followed, unlike in the case
             // before, where the size includes the end list.
             d.psd_size = 9 * 8;
         },
         {},
         "00:00:10  LID 1  end of list -> next the end list (offset 0x0009), beyond INFO.VCD's "
         "PSD size of 72 bytes (readers skip it)\n"
         "00:00:10  LID 1  the link is not followed: playback stops",
         "stop"},
        {"a key to the end list beyond INFO's PSD size does nothing",
         [&](PbcDisc& d) {
             at(d, 2).selections[1] = 9;
             // The refused key is used up but costs no time and does not restart the wait, so the
             // timeout still comes at second 17.
             d.psd_size = 9 * 8;
         },
         {"wait", "2"},
         "00:00:10  LID 2  key 2 in the menu: selection 2 names the end list (offset 0x0009), "
         "beyond INFO.VCD's PSD size of 72 bytes (readers skip it)\n"
         "00:00:17  LID 2  timeout -> LID 3",
         "loop"},
        {"a wait after the list",
         [&](PbcDisc& d) { at(d, 1).wait = 3; },
         {},
         "00:00:10  LID 1  waits 3 s",
         "loop"},
        {"the wait after a list takes keys",
         [&](PbcDisc& d) { at(d, 1).wait = 3; },
         {"wait", "next"},
         "00:00:10  LID 1  key next at the end of the list -> LID 2",
         "loop"},
        {"a play time cuts every item",
         [&](PbcDisc& d) { at(d, 1).playtime = 4 * 15; },
         {},
         "00:00:00  LID 1  play list item 1/1: track 2 (0:10), cut to 0:04 by the play time",
         "loop"},
        {"an item the disc does not have",
         [&](PbcDisc& d) { at(d, 1).items = {9}; },
         {},
         "00:00:00  LID 1  play list item 1/1: track 9, which the disc does not have: skipped",
         "loop"},
        // Track 3 runs from 2000 to 3499: an entry point at its last sector plays one
        // sector, one at its end lies beyond it.
        {"an entry point at its track's last sector",
         [&](PbcDisc& d) {
             // Sector 3499 is the last of track 3 and is written 00:46:49, as 46 * 75 + 49 = 3499.
             // One sector is less than a second, hence the length 0:00, yet the item counts as
             // played.
             d.entries[1].address = 3499;
             at(d, 3).items = {101};
         },
         {},
         "00:00:17  LID 3  play list item 1/1: entry 1 (track 3 from 00:46:49) (0:00)",
         "loop"},
        {"an entry point at its track's end",
         [&](PbcDisc& d) {
             // One sector further is the first behind the track, so the item must be reported as
             // lying beyond the end and not as an item of length zero.
             d.entries[1].address = 3500;
             at(d, 3).items = {101};
         },
         {},
         "00:00:17  LID 3  play list item 1/1: entry 1 (track 3 from 00:46:50), which lies "
         "beyond its track's end",
         "loop"},
        // Without its length, a track ends at the next track's pregap: 2000 - 152 - 1000.
        {"a track's length from the next track",
         [](PbcDisc& d) { d.track_sectors.erase(2); },
         {},
         "00:00:00  LID 1  play list item 1/1: track 2 (0:11)",
         "loop"},
        {"a number key one past the last selection",
         [](PbcDisc&) {},
         {"wait", "3"},
         "00:00:10  LID 2  key 3 in the menu: not a selection (selections 1-2)",
         "loop"},
        {"a segment of no sectors",
         [](PbcDisc& d) { d.segment_items[0].sectors = 0; },
         {},
         "00:00:10  LID 2  menu (selections 1-2): background segment 1 (0:00), waits 5 s",
         "loop"},
        // The video kinds of INFO.VCD's segment bytes: 6 (PAL high resolution) is a still
        // picture, 7 (PAL) motion.
        {"a PAL high-resolution still",
         [](PbcDisc& d) { d.segment_items[0].content = 6 << 2; },
         {},
         "00:00:10  LID 2  menu (selections 1-2): background still segment 1, waits 5 s",
         "loop"},
        {"PAL motion",
         [](PbcDisc& d) { d.segment_items[0].content = 7 << 2; },
         {},
         "00:00:10  LID 2  menu (selections 1-2): background segment 1 (0:02), waits 5 s",
         "loop"},
        {"a play time as long as the item cuts nothing",
         [&](PbcDisc& d) { at(d, 1).playtime = 10 * 15; },
         {},
         "00:00:00  LID 1  play list item 1/1: track 2 (0:10)",
         "loop"},
        {"a wait of one second after the list",
         [&](PbcDisc& d) { at(d, 1).wait = 1; },
         {},
         "00:00:10  LID 1  waits 1 s",
         "loop"},
    };
    for (const Case& c : cases) {
        // A fresh disc for each case, since the changes write into it.
        PbcDisc d = small_disc();
        c.change(d);
        const player::Walk w = player::walk(d, keys_of(c.keys));
        const std::string t = player::timeline_text(w);
        // The newline behind the text makes it match up to the end of a line, so "track 2 (0:10)"
        // does not pass for a line that goes on with a cut. A case may hold two lines, which then
        // have to follow each other.
        EXPECT_NE(t.find(c.line + "\n"), std::string::npos) << c.what << "\n" << t;
        EXPECT_EQ(w.end, c.end) << c.what << "\n" << t;
    }
}

TEST(Player, WalksAreBoundedAndRepeatable) {
    const PbcDisc d = small_disc();
    const player::Walk w = player::walk(d, {}, 3);
    EXPECT_EQ(w.end, "limit");
    // The limit counts the events of the walk itself. The closing event that reports the limit
    // comes on top, so a limit of 3 leaves 4 events, and 50 below leaves 51.
    ASSERT_EQ(w.events.size(), 4u);
    EXPECT_EQ(w.events.back().kind, "limit");
    // Keys that do nothing count as events too.
    const player::Walk keys = player::walk(d, std::vector<player::Key>(100000, player::Key{}), 50);
    EXPECT_EQ(keys.end, "limit");
    const player::Walk ignored =
        player::walk(d, std::vector<player::Key>(100000, {player::Key::Kind::Prev, 0}), 50);
    // LID 1 has no prev link, so these keys are refused one after another without time passing or
    // the list changing. Unless refused keys counted, the walk would go through all 100000 of
    // them.
    EXPECT_EQ(ignored.end, "limit");
    EXPECT_EQ(ignored.events.size(), 51u);
    EXPECT_EQ(ignored.events.back().kind, "limit");
    // A state repeats only with the same keys still to come: pressing keys is progress.
    const player::Walk again = player::walk(d, keys_of({"wait", "wait", "1", "wait", "1"}));
    // The walk enters LID 3 after the second "wait" and again after the last "1", but with other
    // keys left, so that is no loop yet. Only when the keys are used up and the menu times out
    // into LID 3 once more does a state repeat.
    EXPECT_EQ(again.end, "loop");
    // The same disc and keys must give the same text each time, or stored timelines could not be
    // compared.
    EXPECT_EQ(player::timeline_text(again),
              player::timeline_text(player::walk(d, keys_of({"wait", "wait", "1", "wait", "1"}))));
}

// The machine of `pbcinfo --play --json` for discs that reach every kind of state. The
// document starts with the walk's fields, byte for byte; with PBCMEND_MACHINE_CASES set, each
// case's document is written there for tests/web/machine.test.mjs, which runs web/machine.js
// on it and compares its walk with the model's.
TEST(Player, TheMachineOfEachCase) {
    struct Case {
        const char* name;
        std::function<void(PbcDisc&)> change;
        std::vector<std::string> keys;
    };
    auto at = [](PbcDisc& d, std::uint16_t lid) -> PbcList& {
        return *std::find_if(d.psd.lists.begin(), d.psd.lists.end(),
                             [lid](const PbcList& l) { return l.lid == lid; });
    };
    // Both delayed cases need the bit that holds a jump back until the background ends. The return
    // link to offset 0, LID 1, gives the return key a target.
    auto delayed = [&](PbcDisc& d) {
        at(d, 2).loop = 1 | vcd::kLoopDelayedBit;
        at(d, 2).ret = 0;
    };
    // Builds a change for a given auto-pause wait. The inner lambda copies `autowait`, because the
    // parameter is gone by the time the case runs, while `at` can stay a reference to the lambda
    // in the test body.
    auto still_first = [&](std::uint8_t autowait) {
        return [&, autowait](PbcDisc& d) {
            // A still picture stands both in front of the track and at the end of the list, so the
            // machine needs a state for a still that is followed by another item and one for a
            // still that the list's own wait follows.
            at(d, 1).items = {1001, 2, 1001};
            at(d, 1).autowait = autowait;
            at(d, 1).wait = 2;
        };
    };
    const std::vector<Case> cases = {
        {"plain", [](PbcDisc&) {}, {}},
        {"keys", [](PbcDisc&) {}, {"wait", "9", "2", "wait", "return", "wait", "1"}},
        {"ignored", [](PbcDisc&) {}, {"prev", "1", "default", "wait", "wait", "3", "next"}},
        {"default", [&](PbcDisc& d) { at(d, 2).dflt = 7; }, {"wait", "default", "wait", "return"}},
        {"multi-default",
         [&](PbcDisc& d) {
             at(d, 2).dflt = 0xFFFE;
             at(d, 2).items = {101};
         },
         {"wait", "default"}},
        {"no-numbers",
         [&](PbcDisc& d) {
             at(d, 2).dflt = 0xFFFD;
             at(d, 2).items = {100};
         },
         {"wait", "1", "42"}},
        {"delayed-selection", delayed, {"wait", "1"}},
        {"delayed-return", delayed, {"wait", "return"}},
        {"delayed-for-ever",
         [&](PbcDisc& d) {
             // Adds an endless wait to the delayed menu, so that a key is the only way on and its
             // jump has to wait for the background all the same.
             delayed(d);
             at(d, 2).wait = 255;
         },
         {"wait", "wait", "2"}},
        {"loop-three-times", [&](PbcDisc& d) { at(d, 2).loop = 3; }, {}},
        {"loop-for-ever",
         [&](PbcDisc& d) {
             at(d, 2).loop = 0;
             at(d, 2).items = {0};
         },
         {"wait", "wait", "next"}},
        {"wait-for-ever", [&](PbcDisc& d) { at(d, 2).wait = 255; }, {"wait", "wait", "2"}},
        {"random", [&](PbcDisc& d) { at(d, 2).timeout = kNo; }, {"wait", "wait"}},
        {"random-no-selection",
         [&](PbcDisc& d) {
             at(d, 2).timeout = kNo;
             at(d, 2).selections.clear();
         },
         {"wait", "1"}},
        {"link-fffd", [&](PbcDisc& d) { at(d, 1).next = 0xFFFD; }, {}},
        {"end-list", [&](PbcDisc& d) { at(d, 1).next = 9; }, {}},
        {"end-list-beyond",
         [&](PbcDisc& d) {
             at(d, 2).selections[1] = 9;
             at(d, 1).next = 9;
             // Leaves the end list just outside the size. Both LID 1 and the menu's second
             // selection name it, so the machine has to mark the two links as not followed.
             d.psd_size = 9 * 8;
         },
         {}},
        {"key-to-end-list-beyond",
         [&](PbcDisc& d) {
             at(d, 2).selections[1] = 9;
             d.psd_size = 9 * 8;
         },
         {"wait", "2"}},
        {"wait-after-list", [&](PbcDisc& d) { at(d, 1).wait = 3; }, {"wait", "wait", "next"}},
        {"play-time", [&](PbcDisc& d) { at(d, 1).playtime = 4 * 15; }, {}},
        {"missing-item", [&](PbcDisc& d) { at(d, 1).items = {9}; }, {}},
        {"still-auto-pause", still_first(3), {"wait", "wait", "wait", "wait"}},
        {"still-held", still_first(255), {"wait", "wait", "next"}},
        {"still-held-no-key", still_first(255), {"wait", "wait"}},
        {"empty-list", [&](PbcDisc& d) { at(d, 3).items.clear(); }, {"wait", "wait", "1"}},
        {"empty-list-waits",
         [&](PbcDisc& d) {
             at(d, 3).items.clear();
             // A list without items still has its wait, so it needs an end state even though there
             // is no item state to come from. The case before has no wait and passes straight
             // through.
             at(d, 3).wait = 4;
         },
         {"wait", "wait", "1", "wait", "wait"}},
        {"no-start", [](PbcDisc& d) { d.psd.lot.clear(); }, {}},
        {"zero-time-loop",
         [&](PbcDisc& d) {
             // LID 1 has nothing to play and leads to offset 0, which is itself. No time passes on
             // the way round, so the walk has to notice the repeated state and cannot rely on the
             // clock to get on.
             at(d, 1).items.clear();
             at(d, 1).next = 0;
         },
         {}},
    };
    // Null when the variable is not set. The comparisons below run either way, and only the
    // writing of the files depends on it.
    const char* out = std::getenv("PBCMEND_MACHINE_CASES");
    for (const Case& c : cases) {
        PbcDisc d = small_disc();
        c.change(d);
        const std::vector<player::Key> keys = keys_of(c.keys);
        const std::string doc = player::play_json(d, keys);
        std::string walk =
            player::timeline_json(player::walk(d, keys), keys, player::transitions(d));
        // timeline_json closes its object, while play_json goes on with more fields at that place.
        // Cutting the last three characters leaves the text that both have in common.
        walk.resize(walk.size() - 3); // "\n}\n"
        // The 2 is for the comma and the newline that join the walk's fields to the ones after
        // them.
        EXPECT_EQ(doc.substr(0, walk.size() + 2), walk + ",\n") << c.name;
        // The search starts behind the walk, so that a field of the same name inside the walk's
        // own part cannot satisfy it.
        EXPECT_NE(doc.find("\n  \"items\": [", walk.size()), std::string::npos) << c.name;
        // The case's name becomes the file's name, so names must be unique and fit for a file, or
        // one case would overwrite another.
        if (out != nullptr)
            harness::write_file(std::string(out) + "/" + c.name + ".json",
                                cif::Buf(doc.begin(), doc.end()));
    }
}

TEST(Player, KeysAndWaitCoding) {
    for (const char* good : {"1", "99", "next", "prev", "return", "default", "wait"})
        EXPECT_TRUE(player::parse_key(good)) << good;
    // Numbers run from 1 to 99 without a leading zero, sign or trailing text, and the words must
    // be complete and in lower case.
    for (const char* bad : {"", "0", "01", "100", "nex", "Next", "1a", "-1"})
        EXPECT_FALSE(player::parse_key(bad)) << bad;
    // Up to 60 the code is the number of seconds. Above that each step adds 10, so 61 is 70
    // seconds and 254 is 60 + 194 * 10 = 2000. The last code, 255, means for ever and is given as
    // -1.
    const std::vector<std::pair<std::uint8_t, int>> waits = {
        {0, 0}, {1, 1}, {60, 60}, {61, 70}, {62, 80}, {254, 2000}, {255, -1}};
    for (const auto& [coded, seconds] : waits) {
        // Without the cast, the message would print the byte as a character.
        EXPECT_EQ(vcd::wait_seconds(coded), seconds) << int(coded);
        // Encoding the seconds must give back the same code, so a description written out and read
        // in again keeps its waits.
        EXPECT_EQ(pbc::nav::wait_code(seconds), coded) << seconds;
    }
    // What the coding cannot hold: between the steps of 10, beyond 2000, below -1.
    for (const int seconds : {61, 69, 1999, 2001, 2010, -2})
        EXPECT_FALSE(pbc::nav::wait_code(seconds)) << seconds;
}

TEST(Player, TheTransitionTable) {
    PbcDisc d = small_disc();
    // Gives the menu a default link to offset 7, LID 4, so that the table has a row for the
    // default key.
    d.psd.lists[1].dflt = 7;
    const std::vector<player::Transition> t = player::transitions(d);
    // Finds the target for one list, state and key. A row that is absent comes back as
    // "(missing)", so the checks below can tell a key that has no row from one whose row says that
    // the player stays.
    auto to = [&t](int lid, const std::string& state, const std::string& key) {
        for (const player::Transition& x : t)
            if (x.lid == lid && x.state == state && x.key == key) return x.to;
        return std::string("(missing)");
    };
    EXPECT_EQ(to(1, "item 1", "next"), "LID 2");
    EXPECT_EQ(to(1, "item 1", "prev"), "stays");
    EXPECT_EQ(to(1, "item 1", "time"), "LID 2");
    EXPECT_EQ(to(2, "menu", "1"), "LID 3");
    EXPECT_EQ(to(2, "menu", "2"), "LID 4");
    EXPECT_EQ(to(2, "menu", "3"), "(missing)"); // outside the selections: does nothing
    EXPECT_EQ(to(2, "menu", "default"), "LID 4");
    EXPECT_EQ(to(2, "menu", "time"), "LID 3");
    // LID 4 has a wait behind its last item, so time leads from the item to a state of its own,
    // "end", where the keys still work. LID 3 has no wait, and its item leads on to the next list
    // directly.
    EXPECT_EQ(to(4, "item 1", "time"), "end");
    EXPECT_EQ(to(4, "end", "time"), "stays"); // a wait for ever
    EXPECT_EQ(to(4, "end", "return"), "LID 2");
    EXPECT_EQ(to(3, "item 1", "time"), "LID 2"); // no wait: no end state
    EXPECT_EQ(to(3, "end", "time"), "(missing)");
    // The table is a result of its own and does not follow later changes of the disc, so it has to
    // be made again after these two lines.
    d.psd.lists[1].timeout = kNo;
    d.psd.lists[1].bsn = 98; // selections 98 and 99; 100 is no key
    const std::vector<player::Transition> u = player::transitions(d);
    // Looks only at the menu's rows and ignores the state, since what matters is whether a key
    // leads to the target at all.
    auto has = [&u](const std::string& key, const std::string& dest) {
        return std::any_of(u.begin(), u.end(), [&](const player::Transition& x) {
            return x.lid == 2 && x.key == key && x.to == dest;
        });
    };
    EXPECT_TRUE(has("time", "a selection at random"));
    EXPECT_TRUE(has("98", "LID 3"));
    EXPECT_TRUE(has("99", "LID 4"));
    EXPECT_FALSE(has("100", "LID 4"));
    // A still picture inside a play list holds it only when its auto-pause wait is for ever.
    for (const auto& [autowait, after_still] :
         std::vector<std::pair<std::uint8_t, std::string>>{{0, "item 2"}, {255, "stays"}}) {
        // The first list becomes a still picture followed by track 2. What time does to the
        // picture then depends on the auto-pause wait alone, as both rounds use the same items.
        d.psd.lists[0].items = {1001, 2};
        d.psd.lists[0].autowait = autowait;
        const std::vector<player::Transition> v = player::transitions(d);
        const auto still = std::find_if(v.begin(), v.end(), [](const player::Transition& x) {
            return x.lid == 1 && x.state == "item 1" && x.key == "time";
        });
        // Stops the test before the line below reads through an iterator that points to no row.
        ASSERT_NE(still, v.end());
        EXPECT_EQ(still->to, after_still) << int(autowait);
    }
}

// The lists are changed by index here: 0 is LID 1, 1 the menu, 2 and 3 are LIDs 3 and 4. The
// warnings depend on what can be reached from LID 1, so cutting one link may bring up more than
// one of them, and a case asks only that its own is among them.
TEST(Player, ReachabilityWarnings) {
    struct Case {
        const char* what;
        std::function<void(PbcDisc&)> change;
        std::string warning; // one of the warnings; empty: none at all
    };
    const std::vector<Case> cases = {
        {"a sound disc", [](PbcDisc&) {}, ""},
        {"a list no path reaches",
         [](PbcDisc& d) {
             // Only offset 5, LID 3, is left to choose, and no other list leads to LID 4.
             d.psd.lists[1].selections = {5};
             d.psd.lists[1].bsn = 1;
         },
         "warning: PSD.VCD LID 4 is reached by no path from LID 1"},
        {"a track no list plays", [](PbcDisc& d) { d.psd.lists[2].items = {1000}; },
         "warning: track 3 is played by no list of PSD.VCD that LID 1 reaches"},
        {"a segment no list plays", [](PbcDisc& d) { d.psd.lists[1].items = {0}; },
         "warning: segment 1 is played by no list of PSD.VCD that LID 1 reaches"},
        {"a menu that traps the viewer",
         [](PbcDisc& d) {
             d.psd.lists[1].wait = 255;
             // One selection leads back to the menu itself and the other is none. The timeout link
             // is still there, but with an endless wait it never comes, so it does not count as a
             // way out.
             d.psd.lists[1].selections = {2, kNo};
             // LID 3 can no longer be reached and with it the entry point of track 3, so LID 1 now
             // plays that track.
             d.psd.lists[0].items = {2, 3, 100};
         },
         "warning: PSD.VCD LID 2: the menu waits for ever, and no timeout, default, prev, next, "
         "return or selection leads out of it: the viewer is trapped"},
        {"a dead end",
         [](PbcDisc& d) {
             // Next is none already. Without the return link and the wait, nothing is left that
             // leads on from LID 4.
             d.psd.lists[3].ret = kNo;
             d.psd.lists[3].wait = 0;
         },
         "warning: PSD.VCD LID 4: playback stops at its end (next: none), and no return link "
         "leads back"},
        {"a dead end at a broken link",
         [](PbcDisc& d) {
             // Offset 7 is LID 4 itself, so the return link exists but leads nowhere else and must
             // not count as leading back.
             d.psd.lists[3].ret = 7;
             d.psd.lists[3].next = 0x40;
             d.psd.lists[3].wait = 0;
         },
         "warning: PSD.VCD LID 4: playback stops at its end (next: offset 0x0040, where no list "
         "starts), and no return link leads back"},
        {"a timeout that never comes",
         [](PbcDisc& d) {
             d.psd.lists[1].wait = 255;
             // The timeout is now the only link to LID 4, and the endless wait keeps it from being
             // taken. The list must be reported although a link names it.
             d.psd.lists[1].timeout = 7;
             d.psd.lists[1].selections = {5};
         },
         "warning: PSD.VCD LID 4 is reached by no path from LID 1"},
        {"a trap whose only other link is broken",
         [](PbcDisc& d) {
             d.psd.lists[1].wait = 255;
             // A link to an offset where no list starts is not a way out either, so the trap is
             // still reported.
             d.psd.lists[1].prev = 0x40;
             d.psd.lists[1].selections = {2};
         },
         "warning: PSD.VCD LID 2: the menu waits for ever, and no timeout, default, prev, next, "
         "return or selection leads out of it: the viewer is trapped"},
        {"no list 1", [](PbcDisc& d) { d.psd.lot.erase(d.psd.lot.begin()); },
         "warning: LOT.VCD names no list for LID 1: nothing plays"},
        // A still picture whose auto-pause wait is for ever keeps the rest of its list
        // unplayed; a wait of 2000 s does not.
        {"a still that holds the list for ever",
         [](PbcDisc& d) {
             d.psd.lists[0].items = {1001, 2};
             // The walk never gets past the picture, so the track behind it counts as unplayed
             // although a list names it. The code 254 in the next case is a long wait that does
             // end.
             d.psd.lists[0].autowait = 255;
         },
         "warning: track 2 is played by no list of PSD.VCD that LID 1 reaches"},
        {"a still that holds the list for 2000 s",
         [](PbcDisc& d) {
             d.psd.lists[0].items = {1001, 2};
             d.psd.lists[0].autowait = 254;
         },
         ""},
        // A segment item that continues the one before it is played with it.
        {"a continued segment",
         [](PbcDisc& d) {
             // The bit 0x20 marks the item as the continuation of the one before it. The new item
             // is the third, and segment 2 is played by LID 4, so no warning is due.
             d.segment_items.push_back({0x0C | 0x20, 150});
         },
         ""},
        {"a segment that is not continued",
         [](PbcDisc& d) {
             // The same item without the bit stands on its own, and no list plays it.
             d.segment_items.push_back({0x0C, 150});
         },
         "warning: segment 3 is played by no list of PSD.VCD that LID 1 reaches"},
        // A multi-default needs as many selections as its track has entry points: two here.
        {"a multi-default with a selection for each entry point",
         [](PbcDisc& d) {
             // The menu's background turns into an entry point below, so LID 1 has to play segment
             // 1 in its place, or that would be a warning of its own.
             d.psd.lists[0].items = {2, 1000};
             d.psd.lists[1].dflt = 0xFFFE;
             d.psd.lists[1].items = {100};
         },
         ""},
        {"a multi-default with a selection too many",
         [](PbcDisc& d) {
             d.psd.lists[0].items = {2, 1000};
             d.psd.lists[1].dflt = 0xFFFE;
             d.psd.lists[1].items = {100};
             // Three selections for the two entry points of track 3. The third repeats offset 5,
             // so the only thing wrong is the number of them.
             d.psd.lists[1].selections = {5, 7, 5};
         },
         "warning: PSD.VCD LID 2: its multi-default needs one selection for each of the 2 entry "
         "points of its track, but it has 3"},
    };
    for (const Case& c : cases) {
        PbcDisc d = small_disc();
        c.change(d);
        const std::vector<std::string> w = player::check_reachability(d);
        // An empty text stands for a disc that must give no warning whatever, which is stricter
        // than the search in the other branch.
        if (c.warning.empty()) {
            EXPECT_TRUE(w.empty()) << c.what << ": " << (w.empty() ? "" : w[0]);
        } else {
            EXPECT_NE(std::find(w.begin(), w.end(), c.warning), w.end())
                << c.what << ": " << (w.empty() ? "no warning" : w[0]);
        }
    }
    // The extended copy is the table a player plays, when the disc has one.
    PbcDisc x = small_disc();
    // The copy starts out equal to the plain table, and only the copy is changed below. The plain
    // one stays sound, so a warning can only come from the extended one.
    x.psd_x = x.psd;
    x.psd_x.psd_name = "EXT/PSD_X.VCD";
    // The size of the ten units, the same 80 bytes that small_disc gives for the plain table.
    x.psd_x.psd_bytes = 80;
    x.psd_x.lists[3].ret = kNo;
    x.psd_x.lists[3].wait = 0;
    // Compares the whole list of warnings, so a second one, or one that names PSD.VCD, fails the
    // test.
    EXPECT_EQ(player::check_reachability(x),
              std::vector<std::string>{"warning: EXT/PSD_X.VCD LID 4: playback stops at its end "
                                       "(next: none), and no return link leads back"});
    // And the walk plays it: here its LID 1 leads to LID 3 instead.
    x.psd_x.lists[0].next = 5;
    const player::Walk w = player::walk(x, {});
    // The walk has to name the table it used, which shows that it was not PSD.VCD.
    EXPECT_EQ(w.table, "EXT/PSD_X.VCD");
    // Event 0 is the item that plays, event 1 the end of the list. In the plain table that end
    // leads to LID 2.
    EXPECT_EQ(w.events[1].text, "end of list -> next LID 3");
}

std::string text(const cif::Buf& b) {
    return {b.begin(), b.end()};
}

TEST(Player, TheSampleBeforeAndAfterItsMend) {
    harness::TempDir dir;
    const std::string sample = dir.file("sample.cif");
    // In a test body ASSERT can be used, and nothing below makes sense without the sample.
    ASSERT_EQ(harness::run_program(harness::sample_path(), {sample}, dir.path).status, 0);
    const harness::Result before = harness::run_pbcinfo_inproc({"--play", sample});
    EXPECT_EQ(before.status, 1); // the sample's stale LOT.VCD and ENTRIES.VCD
    EXPECT_EQ(before.out,
              text(harness::read_file(PBCMEND_SOURCE_DIR "/tests/data/sample.play.txt")));
    const harness::Result after = harness::run_pbcinfo_inproc({"--play", "--after", sample});
    EXPECT_EQ(after.status, 0) << after.err;
    // The plain listing of the mended sample has notes, but the timeline leaves standard error
    // empty.
    EXPECT_EQ(after.err, "");
    EXPECT_EQ(after.out,
              text(harness::read_file(PBCMEND_SOURCE_DIR "/tests/data/sample.after.play.txt")));
    // Keys: the menu's selection 5 leads to LID 6.
    const harness::Result keyed =
        harness::run_pbcinfo_inproc({"--play", "--after", "--keys", "wait,wait,wait,5", sample});
    EXPECT_NE(keyed.out.find("  LID 4  key 5 in the menu -> LID 6\n"), std::string::npos)
        << keyed.out;

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Both ways of giving a value to --keys are covered. "--keys=" has a value that is empty and
    // is refused as a key, while "--keys" at the end has none. In "1,x" the message names the bad
    // word and not the whole list.
    const std::vector<Case> refused = {
        {{"--keys", "1", sample}, "pbcinfo: --keys needs --play\n"},
        {{"--play", "--keys", "1,x", sample},
         "pbcinfo: --keys: 'x' is no key (keys: 1 to 99, next, prev, return, default, wait)\n"},
        {{"--play", "--keys=", sample},
         "pbcinfo: --keys: '' is no key (keys: 1 to 99, next, prev, return, default, wait)\n"},
        {{"--play", sample, "--keys"}, "pbcinfo: --keys needs a value\n"},
        {{"--play", "--dot", sample}, "pbcinfo: --play and --dot exclude each other\n"},
    };
    for (const Case& c : refused) {
        const harness::Result r = harness::run_pbcinfo_inproc(c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        // A refused command line must print nothing on standard output, so a script never takes a
        // partial timeline for a result.
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
