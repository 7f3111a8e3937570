// A real player on the authored discs: xine's Video CD input, played by xine/vcd_nav, walks
// each disc (as authored, and mended) with each schedule of keys of discs/navigation.xine.txt
// and must enter the lists recorded there; the player model (pbcinfo --play) must enter the
// same lists, or, where the table marks xine's way as its own, the lists a Video CD 2.0
// player enters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include "common/json.h"
#include "harness.h"
#include "nav/nav.h"

namespace {

namespace fs = std::filesystem;

const std::string kDiscs = PBCMEND_DISC_DIR;
const std::string kTable = PBCMEND_GOLDEN_DIR "/navigation.xine.txt";

// No run goes further than this many lists.
constexpr std::size_t kMaxLists = 12;

using Lists = std::vector<int>;

struct Case {
    std::string disc; // "menus", "menus.mended", ...
    std::string keys; // "-" for none
    Lists xine;
    std::string xine_end;
    Lists player; // the same as `xine` unless `why` says otherwise
    std::string why;
    int line = 0;
};

// How gtest shows a case: its line of the table.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.disc << " " << c.keys;
}

std::string text(const Lists& l) {
    // Appended piece by piece: GCC 12 warns (-Wrestrict) on " " + std::string in Release.
    std::string s;
    for (int lid : l) {
        if (!s.empty()) s += ' ';
        s += std::to_string(lid);
    }
    return s;
}

// Reads the lists at the start of `in`, then the rest of the line as `rest`.
Lists read_lists(std::istringstream& in, std::string& rest) {
    Lists l;
    std::string word;
    while (in >> word) {
        if (word.find_first_not_of("0123456789") != std::string::npos) break;
        l.push_back(std::stoi(word));
        word.clear();
    }
    std::string tail;
    std::getline(in, tail);
    rest = word + tail;
    return l;
}

std::vector<Case> read_table() {
    std::vector<Case> cases;
    std::ifstream in(kTable);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        Case c;
        c.line = n;
        const std::size_t bar = line.find('|');
        std::istringstream xine(line.substr(0, bar));
        xine >> c.disc >> c.keys;
        std::string rest;
        c.xine = read_lists(xine, rest);
        std::istringstream(rest) >> c.xine_end;
        c.player = c.xine;
        if (bar != std::string::npos) {
            std::istringstream player(line.substr(bar + 1));
            c.player = read_lists(player, c.why);
            c.why.erase(0, c.why.find_first_not_of(' '));
        }
        cases.push_back(c);
    }
    return cases;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name =
        info.param.disc + "_" + (info.param.keys == "-" ? "nokeys" : info.param.keys);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// A copy of the disc in `dir`, mended if the case says so; the cue sheet's path.
std::string prepare(const std::string& disc, const harness::TempDir& dir) {
    const bool mended = disc.ends_with(".mended");
    const std::string name = mended ? disc.substr(0, disc.size() - 7) : disc;
    for (const char* ext : {".cue", ".bin"})
        fs::copy_file(kDiscs + "/" + name + ext, dir.file(name + ext));
    const std::string cue = dir.file(name + ".cue");
    if (mended) {
        const harness::Result r = harness::run_inproc({cue}, dir.file("UPDATE.LOG"));
        EXPECT_EQ(r.status, 0) << r.out;
    }
    return cue;
}

std::vector<std::string> key_args(const Case& c) {
    if (c.keys == "-") return {};
    return {"--keys", c.keys};
}

