// The play items of a disc as media: where each lies on the disc, its program stream (the
// payload of its Form 2 sectors) as MPEG-TS (an MPEG-1 stream remuxed without re-encoding, a
// Super Video CD's MPEG-2 video encoded again as an MPEG-1 preview), and its still picture
// decoded. FFmpeg's libraries do the remuxing, the decoding and the encoding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "image/disc.h"
#include "platform/file.h"
#include "vcd/pbc_disc.h"

namespace pbc::media {

// A play item's sectors on the disc.
struct ItemSpan {
    // The play item number: 2-99 a track, 100-599 an entry point, 1000-2979 a segment item.
    std::uint16_t item = 0;
    std::int64_t address = 0; // the disc address of its first sector
    std::int64_t sectors = 0; // how many sectors it plays (a still: the sectors it takes)
    bool still = false;       // a still picture (a segment item whose content says so)
    bool preview = false;     // plays as a preview (play_ts): an item of a Super Video CD
};

// Where play item `item` lies: a track from its start to its end, an entry point to its
// track's end, a segment item over its sectors; lengths as the player model measures them
// (player::Model::item), so that the page's clock and the media agree. A still, which the
// model times by its wait, spans the sectors of its segment file (one segment of the area
// when the directory does not list it). Nothing for an item the disc does not have, or of
// no length. The items of a Super Video CD are marked `preview`.
std::optional<ItemSpan> item_span(const PbcDisc& d, std::uint16_t item);

// An image opened for reading sectors, its shared lock held while it is open. A DiscImage
// reads through one file position: use one OpenDisc per thread.
struct OpenDisc {
    OpenDisc() = default;
    OpenDisc(const OpenDisc&) = delete;
    OpenDisc& operator=(const OpenDisc&) = delete;
    ~OpenDisc();
    File img;
    std::unique_ptr<DiscImage> disc;
};
// Opens the image at `path` for reading as pbcinfo does; what the checks of the image say
// goes to `messages` (nothing: dropped). Fails as pbcinfo would for an image it cannot read.
Result<std::unique_ptr<OpenDisc>> open_disc(const std::string& path, std::FILE* messages = nullptr);

// FFmpeg's own log lines: off unless asked for (to the error stream).
void ffmpeg_log(bool on);

// Receives the bytes of a stream as they come; false stops the stream.
using Sink = std::function<bool(CBytes)>;

// The span's program stream as the image holds it: the 2324 bytes after the subheader of
// each of its Form 2 sectors in order; a Form 1 sector, or one the image holds no bytes for
// (a CIF image's gaps), counts as 2324 zero bytes, which MPEG demuxers pass over. Byte p is
// thus byte p % 2324 of the span's sector p / 2324. A failed read fails.
Status read_payload(DiscImage& disc, const ItemSpan& span, const Sink& sink);

// The span's program stream remuxed to MPEG-TS, given to `sink` piece by piece; memory stays
// bounded whatever the span's length. Fails when the image cannot be read or FFmpeg cannot
// read the stream; a sink that stops it is no failure. The TS carries one video stream (the
// largest picture of the span, PES stream id 0xE0, whatever stream id it had: a still's 0xE1
// or 0xE2 too) and the first audio stream (0xC0), packets copied as they are: MPEG-1 video
// and MPEG-1 audio layer II, what JSMpeg decodes; any other codec is refused (an MPEG-2 item
// plays through preview_ts). Only the packets' times change: filled in where the
// program stream leaves them out, and run on where its clock starts afresh. The same span
// gives the same bytes every time, so a range of them can be had by remuxing again.
Status remux_ts(DiscImage& disc, const ItemSpan& span, const Sink& sink);

// The span's program stream as remux_ts makes it, but for its video: decoded (MPEG-1 or
// MPEG-2, a Super Video CD's) and encoded again as MPEG-1 of I and P pictures, at most
// 352 pixels across, the height halved above 288 lines (480x480 to 352x240, 480x576 to
// 352x288), at the MPEG-1 picture rate nearest its own; the audio copied as remux_ts copies
// it. The pictures before the first intra picture are left out. Memory stays bounded, the
// same span gives the same bytes every time (fixed settings, one thread, bit-exact), and the
// first picture is given to the sink as soon as it is encoded.
Status preview_ts(DiscImage& disc, const ItemSpan& span, const Sink& sink);

// What the navigator plays: preview_ts's TS for a span marked `preview` or whose video is
// not MPEG-1, remux_ts's for the others.
Status play_ts(DiscImage& disc, const ItemSpan& span, const Sink& sink);

// The span's first picture (of its largest video stream: a high-resolution still's own
// picture) decoded into a PNG file's bytes, RGB at the picture's size.
Result<std::vector<std::uint8_t>> still_png(DiscImage& disc, const ItemSpan& span);

} // namespace pbc::media
