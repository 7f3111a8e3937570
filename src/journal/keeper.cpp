#include "journal/keeper.h"

#include <algorithm>
#include <map>

#include "common/state.h"

namespace pbc {

namespace {

// The bytes of a journal file, or nothing when there is none.
using JournalBytes = std::optional<std::vector<std::uint8_t>>;

// The journal at `path`, or nothing when there is none; fails (255) when it cannot be read,
// or when another run holds it. `held` keeps it open for the rest of the run: for a run that
// writes, locked where it can be; for one that reads, read-only with a shared lock. A journal
// that is the image under another name (a link) is no journal, and its lock would only meet
// the run's own: `itself` then says so, and nothing is read.
Result<JournalBytes> read_journal_file(const std::string& path, File& held, File& data,
                                       const std::string& data_path, Access access,
                                       std::string& itself) {
    if (!path_exists(path)) return JournalBytes();
    const bool writable = access == Access::Write && file_open_rw(held, path);
    if (!writable && !file_open_read(held, path))
        return Failure{kExitIo, "Can't open file: " + path};
    if (file_id(held) == file_id(data)) {
        itself = path + " is " + data_path + " itself, under another name: move it away";
        return JournalBytes();
    }
    const LockResult lock = writable                 ? file_lock(held)
                            : access == Access::Read ? file_lock_shared(held)
                                                     : LockResult::Locked;
    if (lock == LockResult::Busy) return Failure{kExitIo, in_use_message(path, access)};
    const std::int64_t size = file_size(held);
    // A journal of a few sectors; a larger file is not one.
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, 4 << 20)));
    const bool ok =
        size >= 0 && file_seek_set(held, 0) &&
        file_read(held, bytes.data(), bytes.size()) == static_cast<std::int64_t>(bytes.size());
    if (!ok) return Failure{kExitIo, "Can't read file: " + path};
    return JournalBytes(std::move(bytes));
}

bool read_at(File& f, std::int64_t pos, std::vector<std::uint8_t>& out, std::size_t n) {
    out.resize(n);
    return file_seek_set(f, pos) && file_read(f, out.data(), n) == static_cast<std::int64_t>(n);
}

// The fingerprint of the image in `data` as `entries` leave it: the bytes of every sector they
// write count as zero.
Result<std::uint32_t> fingerprint(File& data, const std::string& data_path, std::int64_t length,
                                  const std::vector<JournalEntry>& entries) {
    const std::vector<ByteRange> windows = fingerprint_windows(length);
    std::vector<std::uint8_t> bytes;
    for (const ByteRange& w : windows) {
        std::vector<std::uint8_t> part;
        if (!read_at(data, w.pos, part, static_cast<std::size_t>(w.size)))
            return Failure{kExitIo, "Can't read file: " + data_path};
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return fingerprint_of(windows, bytes, entries);
}

// Why a journal cannot have been written for the image in `data`: another length, or other
// bytes where no run writes; empty when it can. Fails (255) when the image cannot be read.
Result<std::string> why_foreign(const Journal& j, File& data, const std::string& data_path,
                                const std::string& path) {
    const std::int64_t length = file_size(data);
    if (j.image_length != length)
        return data_path + " is " + std::to_string(length) + " bytes long, but " + path +
               " records " + std::to_string(j.image_length);
    if (j.fingerprint) {
        const Result<std::uint32_t> now = fingerprint(data, data_path, length, j.entries);
        if (!now.ok()) return now.failure();
        if (*j.fingerprint != now.value())
            return data_path + " holds other bytes than " + path +
                   " records where no run writes: the journal belongs to another image";
    }
    return std::string();
}

Status write_file_durably(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::string temp;
    File f;
    const bool created = file_create_temp(f, path, temp);
    bool ok = created && file_write(f, bytes.data(), bytes.size()) && file_sync(f);
    ok = file_close(f) && ok;
    ok = ok && path_rename(temp, path) && sync_folder_of(path);
    if (!ok && created) path_remove(temp);
    forget_on_interrupt(temp);
    if (!ok)
        return Failure{kExitIo, "Can't write file: " + path +
                                    "\n(pbcmend --no-undo mends without an undo journal)"};
    return {};
}

} // namespace