// The lists xine enters and how its run ends ("LID n" lines, then "END how").
std::pair<Lists, std::string> play_in_xine(const Case& c, const std::string& cue,
                                           const std::string& cwd) {
    std::vector<std::string> args{"--lists", std::to_string(kMaxLists)};
    for (const std::string& a : key_args(c))
        args.push_back(a);
    args.push_back(cue);
    // What vcd_nav says of a failure goes to standard error, with xine's own messages.
    std::string cmd = "cd " + harness::quote(cwd) + " && " + harness::quote(VCD_NAV_BINARY);
    // Appended piece by piece: GCC 12 warns (-Wrestrict) on " " + std::string in Release.
    for (const std::string& a : args) {
        cmd += ' ';
        cmd += harness::quote(a);
    }
    const harness::Result r = harness::run_shell("{ " + cmd + " 2>vcd_nav.err </dev/null; }");
    if (r.status != 0) {
        const cif::Buf err = harness::read_file(cwd + "/vcd_nav.err");
        ADD_FAILURE() << "vcd_nav ended with status " << r.status << ":\n"
                      << std::string(err.begin(), err.end()) << r.out;
    }
    std::istringstream in(r.out);
    Lists lists;
    std::string word, end = "(none)";
    while (in >> word) {
        if (word == "LID" && in >> word)
            lists.push_back(std::stoi(word));
        else if (word == "END")
            in >> end;
    }
    return {lists, end};
}

