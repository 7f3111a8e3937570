/*
 * Puts a run's records into the image in order, and takes them back if a write or the sync fails.
 * write_back expects the journal to be on disk already, and withdraws it only once the old bytes
 * are back and synced. verify comes after it and compares what the image then holds; neither marks
 * the journal complete, which is left to the caller.
 */
#include "journal/writeback.h"

#include "common/state.h"

namespace pbc {

namespace {

bool put_bytes(File& f, std::int64_t pos, const std::vector<std::uint8_t>& bytes) {
    return file_seek_set(f, pos) && file_write(f, bytes.data(), bytes.size());
}

Failure cant_write(const std::string& path) {
    return {kExitIo, "Can't write file: " + path};
}

} // namespace

// `writes` must be the run's own records, not the merged ones of the journal, whose `original` may
// be older than this run.
Status write_back(File& img, const std::vector<JournalEntry>& writes, const std::string& path,
                  const std::string& image, const JournalPlan* journal) {
    auto fail = [&](std::size_t upto) -> Failure {
        // Every record up to the one that failed (which may be half written) must hold its
        // bytes from before the run again: those that still do need no write, which a disk
        // that refuses every write (a file-size limit) could not make.
        bool restored = true;
        std::vector<std::uint8_t> now;
        for (std::size_t j = 0; j <= upto && j < writes.size(); ++j) {
            const JournalEntry& w = writes[j];
            now.resize(w.original.size());
            if (file_seek_set(img, w.pos) &&
                file_read(img, now.data(), now.size()) == static_cast<std::int64_t>(now.size()) &&
                now == w.original)
                continue;
            // The write stands before `restored` so that one failure does not keep the remaining
            // records from being put back.
            restored = put_bytes(img, w.pos, w.original) && restored;
        }
        restored = file_sync(img) && restored;
        if (restored && journal != nullptr) {
            const Status withdrawn = withdraw_journal(*journal);
            if (!withdrawn.ok()) return withdrawn.failure();
        }
        if (!restored && journal != nullptr)
            return {kExitIo, "Can't write file: " + path + "\n(" + journal->path +
                                 " keeps the way back: run pbcmend --undo " + image + ")"};
        return cant_write(path);
    };
    for (std::size_t k = 0; k < writes.size(); ++k)
        if (!put_bytes(img, writes[k].pos, writes[k].updated)) return fail(k);
    // A failed sync puts every record in doubt, so all are checked. With no records the index
    // wraps to the largest value, and the loop's second bound stops it.
    if (!file_sync(img)) return fail(writes.size() - 1);
    return {};
}

Status verify(File& img, const std::vector<JournalEntry>& writes, const std::string& path,
              const JournalPlan* journal) {
    std::vector<std::uint8_t> back;
    for (const JournalEntry& w : writes) {
        back.resize(w.updated.size());
        if (!file_seek_set(img, w.pos) ||
            file_read(img, back.data(), back.size()) != static_cast<std::int64_t>(back.size()))
            return Failure{kExitIo, "Can't read file: " + path};
        if (back != w.updated) {
            // Without this mark, undo_from_journal would refuse a sector that holds none of the
            // recorded bytes. A failed read above leaves the state word alone.
            if (journal != nullptr) mark_journal(*journal, kJournalUnverified);
            return Failure{kExitIo,
                           "Verify failed at byte " + std::to_string(w.pos) + " of " + path};
        }
    }
    return {};
}

} // namespace pbc
