// pbcmend --apply: the round trip of pbcinfo's description, edits that read back, the dry
// run, the log and the undo, and every refusal, each leaving the image as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "cif_builder.h"
#include "harness.h"
#include "nav/layout.h"
#include "nav/nav.h"
#include "nav_helpers.h"
#include "psd/extended.h"

namespace {

using cif::Buf;
namespace nav = pbc::nav;
using harness::apply;
using harness::describe;
using harness::parsed;

std::string text(const Buf& b) {
    return {b.begin(), b.end()};
}

void write_text(const std::string& path, const std::string& s) {
    harness::write_file(path, Buf(s.begin(), s.end()));
}

// The sample image of the Quick start, made by the sample tool.
std::string make_sample(const harness::TempDir& dir, const std::string& name = "sample.cif") {
    const std::string path = dir.file(name);
    const harness::Result r = harness::run_program(harness::sample_path(), {path}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    return path;
}

nav::List& list(nav::Description& n, int id) {
    for (nav::List& l : n.lists)
        if (l.id == id && l.kind != nav::Kind::End) return l;
    ADD_FAILURE() << "no list " << id;
    return n.lists.front();
}

// The data file whose bytes an apply changes: the image, or the BIN of its cue sheet.
std::string data_of(const std::string& image) {
    return image.size() > 4 && image.substr(image.size() - 4) == ".cue"
               ? image.substr(0, image.size() - 4) + ".bin"
               : image;
}

// The sample, its mended form, and both as BIN/CUE: applying what pbcinfo says of each
// changes no byte and keeps no journal.
TEST(Apply, PbcInfosDescriptionChangesNothing) {
    harness::TempDir dir;
    const std::string sample = make_sample(dir);
    const std::string mended = make_sample(dir, "mended.cif");
    ASSERT_EQ(harness::run_inproc({"--no-undo", mended}, dir.file("UPDATE.LOG")).status, 0);
    for (const char* cif : {"sample", "mended"}) {
        const harness::Result c = harness::run_cif2bin_inproc(
            {dir.file(std::string(cif) + ".cif"), dir.file(std::string(cif) + "-bin.cue")});
        ASSERT_EQ(c.status, 0) << c.out;
    }
    // The description's text, pinned: the sample's as it is and as the mend leaves it.
    EXPECT_EQ(describe(sample),
              text(harness::read_file(PBCMEND_SOURCE_DIR "/tests/data/sample.nav.json")));
    EXPECT_EQ(describe(mended),
              text(harness::read_file(PBCMEND_SOURCE_DIR "/tests/data/sample.after.nav.json")));
    for (const char* name : {"sample.cif", "mended.cif", "sample-bin.cue", "mended-bin.cue"}) {
        const std::string image = dir.file(name);
        const std::string json = describe(image);
        write_text(dir.file("nav.json"), json);
        const Buf before = harness::read_file(data_of(image));
        const harness::Result r = apply(dir, {dir.file("nav.json"), image});
        EXPECT_EQ(r.status, 0) << name << r.out;
        const std::string last = "Nothing to change: " + image + " already holds what " +
                                 dir.file("nav.json") + " describes\n";
        EXPECT_TRUE(r.out.size() >= last.size() &&
                    r.out.compare(r.out.size() - last.size(), last.size(), last) == 0)
            << name << r.out;
        EXPECT_EQ(harness::read_file(data_of(image)), before) << name;
        EXPECT_FALSE(harness::exists(data_of(image) + ".undo")) << name;
        // The description read and written again is the same text.
        EXPECT_EQ(nav::to_json(parsed(json)), json) << name;
    }
}

// An edit of the sample: a selection re-pointed, a timeout, waits, a play time, the loop
// and delayed bits, a rejected list, every list in LOT.VCD, the
// entry points where the tracks start and one more, a play list that plays it, and a new
// menu. pbcinfo then describes the edit; a second apply finds nothing to change; --undo
// puts the sample back.
TEST(Apply, AnEditReadsBackAndUndoes) {
    harness::TempDir dir;
    const std::string sample = make_sample(dir);
    const Buf before = harness::read_file(sample);
    nav::Description n = parsed(describe(sample));
    list(n, 2).selections[0] = 5;
    list(n, 2).wait = 30;
    list(n, 2).timeout = 4;
    // Fields that the reader and the writer could swap: a wait unlike the auto-pause wait,
    // a play time, the loop count beside the delayed bit, and the rejected bit.
    list(n, 4).wait = 5;
    list(n, 4).autowait = 7;
    list(n, 4).playtime = 300;
    list(n, 4).rejected = true;
    list(n, 2).loop = 3;
    list(n, 2).delayed = true;
    for (nav::List& l : n.lists)
        l.listed = true;
    n.entries = {{2, 1152}, {2, 5000}, {3, 21304}, {4, 51456}};
    list(n, 3).items = {static_cast<std::uint16_t>(pbc::vcd::entries::kFirstItem + 1)};
    nav::List menu = list(n, 2);
    menu.id = 6;
    menu.selections = {3, 2};
    menu.bsn = 1;
    list(n, 2).next = 6;
    n.lists.insert(n.lists.end() - 1, menu);
    const std::string edit = nav::to_json(n);
    write_text(dir.file("edit.json"), edit);

    const harness::Result dry = apply(dir, {dir.file("edit.json"), "--dry-run", sample});
    EXPECT_EQ(dry.status, 0) << dry.out;
    EXPECT_NE(dry.out.find("Dry run: " + sample + " not changed (4 records would be rewritten)\n"),
              std::string::npos)
        << dry.out;
    EXPECT_EQ(harness::read_file(sample), before);

    const harness::Result r = apply(dir, {dir.file("edit.json"), "-d", sample});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* record :
         {"Update INFO.VCD\n", "Update ENTRIES.VCD\n", "Update LOT.VCD\n", "Update PSD.VCD\n"})
        EXPECT_NE(r.out.find(record), std::string::npos) << record << r.out;
    EXPECT_NE(
        r.out.find(sample + ": 4 records rewritten as " + dir.file("edit.json") + " describes\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    EXPECT_NE(text(harness::read_file(dir.file("UPDATE.LOG"))).find("Update PSD.VCD\n"),
              std::string::npos);
    EXPECT_EQ(describe(sample), edit);
    const harness::Result listing = harness::run_pbcinfo_inproc({sample});
    EXPECT_EQ(listing.status, 0) << listing.out;
    EXPECT_NE(listing.out.find("    selection 4: LID 5\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("  entry 1: track 2, 01:08:50, sector 5000\n"), std::string::npos)
        << listing.out;

    const harness::Result again = apply(dir, {dir.file("edit.json"), sample});
    EXPECT_EQ(again.out, "Nothing to change: " + sample + " already holds what " +
                             dir.file("edit.json") + " describes\n");
    const harness::Result undo = harness::run_inproc({"--undo", sample}, dir.file("UPDATE.LOG"));
    EXPECT_EQ(undo.status, 0) << undo.out;
    EXPECT_EQ(harness::read_file(sample), before);
}

void replace(std::string& s, const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// Every refusal: status 246, every message at once with its place in the description, and
// the image, its journal and the log as they were.
TEST(Apply, RefusalsChangeNothing) {
    harness::TempDir dir;
    const std::string sample = make_sample(dir);
    const Buf before = harness::read_file(sample);
    const std::string json = describe(sample);
    const std::string many_lists = [&] {
        nav::Description n = parsed(json);
        for (int id = 6; id < 96; ++id) {
            nav::List l = list(n, 5);
            l.id = id;
            n.lists.insert(n.lists.end() - 1, l);
        }
        return nav::to_json(n);
    }();
    struct Case {
        const char* what;
        std::function<void(std::string&)> edit;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"malformed JSON",
         [](std::string& s) { s.pop_back(), s.pop_back(); },
         {"line 33, column 1: "}},
        {"unknown format",
         [](std::string& s) { replace(s, "\"pbcmend-nav\"", "\"vcd-nav\""); },
         {"format: \"vcd-nav\" is not \"pbcmend-nav\""}},
        {"unknown version",
         [](std::string& s) { replace(s, "\"version\": 1", "\"version\": 2"); },
         {"version: version 2 is unknown; this pbcmend reads version 1"}},
        {"unknown, missing and mistyped fields",
         [](std::string& s) {
             replace(s, "\"prev\": null, \"next\": 2,", "\"prev\": null, \"nxt\": 2,");
             replace(s, "\"rejected\": false, \"listed\": false,\n     \"prev\": 1",
                     "\"rejected\": 0, \"listed\": false,\n     \"prev\": 1");
             replace(s, "\"next\": 4,", "\"next\": \"4\",");
         },
         {"lists[0].nxt: unknown field", "lists[0]: \"next\" is missing",
          "lists[1].rejected: expected true or false, not a number",
          "lists[2].next: expected a list ID, null or \"end\", not \"4\""}},
        {"a disc time that is not one",
         [](std::string& s) { replace(s, "\"msf\": \"00:04:00\"", "\"msf\": \"::::::::\""); },
         {"entries[0].msf: expected a disc time \"MM:SS:FF\" from 00:02:00 to 99:59:74 (75 "
          "frames a second)"}},
        {"a field name that would write to the terminal",
         [](std::string& s) {
             replace(s, "\"version\": 1,", "\"version\": 1, \"x\\u0000\\u001b[31m\": 0,");
         },
         {"\"x\\u0000\\u001b[31m\": unknown field"}},
        {"values out of range",
         [](std::string& s) {
             replace(s, "\"wait\": 255, \"wait_seconds\": -1", "\"wait\": 256");
             replace(s, "\"loop\": 1", "\"loop\": 128");
             replace(s, "\"items\": [{\"track\": 2}]", "\"items\": [{\"track\": 100}]");
         },
         {"lists[1].wait: 256 is out of range (0 to 255)",
          "lists[1].loop: 128 is out of range (0 to 127)",
          "lists[2].items[0].track: 100 is out of range (2 to 99)"}},
        {"waits in seconds",
         [](std::string& s) {
             replace(s, "\"wait\": 255, \"wait_seconds\": -1", "\"wait_seconds\": 65");
             replace(s, "\"wait\": 0, \"wait_seconds\": 0", "\"wait\": 0, \"wait_seconds\": 5");
         },
         {"lists[1].wait_seconds: 65 seconds cannot be coded",
          "lists[0].wait_seconds: 5 disagrees with \"wait\": 0"}},
        {"links, IDs and the start list",
         [](std::string& s) {
             replace(s, "\"id\": 1,", "\"id\": 7,");
             replace(s, "\"id\": 4,", "\"id\": 3,");
             replace(s, "\"selections\": [3, 4, 5]", "\"selections\": [3, 9, 5]");
         },
         {"lists[3].id: list ID 3 is also the ID of lists[2]",
          "lists: no list has ID 1, the list a player starts with",
          "lists[1].prev: list ID 1 is not described",
          "lists[1].selections[1]: list ID 9 is not described"}},
        {"list ID 1 unlisted",
         [](std::string& s) {
             replace(s, "\"id\": 1, \"rejected\": false, \"listed\": true",
                     "\"id\": 1, \"rejected\": false, \"listed\": false");
         },
         {"lists[0].listed: list ID 1 is the list a player starts with, which it finds through "
          "its LOT.VCD slot; it cannot be unlisted"}},
        {"play items the disc does not have",
         [](std::string& s) {
             replace(s, "[{\"track\": 2}, {\"track\": 3}, {\"track\": 4}]",
                     "[{\"track\": 5}, {\"entry\": 3}, {\"segment\": 1}]");
         },
         {"lists[0].items[0]: track 5 is not on the disc (its tracks: 2, 3, 4)",
          "lists[0].items[1]: entry 3 is not described (the entries are 0 to 2)",
          "lists[0].items[2]: segment 1 is not on the disc (it has 0 segments)"}},
        {"selections beyond 99",
         [](std::string& s) {
             replace(s, "\"base_selection_number\": 4", "\"base_selection_number\": 98");
         },
         {"lists[1].base_selection_number: 98 with 3 selections numbers them beyond 99"}},
        {"more than 99 selections",
         [](std::string& s) {
             std::string sel = "3";
             for (int k = 0; k < 99; ++k)
                 sel += ", 4";
             replace(s, "\"selections\": [3, 4, 5]", "\"selections\": [" + sel + "]");
         },
         {"lists[1].selections: 100 selections, more than 99"}},
        {"the end list in the middle",
         [](std::string& s) {
             replace(s, "\"items\": [{\"track\": 3}]},",
                     "\"items\": [{\"track\": 3}]},\n    {\"kind\": \"end\", \"id\": null, "
                     "\"inside_psd_size\": true},");
         },
         {"lists[4]: the end list must be the last list",
          "lists[6]: a second end list (lists[4] is one); a disc has one"}},
        {"entry points outside their tracks",
         [](std::string& s) {
             replace(s, "{\"track\": 2, \"sector\": 150, \"msf\": \"00:04:00\"}",
                     "{\"track\": 2, \"sector\": 1152}");
         },
         {"entries[1].sector: 150 (00:04:00) lies outside track 2, which starts at sector "
          "1152 and ends before sector 21304",
          "entries[1].sector: 150 comes before the entry point above it"}},
        {"an entry point beyond the last track's end",
         [](std::string& s) {
             const std::string e = "{\"track\": 2, \"sector\": 150, \"msf\": \"00:04:00\"}";
             replace(s, e, "{\"track\": 2, \"sector\": 1152}");
             replace(s, e, "{\"track\": 3, \"sector\": 21304}");
             replace(s, e, "{\"track\": 4, \"sector\": 70000}");
         },
         {"entries[2].sector: 70000 (15:35:25) lies outside track 4, which starts at sector "
          "51456 and ends before sector 63456"}},
        {"multi-defaults and areas where they cannot be",
         [](std::string& s) {
             replace(s, "\"prev\": null, \"next\": 2,", "\"prev\": \"multi\", \"next\": 2,");
             replace(s, "\"default\": 3,", "\"default\": \"many\",");
             replace(s, "\"selections\": [3, 4, 5]",
                     "\"selections\": [3, {\"list\": 4, \"area\": [1, 2, 3]}, "
                     "{\"list\": {\"list\": 5}, \"area\": [0, 0, 0, 256]}]");
         },
         {"lists[0].prev: expected a list ID, null or \"end\", not \"multi\"",
          "lists[1].default: expected a list ID, null, \"end\", \"multi\" or "
          "\"multi-no-numbers\", not \"many\"",
          "lists[1].selections[1].area: expected four numbers [x1, y1, x2, y2], not 3",
          "lists[1].selections[2].area[3]: 256 is out of range (0 to 255)",
          "lists[1].selections[2].list: expected a list ID, null or \"end\", not an object"}},
        {"a multi-default without a track, areas and a highest list ID that do not fit",
         [](std::string& s) {
             replace(s, "\"default\": 3,", "\"default\": \"multi\",");
             replace(s, "\"prev\": 1,", "\"prev\": {\"list\": 1, \"area\": [5, 1, 2, 9]},");
             replace(s, "\"version\": 1,", "\"version\": 1, \"highest_list_id\": 4,");
         },
         {"lists[1].default: a multi-default follows the entry point its background plays, but "
          "the background (\"item\") is no track or entry",
          "lists[1].prev.area: [5, 1, 2, 9] is no area",
          "lists[1].prev.area: the disc has no EXT/PSD_X.VCD, where areas are kept",
          "highest_list_id: 4 is below list ID 5"}},
        {"another disc",
         [](std::string& s) { replace(s, "PBCMEND TEST", "OTHER"); },
         {"disc.album_id: the description was made from a disc with album ID \"OTHER\", this "
          "one has \"PBCMEND TEST\"; leave \"disc\" out to apply it to this disc all the same"}},
        {"a PSD too large for its sector",
         [&](std::string& s) { s = many_lists; },
         {"PSD.VCD: the described lists take 2296 bytes, but INFO.VCD's PSD size gives PSD.VCD "
          "1 sector (2048 bytes): shorten it by 248 bytes"}},
    };
    for (const Case& c : cases) {
        std::string s = json;
        c.edit(s);
        write_text(dir.file("nav.json"), s);
        const harness::Result r = apply(dir, {dir.file("nav.json"), "-d", sample});
        EXPECT_EQ(r.status, 246) << c.what << r.out;
        for (const std::string& m : c.messages)
            EXPECT_NE(r.out.find(dir.file("nav.json") + ": " + m), std::string::npos)
                << c.what << "\n"
                << m << "\n"
                << r.out;
        const std::string last =
            " problem" + std::string(c.messages.size() == 1 ? "" : "s") + "; nothing was written\n";
        EXPECT_NE(r.out.find(last), std::string::npos) << c.what << r.out;
        EXPECT_EQ(harness::read_file(sample), before) << c.what;
        EXPECT_FALSE(harness::exists(sample + ".undo")) << c.what;
        EXPECT_TRUE(!harness::exists(dir.file("UPDATE.LOG")) ||
                    harness::read_file(dir.file("UPDATE.LOG")).empty())
            << c.what;
    }
}

// The sample's entry points replaced by `list`, the text of the entries' array.
void set_entries(std::string& s, const std::string& list) {
    const std::size_t from = s.find("\"entries\": [");
    const std::size_t to = s.find("],\n  \"lists\"", from);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    s.replace(from, to - from, "\"entries\": [" + list);
}

// `count` entry points of track 2 from its first sector on, one sector apart.
std::string entries_of_track2(int count) {
    std::string list;
    for (int k = 0; k < count; ++k)
        list += (k ? ", " : "") + std::string("{\"track\": 2, \"sector\": ") +
                std::to_string(1152 + k) + "}";
    return list;
}

// Every documented limit of a description, a row on each side of it: the dry run takes the
// one (status 0) and refuses the other with its message and no other. The sample's tracks:
// 2 from sector 1152, 3 from 21304, 4 from 51456 to 63455.
TEST(Apply, EachLimitHoldsOnBothSides) {
    harness::TempDir dir;
    const std::string sample = make_sample(dir);
    const Buf before = harness::read_file(sample);
    const std::string json = describe(sample);
    const std::string id = "VIDEO_CD";
    const auto info = static_cast<std::size_t>(
        std::search(before.begin(), before.end(), id.begin(), id.end()) - before.begin());
    const auto entries = [](const std::string& list) {
        return [list](std::string& s) { set_entries(s, list); };
    };
    const auto first_wait = [](const std::string& to) {
        return [to](std::string& s) { replace(s, "\"wait\": 0, \"wait_seconds\": 0", to); };
    };
    // Copies of list 3 (16 bytes), then of list 5 (24 bytes), before the end list.
    const auto more_lists = [&](int sixteens, int twentyfours) {
        return [=](std::string& s) {
            nav::Description n = parsed(s);
            int next_id = 6;
            for (int k = 0; k < sixteens + twentyfours; ++k) {
                nav::List l = list(n, k < sixteens ? 3 : 5);
                l.id = next_id++;
                n.lists.insert(n.lists.end() - 1, l);
            }
            s = nav::to_json(n);
        };
    };
    const std::string msf = "expected a disc time \"MM:SS:FF\" from 00:02:00 to 99:59:74";
    struct Case {
        const char* what;
        std::function<void(std::string&)> edit;
        std::vector<std::string> messages; // none: taken
        std::function<void(Buf&)> image = nullptr;
    };
    const std::vector<Case> cases = {
        // Disc times: frames 0 to 74, seconds 0 to 59, from 00:02:00 (sector 0) on.
        {"frame 74", entries("{\"track\": 2, \"msf\": \"00:17:74\"}"), {}},
        {"frame 75", entries("{\"track\": 2, \"msf\": \"00:17:75\"}"), {"entries[0].msf: " + msf}},
        {"second 59", entries("{\"track\": 2, \"msf\": \"00:59:00\"}"), {}},
        {"second 60", entries("{\"track\": 2, \"msf\": \"00:60:00\"}"), {"entries[0].msf: " + msf}},
        {"00:02:00 is sector 0",
         entries("{\"track\": 2, \"msf\": \"00:02:00\"}"),
         {"entries[0].sector: 0 (00:02:00) lies outside track 2"}},
        {"before 00:02:00",
         entries("{\"track\": 2, \"msf\": \"00:01:74\"}"),
         {"entries[0].msf: " + msf}},
        {"sector and disc time agree",
         entries("{\"track\": 2, \"sector\": 1200, \"msf\": \"00:18:00\"}"),
         {}},
        {"sector and disc time a frame apart",
         entries("{\"track\": 2, \"sector\": 1200, \"msf\": \"00:18:01\"}"),
         {"entries[0].msf: 00:18:01 is sector 1201, not 1200; change both, or leave one out"}},
        // The last disc address, 99:59:74, as a sector and as a disc time.
        {"the last disc address",
         entries("{\"track\": 4, \"sector\": 449849}"),
         {"entries[0].sector: 449849 (99:59:74) lies outside track 4"}},
        {"the last disc address as a disc time",
         entries("{\"track\": 4, \"msf\": \"99:59:74\"}"),
         {"entries[0].sector: 449849 (99:59:74) lies outside track 4"}},
        {"beyond the last disc address",
         entries("{\"track\": 4, \"sector\": 449850}"),
         {"entries[0].sector: 449850 is out of range (0 to 449849)"}},
        // An entry point inside its track: from its first sector to the one before the next
        // track, or to the last track's last sector.
        {"the first sector of a track", entries("{\"track\": 3, \"sector\": 21304}"), {}},
        {"the sector before a track's first",
         entries("{\"track\": 3, \"sector\": 21303}"),
         {"entries[0].sector: 21303 (04:46:03) lies outside track 3"}},
        {"the sector before the next track",
         entries("{\"track\": 2, \"sector\": 21303}, {\"track\": 3, \"sector\": 21304}"),
         {}},
        {"the next track's first sector",
         entries("{\"track\": 2, \"sector\": 21304}"),
         {"entries[0].sector: 21304 (04:46:04) lies outside track 2, which starts at sector "
          "1152 and ends before sector 21304"}},
        {"the last track's last sector", entries("{\"track\": 4, \"sector\": 63455}"), {}},
        {"behind the last track's end",
         entries("{\"track\": 4, \"sector\": 63456}"),
         {"entries[0].sector: 63456 (14:08:06) lies outside track 4, which starts at sector "
          "51456 and ends before sector 63456"}},
        // Disc order: an entry point at the sector of the one above it is in order.
        {"two entry points at one sector",
         entries("{\"track\": 2, \"sector\": 1200}, {\"track\": 2, \"sector\": 1200}"),
         {}},
        {"an entry point one sector back",
         entries("{\"track\": 2, \"sector\": 1200}, {\"track\": 2, \"sector\": 1199}"),
         {"entries[1].sector: 1199 comes before the entry point above it"}},
        // 500 entry points, the last of them played as entry 499.
        {"500 entry points",
         [&](std::string& s) {
             set_entries(s, entries_of_track2(500));
             replace(s, "\"items\": [{\"track\": 2}, {\"track\": 3}",
                     "\"items\": [{\"entry\": 499}, {\"track\": 3}");
         },
         {}},
        {"501 entry points",
         entries(entries_of_track2(501)),
         {"entries: 501 entry points, more than 500"}},
        {"entry 500",
         [&](std::string& s) {
             set_entries(s, entries_of_track2(500));
             replace(s, "\"items\": [{\"track\": 2}, {\"track\": 3}",
                     "\"items\": [{\"entry\": 500}, {\"track\": 3}");
         },
         {"lists[0].items[0].entry: 500 is out of range (0 to 499)"}},
        {"entry 2 of 3",
         [](std::string& s) {
             replace(s, "[{\"track\": 2}, {\"track\": 3}", "[{\"entry\": 2}, {\"track\": 3}");
         },
         {}},
        // An area's corners: x1 <= x2 and y1 <= y2 (the sample has no EXT/PSD_X.VCD for it).
        {"an area upside down",
         [](std::string& s) {
             replace(s, "\"prev\": 1,", "\"prev\": {\"list\": 1, \"area\": [1, 9, 2, 8]},");
         },
         {"lists[1].prev.area: [1, 9, 2, 8] is no area",
          "lists[1].prev.area: the disc has no EXT/PSD_X.VCD, where areas are kept"}},
        {"an area of one point",
         [](std::string& s) {
             replace(s, "\"prev\": 1,", "\"prev\": {\"list\": 1, \"area\": [9, 9, 9, 9]},");
         },
         {"lists[1].prev.area: the disc has no EXT/PSD_X.VCD, where areas are kept"}},
        // Segment play items 1 to 1980: the sample has none.
        {"segment 1980",
         [](std::string& s) {
             replace(s, "[{\"track\": 2}, {\"track\": 3}", "[{\"segment\": 1980}, {\"track\": 3}");
         },
         {"lists[0].items[0]: segment 1980 is not on the disc (it has 0 segments)"}},
        {"segment 1981",
         [](std::string& s) {
             replace(s, "[{\"track\": 2}, {\"track\": 3}", "[{\"segment\": 1981}, {\"track\": 3}");
         },
         {"lists[0].items[0].segment: 1981 is out of range (1 to 1980)"}},
        // Waits: seconds up to 60, then steps of 10 up to 2000 (code 254), -1 for ever.
        {"60 seconds", first_wait("\"wait_seconds\": 60"), {}},
        {"61 seconds",
         first_wait("\"wait_seconds\": 61"),
         {"lists[0].wait_seconds: 61 seconds cannot be coded"}},
        {"70 seconds as code 61", first_wait("\"wait\": 61, \"wait_seconds\": 70"), {}},
        {"2000 seconds as code 254", first_wait("\"wait\": 254, \"wait_seconds\": 2000"), {}},
        {"2010 seconds",
         first_wait("\"wait_seconds\": 2010"),
         {"lists[0].wait_seconds: 2010 is out of range (-1 to 2000)"}},
        {"code 254 is not 1990 seconds",
         first_wait("\"wait\": 254, \"wait_seconds\": 1990"),
         {"lists[0].wait_seconds: 1990 disagrees with \"wait\": 254, which is 2000 seconds"}},
        {"for ever as -1", first_wait("\"wait\": 255, \"wait_seconds\": -1"), {}},
        {"-2 seconds",
         first_wait("\"wait_seconds\": -2"),
         {"lists[0].wait_seconds: -2 is out of range (-1 to 2000)"}},
        {"code 255", first_wait("\"wait\": 255"), {}},
        // Selections: at most 99, numbered from a base of 1 to 99 up to 99.
        {"99 selections from 1",
         [](std::string& s) {
             std::string sel = "3";
             for (int k = 0; k < 98; ++k)
                 sel += ", 4";
             replace(s, "\"base_selection_number\": 4", "\"base_selection_number\": 1");
             replace(s, "\"selections\": [3, 4, 5]", "\"selections\": [" + sel + "]");
         },
         {}},
        {"3 selections from 97",
         [](std::string& s) {
             replace(s, "\"base_selection_number\": 4", "\"base_selection_number\": 97");
         },
         {}},
        {"base selection number 0",
         [](std::string& s) {
             replace(s, "\"base_selection_number\": 4", "\"base_selection_number\": 0");
         },
         {"lists[1].base_selection_number: 0 is out of range (1 to 99)"}},
        {"loop 127", [](std::string& s) { replace(s, "\"loop\": 1", "\"loop\": 127"); }, {}},
        // Play items: at most 255.
        {"255 play items",
         [](std::string& s) {
             std::string items = "{\"track\": 2}";
             for (int k = 1; k < 255; ++k)
                 items += ", {\"track\": 3}";
             replace(s, "\"items\": [{\"track\": 4}, {\"track\": 2}, {\"track\": 3}]",
                     "\"items\": [" + items + "]");
         },
         {}},
        {"256 play items",
         [](std::string& s) {
             std::string items = "{\"track\": 2}";
             for (int k = 1; k < 256; ++k)
                 items += ", {\"track\": 3}";
             replace(s, "\"items\": [{\"track\": 4}, {\"track\": 2}, {\"track\": 3}]",
                     "\"items\": [" + items + "]");
         },
         {"lists[4].items: 256 play items, more than 255"}},
        // PSD.VCD of exactly its one sector: 120 bytes, 119 lists of 16 and one of 24; with
        // one more of 16, the one of 24 (at 2032) and the end list move to a second sector.
        {"lists that end at the sector's end", more_lists(119, 1), {}},
        {"a list beyond the sector's end",
         more_lists(120, 1),
         {"PSD.VCD: the described lists take 2080 bytes, but INFO.VCD's PSD size gives PSD.VCD "
          "1 sector (2048 bytes): shorten it by 32 bytes"}},
        // Offsets in units of 8 bytes only: INFO.VCD's byte 51.
        {"offset multiplier 4",
         first_wait("\"wait_seconds\": 1"),
         {"INFO.VCD gives the offset multiplier 4; --apply lays lists out in units of 8 bytes "
          "only"},
         [&](Buf& b) { b[info + 51] = 4; }},
        {"offset multiplier 16",
         first_wait("\"wait_seconds\": 1"),
         {"INFO.VCD gives the offset multiplier 16; --apply lays lists out in units of 8 bytes "
          "only"},
         [&](Buf& b) { b[info + 51] = 16; }},
    };
    for (const Case& c : cases) {
        Buf image = before;
        if (c.image) c.image(image);
        harness::write_file(sample, image);
        std::string s = json;
        c.edit(s);
        write_text(dir.file("nav.json"), s);
        const harness::Result r = apply(dir, {dir.file("nav.json"), "--dry-run", sample});
        EXPECT_EQ(harness::read_file(sample), image) << c.what;
        if (c.messages.empty()) {
            EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
            EXPECT_NE(r.out.find("Dry run: " + sample + " not changed"), std::string::npos)
                << c.what << "\n"
                << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 246) << c.what << "\n" << r.out;
        for (const std::string& m : c.messages)
            EXPECT_NE(r.out.find(dir.file("nav.json") + ": " + m), std::string::npos)
                << c.what << "\n"
                << m << "\n"
                << r.out;
        const std::string count = dir.file("nav.json") + ": " + std::to_string(c.messages.size()) +
                                  (c.messages.size() == 1 ? " problem" : " problems") +
                                  "; nothing was written\n";
        EXPECT_NE(r.out.find(count), std::string::npos) << c.what << "\n" << r.out;
    }
    // A PSD.VCD of exactly one sector, written, still gives PSD.VCD that one sector only.
    harness::write_file(sample, before);
    std::string full = json, over = json;
    more_lists(119, 1)(full);
    more_lists(120, 1)(over);
    write_text(dir.file("full.json"), full);
    write_text(dir.file("over.json"), over);
    const harness::Result written = apply(dir, {dir.file("full.json"), "--no-undo", sample});
    ASSERT_EQ(written.status, 0) << written.out;
    const harness::Result beyond = apply(dir, {dir.file("over.json"), "--dry-run", sample});
    EXPECT_EQ(beyond.status, 246) << beyond.out;
    EXPECT_NE(beyond.out.find("gives PSD.VCD 1 sector (2048 bytes): shorten it by 32 bytes"),
              std::string::npos)
        << beyond.out;
}

// A disc whose directory lists the extended PBC: the first apply brings PSD_X.VCD and its
// length in line with the description (the builder's is a copy of the old PSD), the
// second finds nothing to change; a PSD_X.VCD that outgrows its extent, or a LOT_X.VCD that
// is not 32 sectors, is refused.
TEST(Apply, TheExtendedPbcFollowsAndMustFit) {
    harness::TempDir dir;
    const auto image = [&](const cif::IsoDir& iso) {
        cif::Vcd v;
        v.psd = cif::example_psd();
        v.track1_sectors = 250;
        v.mpeg_tracks = {20, 30, 20, 20, 20, 20, 20}; // the tracks 2 to 8 that it plays
        v.iso = iso;
        const std::string path = dir.file("d.cif");
        harness::write_file(path, cif::build(cif::vcd_image(v)).bytes);
        return path;
    };
    const std::string disc = image(cif::IsoDir{});
    // The disc's own description writes nothing, though PSD_X.VCD is not laid out yet; an edit
    // lays it out.
    write_text(dir.file("own.json"), describe(disc));
    const Buf unmended = harness::read_file(disc);
    EXPECT_NE(apply(dir, {dir.file("own.json"), "--no-undo", disc}).out.find("Nothing to change: "),
              std::string::npos);
    EXPECT_EQ(harness::read_file(disc), unmended);
    nav::Description edit = parsed(describe(disc));
    list(edit, 1).wait = 1;
    write_text(dir.file("nav.json"), nav::to_json(edit));
    const harness::Result first = apply(dir, {dir.file("nav.json"), "--no-undo", disc});
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find("Update EXT/PSD_X.VCD\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("Update EXT directory\n"), std::string::npos) << first.out;
    const harness::Result listing = harness::run_pbcinfo_inproc({disc});
    EXPECT_EQ(listing.out.find("leads elsewhere"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find("has no LID"), std::string::npos) << listing.out;
    const harness::Result second = apply(dir, {dir.file("nav.json"), "--no-undo", disc});
    EXPECT_NE(second.out.find("Nothing to change: "), std::string::npos) << second.out;

    // Eight menus of 40 selections fit PSD.VCD's sector, not as extended lists PSD_X.VCD's.
    nav::Description n = parsed(describe(disc));
    for (int id = 6; id < 14; ++id) {
        nav::List menu = list(n, 2);
        menu.id = id;
        menu.bsn = 1;
        menu.selections.assign(40, 3);
        n.lists.insert(n.lists.end() - 1, menu);
    }
    write_text(dir.file("menus.json"), nav::to_json(n));
    const Buf before = harness::read_file(disc);
    const harness::Result large = apply(dir, {dir.file("menus.json"), disc});
    EXPECT_EQ(large.status, 246) << large.out;
    EXPECT_NE(large.out.find(dir.file("menus.json") +
                             ": EXT/PSD_X.VCD: the described lists take 2616 bytes, but the "
                             "directory gives EXT/PSD_X.VCD 1 sector (2048 bytes): shorten it by "
                             "568 bytes\n"),
              std::string::npos)
        << large.out;
    EXPECT_EQ(large.out.find("PSD.VCD: the"), std::string::npos) << large.out;
    EXPECT_EQ(harness::read_file(disc), before);

    cif::IsoDir short_lot;
    short_lot.lot_x_size = 2048;
    const std::string other = image(short_lot);
    const Buf other_before = harness::read_file(other);
    const harness::Result lot = apply(dir, {dir.file("nav.json"), other});
    EXPECT_EQ(lot.status, 246) << lot.out;
    EXPECT_NE(lot.out.find(": EXT/LOT_X.VCD is 2048 bytes long, not 32 sectors\n"),
              std::string::npos)
        << lot.out;
    EXPECT_EQ(harness::read_file(other), other_before);
}

// A damaged PSD size in INFO.VCD (a megabyte) is left as it is by the disc's own description,
// and put right by an edit, with no sector behind the lists emptied for it: only INFO.VCD's
// size and the edited byte change.
TEST(Apply, ADamagedPsdSizeEmptiesNoMore) {
    harness::TempDir dir;
    const std::string sample = make_sample(dir);
    write_text(dir.file("own.json"), describe(sample));
    nav::Description n = parsed(describe(sample));
    list(n, 1).wait = 1;
    write_text(dir.file("nav.json"), nav::to_json(n));
    Buf img = harness::read_file(sample);
    const std::string id = "VIDEO_CD";
    const auto info = std::search(img.begin(), img.end(), id.begin(), id.end()) - img.begin();
    const std::size_t size_at = static_cast<std::size_t>(info) + pbc::vcd::info::psd_size;
    const Buf good(img.begin() + static_cast<std::ptrdiff_t>(size_at),
                   img.begin() + static_cast<std::ptrdiff_t>(size_at + 4));
    img[size_at + 1] = 0x10;
    harness::write_file(sample, img);
    const harness::Result own = apply(dir, {dir.file("own.json"), "--no-undo", sample});
    EXPECT_NE(own.out.find("Nothing to change: "), std::string::npos) << own.out;
    EXPECT_EQ(harness::read_file(sample), img);
    const harness::Result r = apply(dir, {dir.file("nav.json"), "--no-undo", sample});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(sample + ": 2 records rewritten as "), std::string::npos) << r.out;
    const Buf after = harness::read_file(sample);
    const auto ranges = harness::diff_ranges(img, after);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], (std::pair<std::size_t, std::size_t>{size_at + 1, size_at + 2}));
    EXPECT_EQ(ranges[1].second - ranges[1].first, 1u); // LID 1's wait
    EXPECT_TRUE(
        std::equal(good.begin(), good.end(), after.begin() + static_cast<std::ptrdiff_t>(size_at)));
}

// The rule by which the check passes over the entry points and the apply leaves ENTRIES.VCD
// as it is: the same count, and each on the same track at the same address, 150 sectors
// (00:02:00) beyond its sector.
TEST(Apply, EntriesUnchangedOnlyWhenTrackAndAddressAgree) {
    struct Case {
        const char* what;
        std::vector<nav::Entry> described;
        std::vector<pbc::PbcEntry> disc;
        bool same;
    };
    const Case cases[] = {
        {"none on either side", {}, {}, true},
        {"the same", {{2, 0}, {3, 1000}}, {{2, 150}, {3, 1150}}, true},
        {"the first sector of the data", {{2, 0}}, {{2, 150}}, true},
        {"the address taken for the sector", {{2, 150}}, {{2, 150}}, false},
        {"one sector later", {{2, 0}, {3, 1001}}, {{2, 150}, {3, 1150}}, false},
        {"one sector earlier", {{2, 0}, {3, 999}}, {{2, 150}, {3, 1150}}, false},
        {"another track", {{2, 0}, {4, 1000}}, {{2, 150}, {3, 1150}}, false},
        {"one fewer", {{2, 0}}, {{2, 150}, {3, 1150}}, false},
        {"one more", {{2, 0}, {3, 1000}, {3, 2000}}, {{2, 150}, {3, 1150}}, false},
        {"all removed", {}, {{2, 150}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nav::same_entries(c.described, c.disc), c.same) << c.what;
}

// An edit that removes entry points leaves none of them in ENTRIES.VCD (the one kept is
// coded as the disc has it: track 2 at 00:17:27, in BCD), and LOT.VCD keeps the reserved
// word the disc gives it.
TEST(Apply, RemovedEntriesGoAndTheLotKeepsItsReservedWord) {
    harness::TempDir dir;
    const std::string sample = make_sample(dir);
    Buf img = harness::read_file(sample);
    const auto at = [&img](const std::string& id) {
        return static_cast<std::size_t>(std::search(img.begin(), img.end(), id.begin(), id.end()) -
                                        img.begin());
    };
    // INFO.VCD, ENTRIES.VCD and LOT.VCD are consecutive records of the image.
    const std::size_t info = at("VIDEO_CD"), entries = at("ENTRYVCD");
    ASSERT_LT(entries, img.size());
    const std::size_t lot = entries + (entries - info);
    ASSERT_EQ(pbc::get_be16(img, lot + 2), 0u); // list ID 1 at offset 0
    img[lot] = 0x12;
    img[lot + 1] = 0x34;
    harness::write_file(sample, img);
    std::string s = describe(sample);
    set_entries(s, "{\"track\": 2, \"sector\": 1152}");
    write_text(dir.file("nav.json"), s);
    const harness::Result r = apply(dir, {dir.file("nav.json"), "--no-undo", sample});
    EXPECT_EQ(r.status, 0) << r.out;
    const Buf after = harness::read_file(sample);
    namespace en = pbc::vcd::entries;
    EXPECT_EQ(pbc::get_be16(after, entries + en::count), 1u);
    const auto table = after.begin() + static_cast<std::ptrdiff_t>(entries + en::table);
    EXPECT_EQ(Buf(table, table + 4), (Buf{0x02, 0x00, 0x17, 0x27}));
    EXPECT_EQ(Buf(table + 4, table + 4 * en::kMaxEntries), Buf(4 * (en::kMaxEntries - 1), 0));
    EXPECT_EQ(pbc::get_be16(after, lot), 0x1234u);
    EXPECT_EQ(parsed(describe(sample)), parsed(s));
}

// The layout: lists at multiples of 8 bytes, none across a sector boundary, INFO.VCD's
// counts with and without the end list, LOT slots for listed IDs only; and the extended
// layout is the one the mender makes of the same PSD (of one sector, as the mender's is).
TEST(Apply, LayoutKeepsListsInsideSectors) {
    nav::Description n;
    for (int id = 1; id <= 100; ++id) {
        nav::List l;
        l.id = id;
        l.next = id < 100 ? id + 1 : nav::kEndList;
        l.items = {2, 3, 4};
        l.listed = id != 50;
        n.lists.push_back(l);
    }
    nav::List menu;
    menu.kind = nav::Kind::Selection;
    menu.id = 101;
    menu.selections = {1, 2, 3};
    menu.items = {0};
    n.lists.push_back(menu);
    nav::List end;
    end.kind = nav::Kind::End;
    end.id = 102;
    n.lists.push_back(end);

    const nav::Layout out = nav::lay_out(n, false);
    ASSERT_TRUE(out.errors.empty());
    // 85 play lists of 24 bytes fill the first sector to 2040; the 86th starts the second.
    EXPECT_EQ(out.units[84], 84u * 3);
    EXPECT_EQ(out.units[85], 2048u / 8);
    EXPECT_EQ(out.units[100], 2048u / 8 + 15 * 3);
    EXPECT_EQ(out.units[101], out.units[100] + 26 / 8 + 1);
    EXPECT_EQ(out.psd.size(), 8 * out.units[101] + 8);
    EXPECT_EQ(out.psd_size, out.psd.size());
    EXPECT_EQ(out.max_lid, 102);
    EXPECT_EQ(out.psd[8 * out.units[85]], pbc::vcd::kPlayList);
    EXPECT_EQ(out.psd[8 * out.units[99] + pbc::vcd::play::next + 1], out.units[101] & 0xFF);
    EXPECT_EQ(out.lot[2 * 50], 0xFF);
    EXPECT_EQ(out.lot[2 * 51 + 1], out.units[50]);
    EXPECT_EQ(out.lot[2 * 102 + 1], out.units[101] & 0xFF);

    n.lists.back().inside_psd_size = false;
    const nav::Layout outside = nav::lay_out(n, false);
    EXPECT_EQ(outside.psd, out.psd);
    EXPECT_EQ(outside.psd_size, 8 * out.units[101]);
    EXPECT_EQ(outside.max_lid, 101);

    // Links reach units up to 0xFFFC: 32766 lists of 16 bytes put the end list there; with
    // the last of them a menu of 24 bytes, it lands a unit further, at 0xFFFD.
    nav::Description far;
    for (int id = 1; id <= 32766; ++id) {
        nav::List l;
        l.id = id;
        l.items = {2};
        far.lists.push_back(l);
    }
    far.lists.push_back(end);
    const nav::Layout farthest = nav::lay_out(far, false);
    EXPECT_TRUE(farthest.errors.empty());
    EXPECT_EQ(farthest.units.back(), 0xFFFCu);
    far.lists[32765].kind = nav::Kind::Selection;
    const nav::Layout too_far = nav::lay_out(far, false);
    ASSERT_EQ(too_far.errors.size(), 1u);
    EXPECT_EQ(too_far.errors[0], "PSD.VCD: the lists take 524272 bytes, more than links can reach "
                                 "(524264)");

    // The mender lays out one sector of PSD (its PSD has no more): so many lists here.
    n.lists.erase(n.lists.begin() + 20, n.lists.begin() + 100);
    n.lists.front().next = 101;
    const nav::Layout one = nav::lay_out(n, false);
    const nav::Layout ext = nav::lay_out(n, true);
    const std::optional<pbc::ExtendedPsd> mender = pbc::make_extended_psd(one.psd);
    ASSERT_TRUE(mender.has_value());
    EXPECT_EQ(ext.psd, mender->bytes);
    EXPECT_EQ(ext.psd[8 * ext.units[20]], pbc::vcd::kExtSelectionList);
}

// Each field of a play list and of a selection list where the descriptors put it, as bytes
// written out by hand (every field a value unlike its neighbours), and LOT.VCD's reserved
// word and slots.
TEST(Apply, LayoutPutsEachFieldInItsPlace) {
    nav::Description n;
    nav::List play;
    play.id = 1;
    play.rejected = true;
    play.prev = 2;
    play.next = nav::kEndList;
    play.ret = nav::kNoList;
    play.playtime = 0x0123;
    play.wait = 5;
    play.autowait = 7;
    play.items = {2, 1001, 105};
    nav::List menu;
    menu.kind = nav::Kind::Selection;
    menu.id = 2;
    menu.flags = 0x40;
    menu.bsn = 3;
    menu.prev = 1;
    menu.next = nav::kNoList;
    menu.ret = nav::kEndList;
    menu.dflt = 1;
    menu.timeout = 2;
    menu.wait = 61;
    menu.loop = 9;
    menu.delayed = true;
    menu.items = {1002};
    menu.selections = {1, 2};
    nav::List end;
    end.kind = nav::Kind::End;
    n.lists = {play, menu, end};
    const nav::Layout out = nav::lay_out(n, false);
    ASSERT_TRUE(out.errors.empty());
    // The play list at 0 (20 bytes, padded to 24), the menu at unit 3 (24 bytes), the end
    // list at unit 6.
    EXPECT_EQ(out.psd, cif::hex("10 03 80 01 00 03 00 06 FF FF 01 23 05 07 00 02 03 E9 00 69"
                                "00 00 00 00"
                                "18 40 02 03 00 02 00 00 FF FF 00 06 00 00 00 03 3D 89 03 EA"
                                "00 00 00 03"
                                "1F 00 00 00 00 00 00 00"));
    EXPECT_EQ(out.psd_size, 56u);
    EXPECT_EQ(out.max_lid, 2);
    EXPECT_EQ(Buf(out.lot.begin(), out.lot.begin() + 8), cif::hex("00 00 00 00 00 03 FF FF"));
}

// A menu's multi-defaults and hotspot areas and INFO.VCD's highest list ID: read from the
// text pbcinfo writes and written back the same, laid out as 0xFFFE / 0xFFFD and as the
// areas behind an extended list's selection offsets (none in PSD.VCD), and the highest list
// ID as given.
TEST(Apply, MultiDefaultsAreasAndTheHighestListIdLayOut) {
    nav::Description n;
    nav::List play;
    play.id = 1;
    play.next = 2;
    play.items = {2};
    nav::List menu;
    menu.kind = nav::Kind::Selection;
    menu.id = 2;
    menu.items = {2};
    menu.dflt = nav::kMultiDefault;
    menu.selections = {1, 3};
    menu.next = 3;
    menu.next_area = nav::Area{200, 180, 250, 220};
    menu.selection_areas = {std::nullopt, nav::Area{130, 20, 230, 90}};
    nav::List other = menu;
    other.id = 3;
    other.dflt = nav::kMultiDefaultNoNumbers;
    other.next_area.reset();
    other.default_area = nav::Area{1, 2, 3, 4};
    other.selection_areas.clear();
    n.lists = {play, menu, other, nav::List{}};
    n.lists.back().kind = nav::Kind::End;
    n.highest_list_id = 4;

    const std::string json = nav::to_json(n);
    EXPECT_NE(json.find("\"highest_list_id\": 4,\n"), std::string::npos) << json;
    EXPECT_NE(json.find("\"next\": {\"list\": 3, \"area\": [200, 180, 250, 220]}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"default\": \"multi\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"default\": {\"list\": \"multi-no-numbers\", \"area\": [1, 2, 3, 4]}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"selections\": [1, {\"list\": 3, \"area\": [130, 20, 230, 90]}]"),
              std::string::npos)
        << json;
    EXPECT_EQ(nav::to_json(parsed(json)), json);

    namespace select = pbc::vcd::select;
    const nav::Layout psd = nav::lay_out(n, false);
    const nav::Layout ext = nav::lay_out(n, true);
    ASSERT_TRUE(psd.errors.empty() && ext.errors.empty());
    EXPECT_EQ(psd.max_lid, 4);
    n.highest_list_id.reset();
    EXPECT_EQ(nav::lay_out(n, false).max_lid, 3);
    const std::size_t m = 8 * ext.units[1], o = 8 * ext.units[2];
    EXPECT_EQ(pbc::get_be16(psd.psd, 8 * psd.units[1] + select::Default), 0xFFFE);
    EXPECT_EQ(pbc::get_be16(psd.psd, 8 * psd.units[2] + select::Default), 0xFFFD);
    EXPECT_EQ(pbc::get_be16(ext.psd, m + select::Default), 0xFFFE);
    // Menu 2's areas: prev, next, return, default, then its two selections.
    const std::size_t areas = m + select::slots + 2 * 2;
    EXPECT_EQ(Buf(ext.psd.begin() + static_cast<std::ptrdiff_t>(areas),
                  ext.psd.begin() + static_cast<std::ptrdiff_t>(areas + 24)),
              (Buf{0, 0, 0, 0, 200, 180, 250, 220, 0,   0,  0,   0,
                   0, 0, 0, 0, 0,   0,   0,   0,   130, 20, 230, 90}));
    EXPECT_EQ(Buf(ext.psd.begin() + static_cast<std::ptrdiff_t>(o + select::slots + 4 + 12),
                  ext.psd.begin() + static_cast<std::ptrdiff_t>(o + select::slots + 4 + 16)),
              (Buf{1, 2, 3, 4}));
}

// The descriptors and the LOT at known bytes, written here from the format's layout (a
// play list: type, item count, list ID with the rejected bit on top, the prev, next and
// return offsets, the play time in fifteenths of a second, the wait, the auto-pause wait,
// then the items; a selection list: type, flags, selection count, base selection number,
// list ID, the prev, next, return, default and timeout offsets, the timeout's wait, the
// loop byte (count and the delayed bit 0x80), the background item, the selection offsets,
// and in EXT/PSD_X.VCD the areas of prev, next, return, default and each selection; the
// LOT: a reserved zero word, then list ID n's offset at byte 2n). Each field holds a value
// unlike its neighbours: the layout writes each where these bytes have it, and the decoder
// reads each from there.
TEST(Apply, EveryFieldLiesWhereTheFormatPutsIt) {
    nav::Description n;
    nav::List play;
    play.id = 1;
    play.prev = 5;
    play.next = 2;
    play.ret = nav::kEndList;
    play.playtime = 0x012C;
    play.wait = 0x0A;
    play.autowait = 0x3D;
    play.items = {0x0002, 0x03E9};
    nav::List menu;
    menu.kind = nav::Kind::Selection;
    menu.id = 2;
    menu.flags = 0x01;
    menu.bsn = 7;
    menu.next = 5;
    menu.ret = 1;
    menu.dflt = nav::kMultiDefault;
    menu.timeout = nav::kEndList;
    menu.wait = 0x47;
    menu.loop = 3;
    menu.delayed = true;
    menu.items = {0x03E8};
    menu.selections = {5, 1};
    menu.prev_area = nav::Area{1, 2, 3, 4};
    menu.return_area = nav::Area{5, 6, 7, 8};
    menu.default_area = nav::Area{9, 10, 11, 12};
    menu.selection_areas = {nav::Area{13, 14, 15, 16}, nav::Area{17, 18, 19, 20}};
    nav::List hidden;
    hidden.id = 5;
    hidden.rejected = true;
    hidden.listed = false;
    hidden.next = 1;
    hidden.ret = 2;
    hidden.playtime = 0x000F;
    hidden.wait = 0xFF;
    hidden.autowait = 0x00;
    hidden.items = {0x0003};
    nav::List end;
    end.kind = nav::Kind::End;
    end.id = 6;
    n.lists = {play, menu, hidden, end};

    const Buf psd = cif::hex("10 02 00 01  00 06 00 03  00 08 01 2C  0A 3D 00 02"
                             "03 E9 00 00  00 00 00 00"
                             "18 01 02 07  00 02 FF FF  00 06 00 00  FF FE 00 08"
                             "47 83 03 E8  00 06 00 00"
                             "10 01 80 05  FF FF 00 00  00 03 00 0F  FF 00 00 03"
                             "1F 00 00 00  00 00 00 00");
    const Buf ext = cif::hex("10 02 00 01  00 09 00 03  00 0B 01 2C  0A 3D 00 02"
                             "03 E9 00 00  00 00 00 00"
                             "1A 01 02 07  00 02 FF FF  00 09 00 00  FF FE 00 0B"
                             "47 83 03 E8  00 09 00 00  01 02 03 04  00 00 00 00"
                             "05 06 07 08  09 0A 0B 0C  0D 0E 0F 10  11 12 13 14"
                             "10 01 80 05  FF FF 00 00  00 03 00 0F  FF 00 00 03"
                             "1F 00 00 00  00 00 00 00");
    // LID 1 at unit 0, LID 2 at unit 3, LID 5 rejected and in no slot, the end list LID 6.
    const auto lot_of = [](std::uint8_t end_unit) {
        Buf lot(65536, 0xFF);
        const std::vector<std::pair<std::size_t, std::uint8_t>> bytes = {
            {0, 0x00}, {1, 0x00}, {2, 0x00},  {3, 0x00},
            {4, 0x00}, {5, 0x03}, {12, 0x00}, {13, end_unit}};
        for (const auto& [at, value] : bytes)
            lot[at] = value;
        return lot;
    };
    const Buf lot = lot_of(8), lot_x = lot_of(11);

    const nav::Layout out = nav::lay_out(n, false), out_x = nav::lay_out(n, true);
    ASSERT_TRUE(out.errors.empty() && out_x.errors.empty());
    EXPECT_EQ(out.psd, psd);
    EXPECT_EQ(out_x.psd, ext);
    EXPECT_EQ(out.lot, lot);
    EXPECT_EQ(out_x.lot, lot_x);
    EXPECT_EQ(out.psd_size, 72u);
    EXPECT_EQ(out_x.psd_size, 96u);
    EXPECT_EQ(out.max_lid, 6);

    for (const bool extended : {false, true}) {
        const pbc::PbcTable t = pbc::decode_psd(extended ? ext : psd, extended ? lot_x : lot);
        ASSERT_EQ(t.lists.size(), 4u) << extended;
        const std::uint16_t hidden_unit = extended ? 9 : 6, end_unit = extended ? 11 : 8;
        const pbc::PbcList& p = t.lists[0];
        EXPECT_EQ(p.type, 0x10);
        EXPECT_EQ(p.lid, 1);
        EXPECT_FALSE(p.rejected);
        EXPECT_EQ(p.prev, hidden_unit);
        EXPECT_EQ(p.next, 3);
        EXPECT_EQ(p.ret, end_unit);
        EXPECT_EQ(p.playtime, 0x012C);
        EXPECT_EQ(p.wait, 0x0A);
        EXPECT_EQ(p.autowait, 0x3D);
        EXPECT_EQ(p.items, (std::vector<std::uint16_t>{0x0002, 0x03E9}));
        const pbc::PbcList& m = t.lists[1];
        EXPECT_EQ(m.type, extended ? 0x1A : 0x18);
        EXPECT_EQ(m.unit, 3u);
        EXPECT_EQ(m.flags, 0x01);
        EXPECT_EQ(m.bsn, 7);
        EXPECT_EQ(m.lid, 2);
        EXPECT_EQ(m.prev, 0xFFFF);
        EXPECT_EQ(m.next, hidden_unit);
        EXPECT_EQ(m.ret, 0);
        EXPECT_EQ(m.dflt, 0xFFFE);
        EXPECT_EQ(m.timeout, end_unit);
        EXPECT_EQ(m.wait, 0x47);
        EXPECT_EQ(m.loop, 0x83);
        EXPECT_EQ(m.items, (std::vector<std::uint16_t>{0x03E8}));
        EXPECT_EQ(m.selections, (std::vector<std::uint16_t>{hidden_unit, 0}));
        if (extended) {
            EXPECT_EQ(m.areas, (std::vector<pbc::PbcArea>{{1, 2, 3, 4},
                                                          {0, 0, 0, 0},
                                                          {5, 6, 7, 8},
                                                          {9, 10, 11, 12},
                                                          {13, 14, 15, 16},
                                                          {17, 18, 19, 20}}));
        } else {
            EXPECT_TRUE(m.areas.empty());
        }
        const pbc::PbcList& h = t.lists[2];
        EXPECT_EQ(h.unit, hidden_unit);
        EXPECT_EQ(h.lid, 5);
        EXPECT_TRUE(h.rejected);
        EXPECT_EQ(h.prev, 0xFFFF);
        EXPECT_EQ(h.next, 0);
        EXPECT_EQ(h.ret, 3);
        EXPECT_EQ(h.playtime, 0x000F);
        EXPECT_EQ(h.wait, 0xFF);
        EXPECT_EQ(h.autowait, 0x00);
        EXPECT_EQ(t.lists[3].type, 0x1F);
        EXPECT_EQ(t.lot,
                  (std::vector<std::pair<int, std::uint16_t>>{{1, 0}, {2, 3}, {6, end_unit}}));
    }
}

// List IDs beyond LOT.VCD's first sector: the whole file is laid out (the sample's copies
// of its first sector go), and a later apply without them leaves no slot of theirs behind.
// ID 1023 has the last slot of the first sector, 1024 the first of the second.
TEST(Apply, ListIdsBeyondTheFirstLotSector) {
    for (const char* id : {"1023", "1024", "1500"}) {
        harness::TempDir dir;
        const std::string sample = make_sample(dir);
        const std::string original = describe(sample);
        std::string edit = original;
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"\"id\": 5, \"rejected\": false, \"listed\": false",
                  "\"id\": " + std::string(id) + ", \"rejected\": false, \"listed\": true"},
                 {"\"next\": 5,", "\"next\": " + std::string(id) + ","},
                 {"\"selections\": [3, 4, 5]",
                  "\"selections\": [3, 4, " + std::string(id) + "]"}}) {
            const std::size_t at = edit.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            edit.replace(at, from.size(), to);
        }
        write_text(dir.file("edit.json"), edit);
        write_text(dir.file("original.json"), original);
        ASSERT_EQ(apply(dir, {dir.file("edit.json"), sample}).status, 0) << id;
        EXPECT_EQ(describe(sample), edit) << id;
        const harness::Result back = apply(dir, {dir.file("original.json"), sample});
        ASSERT_EQ(back.status, 0) << id << back.out;
        EXPECT_EQ(describe(sample), original) << id;
        EXPECT_EQ(harness::run_pbcinfo_inproc({sample}).out.find(id), std::string::npos) << id;
        EXPECT_NE(apply(dir, {dir.file("original.json"), sample}).out.find("Nothing to change: "),
                  std::string::npos)
            << id;
    }
}

TEST(Apply, CommandLine) {
    harness::TempDir dir;
    const std::string sample = make_sample(dir);
    const Buf before = harness::read_file(sample);
    write_text(dir.file("nav.json"), describe(sample));
    const std::string usage =
        "Usage: pbcmend --apply NAV.json [--dry-run] [--no-undo] [-d] IMAGE\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--apply"}, 2, usage},
        {{"--apply", dir.file("nav.json")}, 2, usage},
        {{"--apply", dir.file("nav.json"), "-1", sample}, 2, usage},
        {{"--apply", dir.file("nav.json"), sample, sample}, 2, usage},
        {{"--apply", dir.file("nav.json"), "--apply", dir.file("nav.json"), sample}, 2, usage},
        {{"--undo", "--apply", dir.file("nav.json"), sample}, 2, "Usage: pbcmend --undo IMAGE\n"},
        {{"--apply", dir.file("missing.json"), sample},
         255,
         "Can't open file: " + dir.file("missing.json") + "\n"},
        {{"--apply", sample, sample}, 246, sample + ": line 1, column 1: "},
        {{"--apply", "--dry-run", sample}, 2, usage},
    };
    for (const Case& c : cases) {
        const harness::Result r = harness::run_inproc(c.args, dir.file("UPDATE.LOG"));
        EXPECT_EQ(r.status, c.status) << c.args.size() << r.out;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_EQ(harness::read_file(sample), before);
    }
    // A long option after the image is refused, not left out: a mend instead of an apply is
    // not what was asked for.
    const std::string nav_path = dir.file("nav.json");
    const std::vector<std::vector<std::string>> late = {{sample, "--apply", nav_path},
                                                        {"--no-undo", sample, "--apply", nav_path},
                                                        {"-1", "--apply", nav_path, sample},
                                                        {"-d", sample, "--undo"}};
    for (const std::vector<std::string>& args : late) {
        const harness::Result r = harness::run_inproc(args, dir.file("UPDATE.LOG"));
        EXPECT_EQ(r.status, 2) << args[1] << r.out;
        EXPECT_NE(r.out.find(" must come before the image (see pbcmend --help); nothing was "
                             "written\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(harness::read_file(sample), before);
        EXPECT_FALSE(harness::exists(sample + ".undo"));
    }
    // Finding nothing to change still refuses a journal that no longer fits the image.
    {
        const std::string copy = dir.file("copy.cif");
        harness::write_file(copy, before);
        std::string edited = describe(copy);
        const std::size_t at = edited.find("\"return\": null");
        ASSERT_NE(at, std::string::npos);
        edited.replace(at, 14, "\"return\": 2");
        write_text(dir.file("edit.json"), edited);
        ASSERT_EQ(
            harness::run_inproc({"--apply", dir.file("edit.json"), copy}, dir.file("UPDATE.LOG"))
                .status,
            0);
        Buf changed = harness::read_file(copy);
        changed[100] ^= 0x55;
        harness::write_file(copy, changed);
        const harness::Result again =
            harness::run_inproc({"--apply", dir.file("edit.json"), copy}, dir.file("UPDATE.LOG"));
        EXPECT_EQ(again.status, 246) << again.out;
        EXPECT_EQ(again.out.find("Nothing to change"), std::string::npos) << again.out;
        EXPECT_EQ(harness::read_file(copy), changed);
    }
    // A description kept as UPDATE.LOG is not emptied by -d.
    const Buf nav = harness::read_file(dir.file("nav.json"));
    harness::write_file(dir.file("UPDATE.LOG"), nav);
    const harness::Result log = harness::run_inproc(
        {"--apply", dir.file("UPDATE.LOG"), "-d", sample}, dir.file("UPDATE.LOG"));
    EXPECT_EQ(log.status, 255) << log.out;
    EXPECT_EQ(log.out.rfind(dir.file("UPDATE.LOG") + " is the same file as " +
                                dir.file("UPDATE.LOG") + ": run pbcmend -d in another folder",
                            0),
              0u)
        << log.out;
    EXPECT_EQ(harness::read_file(dir.file("UPDATE.LOG")), nav);
    EXPECT_EQ(harness::read_file(sample), before);
}

} // namespace