Result<JournalFinding> check_journal(const std::string& image, const std::string& data_path,
                                     File& data, File& held, Access access) {
    JournalFinding f;
    const std::string path = journal_path(data_path);
    // A problem as the mender refuses it and as a listing warns of it.
    auto problem = [&f](std::string warning, const std::string& tail) {
        f.refusal = warning + tail;
        f.warning = std::move(warning);
        return f;
    };
    std::string itself;
    Result<JournalBytes> read = read_journal_file(path, held, data, data_path, access, itself);
    if (!read.ok()) return read.failure();
    f.bytes = std::move(read.value());
    if (!itself.empty()) return problem(itself, "; nothing was written");
    if (!f.bytes) return f;
    std::string why;
    const std::optional<Journal> j = parse_journal(*f.bytes, why);
    if (!j)
        return problem(path + " cannot be used (" + why + "): move it away to mend " + image,
                       "; nothing was written");
    f.journal = *j;
    if (!j->complete) {
        f.unfinished = true;
        f.refusal = "An earlier run on " + image + " did not finish: run pbcmend --undo " + image;
        f.warning = "an earlier run on " + image + " did not finish: run pbcmend --undo " + image;
        return f;
    }
    const Result<std::string> foreign = why_foreign(*j, data, data_path, path);
    if (!foreign.ok()) return foreign.failure();
    if (!foreign.value().empty())
        return problem(foreign.value() + "; move " + path + " away to mend " + image,
                       "; nothing was written");
    // The image must still be as the journal's run left it.
    std::vector<std::uint8_t> now;
    for (const JournalEntry& e : j->entries) {
        if (!read_at(data, e.pos, now, e.updated.size()) || now != e.updated)
            return problem(image + " has changed since the run that " + path +
                               " records (at byte " + std::to_string(e.pos) +
                               "): restore it with pbcmend --undo " + image + ", or remove " +
                               path + " to keep it as it is",
                           "");
    }
    return f;
}

Result<JournalPlan> prepare_journal(const std::string& image, const std::string& data_path,
                                    File& data, const std::vector<JournalEntry>& writes, File& held,
                                    Access access) {
    JournalPlan plan;
    plan.path = journal_path(data_path);
    Journal j;
    j.image_length = file_size(data);
    j.complete = false;
    const Result<JournalFinding> checked = check_journal(image, data_path, data, held, access);
    if (!checked.ok()) return checked.failure();
    const JournalFinding& found = checked.value();
    if (!found.refusal.empty()) return Failure{kExitReject, found.refusal};
    plan.previous = found.bytes;
    if (plan.previous) {
        const Journal& old = found.journal;
        // The oldest original bytes of each sector stay; sectors this run adds join them.
        // Until this run is complete a sector holds what the earlier runs left or what this
        // one writes, and --undo accepts both.
        std::map<std::int64_t, JournalEntry> merged;
        for (const JournalEntry& e : old.entries)
            merged[e.pos] = {e.pos, e.original, e.updated, e.updated};
        bool changes = false;
        for (const JournalEntry& w : writes) {
            if (w.updated != w.original) changes = true;
            auto it = merged.find(w.pos);
            if (it == merged.end()) {
                merged[w.pos] = w;
            } else if (it->second.original.size() == w.updated.size()) {
                it->second.updated = w.updated;
            } else {
                return Failure{kExitReject,
                               plan.path + " records the sector at byte " + std::to_string(w.pos) +
                                   " with another size: move it away to mend " + image};
            }
        }
        if (!changes) return plan; // a second mend of a mended image changes nothing
        for (auto& [pos, e] : merged)
            j.entries.push_back(e);
    } else {
        j.entries = writes;
    }
    const Result<std::uint32_t> print = fingerprint(data, data_path, j.image_length, j.entries);
    if (!print.ok()) return print.failure();
    j.fingerprint = print.value();
    plan.write = true;
    plan.bytes = journal_bytes(j);
    return plan;
}

