// A disc image behind one small interface: the update run reads and writes the control
// records of track 1 through it, whether they lie in a CIF container or in a BIN file
// described by a cue sheet.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "common/state.h"
#include "image/cue.h"
#include "platform/console.h"
#include "platform/file.h"
#include "vcd/records.h"

namespace pbc {

// Where the control records of track 1 lie: the 2056 bytes (subheader and data) of record k
// start at file position base + k * stride + skip.
struct RecordLayout {
    std::int64_t base = 0;
    std::int64_t stride = static_cast<std::int64_t>(kRecordSize);
    std::int64_t skip = 0;
    std::int64_t pos(std::int64_t k) const { return base + k * stride + skip; }
};

// One write of the run: the bytes at `pos` of the image's written file, before and after.
struct SectorWrite {
    std::int64_t pos = 0;
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> updated;
};

struct EntryPlan {
    std::vector<TrackStart> starts;
    // The entry count that ENTRIES.VCD announces.
    std::size_t count = 0;
};

class DiscImage {
  public:
    virtual ~DiscImage() = default;
    // Walks the container or the cue sheet and checks the volume descriptor of track 1;
    // succeeds only for a usable image, with the record layout known, and else gives the
    // refusal the run ends with. The update run's state receives what its later steps read:
    // the volume descriptor (and for a CIF image the chunk walk's facts); the disc keeps its
    // own copy of whatever it needs later.
    virtual Status open_track1(State& st, Console& con) = 0;
    virtual const RecordLayout& layout() const = 0;
    // Reads the Form 1 record (subheader and data) of sector `lsn` of track 1 and gives its
    // position for `plan_write`; false when the image holds no such record there.
    virtual bool read_record(std::int64_t lsn, Record& rec, std::int64_t& pos) = 0;
    // Refuses in the image's own terms when it cannot hold sector `lsn` of track 1, the
    // place of `what`; succeeds when it can, and when the image has nothing to add to the
    // refusal that the caller makes next.
    virtual Status check_sector(std::int64_t lsn, const std::string& what) = 0;
    // Where the tracks after track 1 start, for the ENTRIES.VCD rebuild; refuses in the
    // image's own terms when a track lies where no entry point can name it.
    virtual Result<EntryPlan> track_starts() = 0;
    // The length in sectors of each track, by number, as far as the image tells it; for
    // viewing, never for writing.
    virtual std::map<int, std::int64_t> track_lengths() = 0;
    // The write that replaces the record at `pos`, which holds `original`, by `updated`.
    // Refuses when the sector there is not what the image's layout says it is.
    virtual Result<SectorWrite> plan_write(std::int64_t pos, const Record& original,
                                           const Record& updated) = 0;
    // Reads the subheader and the 2324 bytes after it (kLongRecordSize in all) of the sector
    // at disc address `address` (sectors from 00:00:00: track 1's sector k lies at k + 150)
    // into `out`, which holds at least that; false when the image holds no bytes for it (a
    // gap it leaves out, an address past its last track) or the read fails. For viewing and
    // playing, never for writing.
    virtual bool read_form2(std::int64_t address, Bytes out) = 0;
    // Reads `count` consecutive sectors from `address` as read_form2 does, each into the next
    // kLongRecordSize bytes of `out`; true only when every one of them was read. An image
    // that holds a run of sectors in one piece of a file reads it at once; false says
    // nothing of which sector failed (read them one by one then).
    virtual bool read_form2_run(std::int64_t address, std::int64_t count, Bytes out) {
        if (count < 0 || out.size() / kLongRecordSize < static_cast<std::uint64_t>(count))
            return false;
        for (std::int64_t k = 0; k < count; ++k)
            if (!read_form2(address + k,
                            out.subspan(static_cast<std::size_t>(k) * kLongRecordSize)))
                return false;
        return true;
    }
    // The file that holds track 1, which the run reads the records from and writes.
    virtual File& data_file() = 0;
    virtual const std::string& data_path() const = 0;
    // The path of a file whose read or seek failed (empty when none did).
    virtual std::string failed_read() const = 0;
};

// The formats an image can be in. Cue, Toc, Ccd and Mds images are a description (a text
// or binary file) and data files beside it; a Nero image is one file, description at its end.
// Iso and Chd images are told only to be refused with the way out.
enum class ImageKind { Cif, Cue, Toc, Nrg, Ccd, Mds, RawBin, Iso, Chd, Unknown };

// What the first bytes of a file (and its name) say it is; `f` is read further (its end, its
// sector 16) where they do not say, and left at an unknown position.
ImageKind probe_image(File& f, CBytes head, const std::string& path);

// True for a kind whose opened file only describes the disc: it is read, never written, so
// a read-only one will do.
bool is_description(ImageKind kind);
// How a message names the format: "a cue sheet", "a Nero image", ...
const char* kind_name(ImageKind kind);

// What a run does with the disc: writes it; only reads it, as a dry run of a run that would
// write it; or only reads it.
enum class DiscUse { Write, DryRun, Read };

// `img` is the opened image file (the CIF image, the description, or the Nero image), `path`
// its name. An image of data files opens track 1's file for writing, locked exclusively, for
// a run that writes; else only for reading, with a shared lock that the caller gives up
// (file_unlock of data_file()) once it has read what it needs. A dry run refuses that file
// as the run would when that could not open it for writing.
std::unique_ptr<DiscImage> make_cif_disc(File& img, const std::string& path);

// The cue sheet open as `cue` (named `path`), read and parsed; refuses (246) one that is not
// a usable cue sheet, naming its line, and fails (255) when it cannot be read.
Result<CueSheet> read_cue_sheet(File& cue, const std::string& path);

// The paths of the files that an image of `kind` (open as `img`, named `path`) names, as far
// as its description can be read: nothing when it cannot, and nothing for a one-file image.
// Reads the description only, and refuses nothing.
std::vector<std::string> files_named_by_image(ImageKind kind, File& img, const std::string& path);
// The file that holds track 1, which a run writes and whose journal it keeps: the image itself
// for a one-file image, else the data file its description names.
Result<std::string> track1_path(ImageKind kind, File& img, const std::string& path);

// The disc behind an opened image of `kind`; refuses (246) a raw BIN, with a message that
// says to pass its cue sheet, a cooked or compressed image with the way out, and an image of
// no known kind.
Result<std::unique_ptr<DiscImage>> make_disc(ImageKind kind, File& img, const std::string& path,
                                             DiscUse use);

} // namespace pbc
