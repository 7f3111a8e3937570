#include "image/image.h"

namespace pbc {

namespace {

constexpr std::array<std::uint8_t, 5> kRiff1 = {'R', 'I', 'F', 'F', '1'};
constexpr std::array<std::uint8_t, 4> kImag = {'i', 'm', 'a', 'g'};

} // namespace

bool tag_is(CBytes raw, std::size_t off, const char (&tag)[5]) {
    check_range(raw.size(), off, 4);
    for (std::size_t i = 0; i < 4; ++i)
        if (raw[off + i] != static_cast<std::uint8_t>(tag[i])) return false;
    return true;
}

bool read_exact(File& f, Bytes buf) {
    return file_read(f, buf.data(), buf.size()) == static_cast<std::int64_t>(buf.size());
}

bool has_cif_signature(CBytes first32) {
    return bytes_equal(first32, 0, kRiff1) || bytes_equal(first32, 8, kImag);
}

Status check_signature(CBytes first32) {
    if (!has_cif_signature(first32)) return not_img_failure();
    return {};
}

Status skip_head(State& st, File& fd, Console& con) {
    if (Status walked = walk_chunk_heads(st, fd); !walked.ok()) return walked;
    if (Status volume = GetISO(st, fd, con); !volume.ok()) return volume;
    return find_track1(st, fd);
}

Status walk_chunk_heads(State& st, File& fd) {
    int audio = 0;
    int heads = 0;

    std::array<std::uint8_t, 4> nbuf{};
    if (!file_seek_set(fd, 62) || !read_exact(fd, nbuf)) return not_cif_failure();
    std::int64_t pos = 66 + static_cast<std::int64_t>(get_le32s(nbuf, 0));
    if (pos < 0 || !file_seek_set(fd, pos)) return not_cif_failure();

    // Each head moves the walk at least 12 bytes on, so the loop ends at the end of the file.
    bool found_ofs = false;
    std::int64_t head_pos = pos;
    while (!file_eof(fd)) {
        head_pos = file_tell(fd);
        std::array<std::uint8_t, kChunkHeadSize> head{};
        if (head_pos < 0 || !read_exact(fd, head)) return not_cif_failure();
        if (tag_is(head, 8, "ofs ")) {
            found_ofs = true;
            break;
        }
        if (tag_is(head, 8, "adio")) {
            ++audio;
        } else if (!tag_is(head, 8, "info")) {
            return not_cif_failure();
        }
        ++heads;
        std::int32_t blkbyte = get_le32s(head, 4);
        // The size counts the tag; anything below 4 would not carry the walk past this head.
        if (blkbyte < 4) return not_cif_failure();
        if (!file_seek_set(fd, head_pos + 8 + blkbyte)) return not_cif_failure();
    }
    if (!found_ofs) return not_cif_failure();

    std::array<std::uint8_t, kTailHeadSize> tail{};
    if (!file_seek_set(fd, head_pos) || !read_exact(fd, tail)) return not_cif_failure();
    st.TailOff = head_pos + static_cast<std::int64_t>(kTailHeadSize);
    st.entryno = heads - (audio + 1);
    return {};
}

Status find_track1(State& st, File& fd) {
    // Track 1 itself must be there: without an "info" head there is no data track.
    if (st.entryno < 0) return not_cif_failure();

    // Its own walk, not the table model's: track 1 is the first track record with a count of
    // items other than 0 (an audio one, or one with a negative count, too), and its first
    // item record is read even when the count is negative.
    if (!file_seek_set(fd, st.TailOff)) return not_cif_failure();
    bool have_track = false;
    while (!file_eof(fd)) {
        CifTrkInfo rec;
        if (!read_track_record(fd, rec)) break;
        if (rec.Nitem != 0) {
            have_track = true;
            break;
        }
    }
    CifItem item;
    if (!have_track || !read_item_record(fd, item)) return not_cif_failure();
    st.track1beg = item.BegOff;
    return {};
}

} // namespace pbc
