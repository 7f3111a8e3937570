#include "journal/writeback.h"

#include "common/state.h"

namespace pbc {

namespace {

bool put_bytes(File& f, std::int64_t pos, const std::vector<std::uint8_t>& bytes) {
    return file_seek_set(f, pos) && file_write(f, bytes.data(), bytes.size());
}

[[noreturn]] void cant_write(const std::string& path) {
    end_run(kExitIo, "Can't write file: " + path);
}

} // namespace

void write_back(File& img, const std::vector<JournalEntry>& writes, const std::string& path,
                const JournalPlan* journal) {
    auto fail = [&](std::size_t upto) {
        bool restored = true;
        for (std::size_t j = 0; j <= upto && j < writes.size(); ++j)
            restored = put_bytes(img, writes[j].pos, writes[j].original) && restored;
        restored = file_sync(img) && restored;
        if (restored && journal != nullptr) withdraw_journal(*journal);
        cant_write(path);
    };
    for (std::size_t k = 0; k < writes.size(); ++k)
        if (!put_bytes(img, writes[k].pos, writes[k].updated)) fail(k);
    if (!file_sync(img)) fail(writes.size() - 1);
}

void verify(File& img, const std::vector<JournalEntry>& writes, const std::string& path,
            const JournalPlan* journal) {
    std::vector<std::uint8_t> back;
    for (const JournalEntry& w : writes) {
        back.resize(w.updated.size());
        if (!file_seek_set(img, w.pos) ||
            file_read(img, back.data(), back.size()) != static_cast<std::int64_t>(back.size()))
            end_run(kExitIo, "Can't read file: " + path);
        if (back != w.updated) {
            if (journal != nullptr) mark_journal(*journal, kJournalUnverified);
            end_run(kExitIo, "Verify failed at byte " + std::to_string(w.pos) + " of " + path);
        }
    }
}

} // namespace pbc