Status write_journal(const JournalPlan& plan) {
    if (!plan.write) return {};
    return write_file_durably(plan.path, plan.bytes);
}

bool mark_journal(const JournalPlan& plan, std::uint32_t state) {
    if (!plan.write) return true;
    File f;
    if (!file_open_rw(f, plan.path)) return false;
    std::array<std::uint8_t, 4> word{};
    put_le32(word, 0, state);
    bool ok = file_seek_set(f, static_cast<std::int64_t>(kJournalStateOffset)) &&
              file_write(f, word.data(), word.size()) && file_sync(f);
    return file_close(f) && ok;
}

Status withdraw_journal(const JournalPlan& plan) {
    if (!plan.write) return {};
    if (plan.previous) return write_file_durably(plan.path, *plan.previous);
    path_remove(plan.path);
    sync_folder_of(plan.path);
    return {};
}

Status undo_from_journal(const std::string& image, const std::string& data_path, File& data,
                         Console& con, File& held) {
    const std::string path = journal_path(data_path);
    std::string itself;
    const Result<JournalBytes> bytes =
        read_journal_file(path, held, data, data_path, Access::Write, itself);
    if (!bytes.ok()) return bytes.failure();
    if (!itself.empty()) return Failure{kExitReject, itself + "; nothing was written"};
    if (!bytes.value())
        return Failure{kExitReject, "There is no " + path + " to undo " + image + " with"};
    std::string why;
    const std::optional<Journal> j = parse_journal(*bytes.value(), why);
    if (!j)
        return Failure{kExitReject, path + " cannot be used (" + why + "); nothing was written"};
    if (j->image_length != file_size(data))
        return Failure{kExitReject, data_path + " is " + std::to_string(file_size(data)) +
                                        " bytes long, but " + path + " records " +
                                        std::to_string(j->image_length) + "; nothing was written"};
    const Result<std::string> foreign = why_foreign(*j, data, data_path, path);
    if (!foreign.ok()) return foreign.failure();
    if (!foreign.value().empty())
        return Failure{kExitReject,
                       foreign.value() + "; it cannot undo " + image + "; nothing was written"};
    // Every sector must hold what a run wrote or what it found: anything else was changed by
    // other means, and putting the old bytes back could lose it. Unless the run itself found
    // that a write did not come out as meant.
    std::vector<std::uint8_t> now;
    for (const JournalEntry& e : j->entries) {
        if (!read_at(data, e.pos, now, e.original.size()))
            return Failure{kExitIo, "Can't read file: " + data_path};
        if (now != e.updated && now != e.original && now != e.before_run() && !j->unverified)
            return Failure{kExitReject, "The sector at byte " + std::to_string(e.pos) + " of " +
                                            data_path + " holds neither what " + path +
                                            " records nor the original; nothing was written"};
    }
    for (const JournalEntry& e : j->entries) {
        if (!file_seek_set(data, e.pos) || !file_write(data, e.original.data(), e.original.size()))
            return Failure{kExitIo, "Can't write file: " + data_path};
    }
    if (!file_sync(data)) return Failure{kExitIo, "Can't write file: " + data_path};
    for (const JournalEntry& e : j->entries) {
        if (!read_at(data, e.pos, now, e.original.size()) || now != e.original)
            return Failure{kExitIo,
                           "Verify failed at byte " + std::to_string(e.pos) + " of " + data_path};
        con_printf(con, "Restored %zu bytes at byte %lld of %s\n", e.original.size(),
                   static_cast<long long>(e.pos), data_path.c_str());
    }
    if (!path_remove(path) || !sync_folder_of(path))
        return Failure{kExitIo, "Can't remove file: " + path};
    con_printf(con, "%s restored\n", image.c_str());
    return {};
}

} // namespace pbc
