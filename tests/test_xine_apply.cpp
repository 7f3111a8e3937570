// xine follows an apply on a Super Video CD: the authored NTSC disc with a menu selection
// and a play list's next re-pointed by pbcmend --apply, played by xine/vcd_nav and by the
// player model.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "nav/nav.h"

namespace {

namespace fs = std::filesystem;
namespace nav = pbc::nav;

const std::string kDiscs = PBCMEND_DISC_DIR;

std::string xine_lists(const std::string& keys, const std::string& cue, const std::string& cwd) {
    std::string cmd =
        "cd " + harness::quote(cwd) + " && " + harness::quote(VCD_NAV_BINARY) + " --lists 12";
    if (!keys.empty()) {
        cmd += " --keys ";
        cmd += keys;
    }
    cmd += ' ';
    cmd += harness::quote(cue);
    const harness::Result r = harness::run_shell("{ " + cmd + " 2>/dev/null </dev/null; }");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string lists;
    for (std::size_t at = 0; (at = r.out.find("LID ", at)) != std::string::npos; at += 4) {
        if (!lists.empty()) lists += ' ';
        lists += r.out.substr(at + 4, r.out.find('\n', at) - at - 4);
    }
    const std::size_t end = r.out.find("END ");
    // Appended piece by piece: GCC 12 warns (-Wrestrict) on " " + std::string in Release.
    if (end != std::string::npos) {
        lists += ' ';
        lists += r.out.substr(end + 4, r.out.find('\n', end) - end - 4);
    }
    return lists;
}

TEST(XineApply, XineFollowsAnEditOfASuperVideoCd) {
    if (!fs::exists(kDiscs + "/svcd.cue")) GTEST_SKIP() << "no discs in " << kDiscs;
    harness::TempDir dir;
    for (const char* ext : {".cue", ".bin"})
        fs::copy_file(kDiscs + "/svcd" + ext, dir.file(std::string("svcd") + ext));
    const std::string cue = dir.file("svcd.cue");
    nav::ReadResult read = nav::read_description(harness::run_pbcinfo_inproc({"--json", cue}).out);
    ASSERT_TRUE(read.errors.empty());
    nav::Description& n = read.nav;
    ASSERT_EQ(n.lists.size(), 7u);
    // Menu 2's second selection to list 6, list 4's next to list 6, list 6 on to the end.
    ASSERT_EQ(n.lists[1].selections.size(), 3u);
    n.lists[1].selections[1] = 6;
    n.lists[3].next = 6;
    n.lists[5].next = nav::kEndList;
    const std::string edit = nav::to_json(n);
    harness::write_file(dir.file("edit.json"), cif::Buf(edit.begin(), edit.end()));
    const harness::Result r =
        harness::run_inproc({"--apply", dir.file("edit.json"), cue}, dir.file("UPDATE.LOG"));
    ASSERT_EQ(r.status, 0) << r.out;

    // As authored xine goes 1 2 4 5 7 (the menu's timeout, then the chain).
    EXPECT_EQ(xine_lists("", cue, dir.path), "1 2 4 6 7 finished");
    EXPECT_EQ(xine_lists("wait,2", cue, dir.path), "1 2 6 7 finished");
    const harness::Result model = harness::run_pbcinfo_inproc({"--play", cue});
    EXPECT_NE(model.out.find("LID 4  end of list -> next LID 6\n"), std::string::npos) << model.out;
    const harness::Result keyed = harness::run_pbcinfo_inproc({"--play", "--keys", "wait,2", cue});
    EXPECT_NE(keyed.out.find("LID 2  key 2 in the menu -> LID 6\n"), std::string::npos)
        << keyed.out;
}

} // namespace
