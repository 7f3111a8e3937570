// The shared records and the working state of one update run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/result.h"
#include "common/sector.h"

namespace pbc {

using Record = std::array<std::uint8_t, kRecordSize>;

// Subheader stamped on the rewritten INFO.VCD, ENTRIES.VCD and PSD.VCD records (submode 0x89).
inline constexpr std::array<std::uint8_t, 8> SubCode = {0x00, 0x00, 0x89, 0x00,
                                                        0x00, 0x00, 0x89, 0x00};

// The messages that end a run, word for word as the mender has always printed them: "vaild",
// its two blanks and "Unkown" are output to keep, never to correct.
inline constexpr const char* kNotImg = "Not a CD-Creator VCD 2.0 disk img file";
inline constexpr const char* kNotCif = "Not a vaild  *.CIF image file";
inline constexpr const char* kUnknownOption = "Unkown option";

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitReject = 246;
inline constexpr int kExitIo = 255;

// Ends the run: main prints `message` (when not empty) with a newline and exits with `status`.
struct RunEnd {
    int status;
    std::string message;
};

[[noreturn]] void end_run(int status, std::string message);
[[noreturn]] void end_run(const Failure& failure);
// The common rejection of an unusable image.
[[noreturn]] void not_img();
// That rejection, and the one of a malformed CIF container, as the failures that the layers
// below the run return.
Failure not_img_failure();
Failure not_cif_failure();

// Where a run calls a step that returns its failure: ends the run with it, or goes on with
// the step's value.
void or_end(const Status& status);
template <typename T> T or_end(Result<T> result) {
    if (!result.ok()) end_run(result.failure());
    return std::move(result.value());
}

// One entry of the PSD item table; all members signed 16-bit.
struct PSDITEM {
    std::int16_t Code = 0;
    std::int16_t OldID = -1;
    std::int16_t NewID = -1;
    std::int16_t offset = 0;
    std::int16_t Rep_Num = 0;
};

inline constexpr int kItemCount = 128;

// Everything one run reads and writes besides the files themselves. A fresh State is a fresh
// run; nothing in it is reset between two conversions of one run.
// These names, those of PSDITEM and those of the functions of psd/psd.h are the mender's
// long-standing ones, which its callers and its readers know it by; keep them as they are,
// whatever the style of the code around them.
struct State {
    // Option flags.
    int BASE_1 = 0;
    int DUMP = 0;

    // The record last read from the image, and the new PSD record.
    Record OldPSD{};
    Record NewPSD{};

    // Item table, its fill count and the write position (a buffer offset into NewPSD).
    std::array<PSDITEM, kItemCount> PSD_ITEM{};
    std::int16_t ID_COUNT = 0;
    std::size_t ptrNew = kSubheaderSize;

    // Container facts found by the chunk walk.
    std::int64_t TailOff = 0;
    std::int64_t track1beg = 0;
    int entryno = 0;

    // Data part of sector 16 of track 1 (the ISO 9660 volume descriptor).
    std::array<std::uint8_t, kDataSize> ISO_primary{};

    // File positions of the four control records.
    std::int64_t Pos_info = 0;
    std::int64_t Pos_entry = 0;
    std::int64_t Pos_lot = 0;
    std::int64_t Pos_psd = 0;

    // New PSD size and highest list ID, byte-swapped, as written into INFO.VCD.
    std::uint16_t PSD_Size = 0;
    std::uint16_t Max_Item = 0;
};

} // namespace pbc