// The lists the player model enters: the LID column of its timeline without repeats in a
// row. A walk that ends because it came back to a state it was in goes round again, from
// that state's last visit, up to kMaxLists.
Lists play_in_model(const Case& c, const std::string& cue) {
    std::vector<std::string> args{"--play", "--json"};
    for (const std::string& a : key_args(c))
        args.push_back(a);
    args.push_back(cue);
    const harness::Result r = harness::run_pbcinfo_inproc(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto parsed = pbc::json::parse(r.out);
    if (!std::holds_alternative<pbc::json::Value>(parsed)) {
        ADD_FAILURE() << "pbcinfo --play --json: " << std::get<pbc::json::Error>(parsed).message;
        return {};
    }
    const pbc::json::Value& doc = std::get<pbc::json::Value>(parsed);
    Lists lists;
    if (const pbc::json::Value* events = doc.find("events"))
        for (const pbc::json::Value& e : events->items) {
            const pbc::json::Value* lid = e.find("lid");
            const int n = lid != nullptr ? static_cast<int>(lid->int_value) : 0;
            if (n != 0 && (lists.empty() || lists.back() != n)) lists.push_back(n);
        }
    const pbc::json::Value* end = doc.find("end");
    if (end != nullptr && end->text == "loop" && lists.size() >= 2) {
        const auto last = std::find(lists.rbegin() + 1, lists.rend(), lists.back());
        if (last != lists.rend()) {
            const Lists round(last.base(), lists.end());
            while (lists.size() < kMaxLists)
                lists.insert(lists.end(), round.begin(), round.end());
        }
    }
    if (lists.size() > kMaxLists) lists.resize(kMaxLists);
    return lists;
}

class XineNavigation : public testing::TestWithParam<Case> {};

TEST_P(XineNavigation, XineAndThePlayerEnterTheListsOfTheTable) {
    const Case& c = GetParam();
    if (!fs::exists(kDiscs + "/menus.cue")) {
        const char* required = std::getenv("PBCMEND_REQUIRE_DISCS");
        if (required != nullptr && std::string(required) == "1") FAIL() << "no discs in " << kDiscs;
        GTEST_SKIP() << "no discs in " << kDiscs << " (needs ffmpeg and vcdimager)";
    }
    const std::string where = kTable + ":" + std::to_string(c.line);
    harness::TempDir dir;
    const std::string cue = prepare(c.disc, dir);

    const auto [xine, end] = play_in_xine(c, cue, dir.path);
    EXPECT_EQ(text(xine), text(c.xine)) << where << ": xine's lists";
    EXPECT_EQ(end, c.xine_end) << where << ": how xine's run ends";

    EXPECT_EQ(text(play_in_model(c, cue)), text(c.player))
        << where << ": the player's lists" << (c.why.empty() ? "" : " (" + c.why + ")");
}

INSTANTIATE_TEST_SUITE_P(Table, XineNavigation, testing::ValuesIn(read_table()), case_name);

// The table itself: its cases are whole, and each way of xine's own is one (it differs from
// the player's) and says why.
TEST(XineTable, EveryCaseIsWhole) {
    const std::vector<Case> cases = read_table();
    EXPECT_GE(cases.size(), 20u);
    for (const Case& c : cases) {
        const std::string where = kTable + ":" + std::to_string(c.line);
        EXPECT_TRUE(c.disc == "menus" || c.disc == "menus.mended" || c.disc == "chapters" ||
                    c.disc == "svcd" || c.disc == "svcdpal")
            << where;
        EXPECT_FALSE(c.xine.empty()) << where;
        EXPECT_TRUE(c.xine_end == "finished" || c.xine_end == "lists" || c.xine_end == "quiet")
            << where;
        EXPECT_EQ(c.xine_end == "lists", c.xine.size() == kMaxLists) << where;
        EXPECT_EQ(c.why.empty(), c.player == c.xine) << where;
    }
}

// The case of docs/xine.md where a list's ID is above the end list's: the menus disc with
// list 6's next leading to the end list, which keeps list ID 7, and a play list 8 of track 2
// (its copy of list 4, a selection of menu 3). The player model stops at the end list; xine
// enters "LID 7", finds no descriptor with that ID and plays list 8's track (track 1 in its
// count from 0) with list 8's wait of 2 seconds.
TEST(XineEndList, AListIdAboveTheEndListsIsPlayedThere) {
    if (!fs::exists(kDiscs + "/menus.cue")) GTEST_SKIP() << "no discs in " << kDiscs;
    harness::TempDir dir;
    const std::string cue = prepare("menus", dir);
    pbc::nav::Description n =
        pbc::nav::read_description(harness::run_pbcinfo_inproc({"--json", cue}).out).nav;
    ASSERT_EQ(n.lists.size(), 7u);
    pbc::nav::List eight = n.lists[3];
    ASSERT_EQ(eight.id, 4);
    eight.id = 8;
    eight.prev = eight.next = pbc::nav::kNoList;
    n.lists[5].next = pbc::nav::kEndList;
    n.lists[2].selections.push_back(8);
    n.lists.insert(n.lists.end() - 1, eight);
    const std::string edit = pbc::nav::to_json(n);
    harness::write_file(dir.file("edit.json"), cif::Buf(edit.begin(), edit.end()));
    ASSERT_EQ(
        harness::run_inproc({"--apply", dir.file("edit.json"), cue}, dir.file("UPDATE.LOG")).status,
        0);

    const Case c{"menus", "-", {}, "", {}, "", 0};
    // The model (which warns of the case: status 1) stops where list 6 ends.
    const harness::Result model = harness::run_pbcinfo_inproc({"--play", cue});
    EXPECT_EQ(model.status, 1) << model.err;
    EXPECT_TRUE(model.out.ends_with("LID 6  end list: playback stops\n")) << model.out;
    const auto [xine, end] = play_in_xine(c, cue, dir.path);
    EXPECT_EQ(text(xine), "1 2 4 5 6 7");
    EXPECT_EQ(end, "finished");
    // What xine plays in "LID 7": list 8's item and wait.
    const harness::Result trace = harness::run_shell(std::string(VCD_NAV_BINARY) +
                                                     " --trace --lists 12 " + harness::quote(cue));
    const std::size_t at = trace.out.find("vcdplayer_play:  called itemid.num: 7 ");
    ASSERT_NE(at, std::string::npos) << trace.out;
    const std::string after = trace.out.substr(at);
    const std::size_t item = after.find("vcdplayer_play_single_item:  track ");
    ASSERT_NE(item, std::string::npos) << after;
    EXPECT_EQ(after.substr(item + 35, 2), "1\n") << after;
    EXPECT_NE(after.find("playlist wait_time: 2\n"), std::string::npos) << after;
}

} // namespace
