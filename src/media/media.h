// The play items of a disc as media: where each lies on the disc, its MPEG-1 program stream
// (the payload of its Form 2 sectors) remuxed to MPEG-TS without re-encoding, and its still
// picture decoded. FFmpeg's libraries do the remuxing and the decoding.
#pragma once

#include <cstdint>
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
    std::uint16_t item = 0;   // the play item number (2-99 a track, 100-599 an entry, 1000- a segment)
    std::int64_t address = 0; // the disc address of its first sector
    std::int64_t sectors = 0; // how many sectors it plays
    bool still = false;       // a still picture (a segment item whose content says so)
};

// Where play item `item` lies: a track from its start to its end, an entry point to its
// track's end, a segment item over its sectors; lengths as the player model measures them.
// Nothing for an item the disc does not have, or of no length.
std::optional<ItemSpan> item_span(const PbcDisc& d, std::uint16_t item);

// An image opened for reading sectors, its shared lock held while it is open.
struct OpenDisc {
    File img;
    std::unique_ptr<DiscImage> disc;
    ~OpenDisc();
};
Result<std::unique_ptr<OpenDisc>> open_disc(const std::string& path);

// Receives the bytes of a stream as they come; false stops the stream.
using Sink = std::function<bool(CBytes)>;

// The span's program stream remuxed to MPEG-TS, given to `sink` piece by piece; memory stays
// bounded whatever the span's length. Fails when the image cannot be read or FFmpeg cannot
// read the stream; a sink that stops it is no failure.
Status remux_ts(DiscImage& disc, const ItemSpan& span, const Sink& sink);

// The span's first picture decoded into a PNG file's bytes.
Result<std::vector<std::uint8_t>> still_png(DiscImage& disc, const ItemSpan& span);

} // namespace pbc::media
