#include "convert/cif2bin.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/bytes.h"
#include "common/lock.h"
#include "common/text.h"
#include "image/image.h"
#include "image/sector_codec.h"
#include "journal/keeper.h"

namespace pbc {

namespace {

constexpr std::int64_t kRaw = static_cast<std::int64_t>(kRawSectorSize);
// Sectors converted per read and write.
constexpr std::int64_t kChunkSectors = 64;

std::string base_name(const std::string& path) {
    return path.substr(path_name_start(path));
}

// Makes the zeroed sector `raw` one that carries nothing: for a data track an empty Form 2
// sector with its header and EDC, for an audio track silence.
void empty_sector(Bytes raw, bool audio, std::int64_t address) {
    if (audio) return;
    put_sync_header(raw, address);
    raw[kRawSubheader + 2] = 0x20;
    raw[kRawSubheader + 6] = 0x20;
    seal_form2(raw);
}

struct Output {
    File file;
    std::string path; // final name
    std::string temp; // name while it is written
    bool created = false;
};

// Writes the BIN from start to end in windows of 8 MiB: each one is started on its way to
// disk as soon as it is written and, once 16 later ones have been started, waited for and
// dropped from the cache. The disk is kept busy while the sectors are made instead of only
// at the final sync, which has no more than the last windows left to do, and the cache
// holds at most about 136 MiB of the BIN whatever its size.
struct BinWriter {
    explicit BinWriter(Output& o) : out(o) {}
    Output& out;
    std::int64_t written = 0;
    std::int64_t started = 0;  // bytes whose writing to disk has been started
    std::int64_t finished = 0; // bytes on disk and dropped from the cache

    static constexpr std::int64_t kWindow = std::int64_t{8} << 20;
    // Windows started but not yet waited for: so many that the disk always has the next ones
    // queued while the oldest is waited for. With fewer (32 MiB in all), a disk that takes
    // its time with each request was measured to idle between them.
    static constexpr std::int64_t kWindowsAhead = 16;

    void write(const std::uint8_t* data, std::size_t n) {
        if (n == 0) return;
        if (!file_write(out.file, data, n)) fail();
        written += static_cast<std::int64_t>(n);
        while (written - started >= kWindow) {
            if (!file_flush_start(out.file, started, kWindow)) fail();
            started += kWindow;
            if (started - finished > kWindowsAhead * kWindow) {
                if (!file_flush_finish(out.file, finished, kWindow)) fail();
                finished += kWindow;
            }
        }
    }
    [[noreturn]] void fail() { end_run(kExitIo, "Can't write file: " + out.path); }
};

// Stops the thread that makes sectors when the run ends before it does.
struct Stopped {};

// The chunks of sectors on their way from the thread that makes them (reading the image,
// computing EDC and parity) to the one that writes them, in a small ring of buffers, so that
// both work at once. What ends the run is what ends it when one thread does both: a failed
// write ends it at that write (the sectors made after it are dropped), a failed read only
// once every chunk made before it has been written.
class SectorRing {
  public:
    static constexpr std::size_t kSlots = 16;
    static constexpr std::size_t kChunkBytes = static_cast<std::size_t>(kChunkSectors * kRaw);

    SectorRing() {
        for (std::vector<std::uint8_t>& s : slots_)
            s.reserve(kChunkBytes);
    }

    // For the maker: the buffer to fill.
    std::vector<std::uint8_t>& filling() { return slots_[made_ % kSlots]; }
    // For the maker: passes the filled buffer on, and waits for a free one.
    void pass_on() {
        std::unique_lock<std::mutex> lock(m_);
        ++made_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return stop_ || made_ - written_ < kSlots; });
        if (stop_) throw Stopped{};
        slots_[made_ % kSlots].clear();
    }
    // For the maker: no more chunks, because all were made or because of `error`.
    void close(std::exception_ptr error) {
        const std::lock_guard<std::mutex> lock(m_);
        done_ = true;
        error_ = std::move(error);
        changed_.notify_all();
    }
    // For the writer: the next filled buffer, or nullptr when the maker has closed the ring.
    const std::vector<std::uint8_t>* next() {
        std::unique_lock<std::mutex> lock(m_);
        changed_.wait(lock, [&] { return done_ || written_ < made_; });
        return written_ < made_ ? &slots_[written_ % kSlots] : nullptr;
    }
    // For the writer: the buffer from next() is written.
    void release() {
        const std::lock_guard<std::mutex> lock(m_);
        ++written_;
        changed_.notify_all();
    }
    // For the writer: stops the maker at its next chunk.
    void stop() {
        const std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
        changed_.notify_all();
    }
    std::exception_ptr error() {
        const std::lock_guard<std::mutex> lock(m_);
        return error_;
    }

  private:
    std::array<std::vector<std::uint8_t>, kSlots> slots_;
    std::mutex m_;
    std::condition_variable changed_;
    std::size_t made_ = 0;    // chunks passed on
    std::size_t written_ = 0; // chunks written
    bool done_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
};

// Hands out the sectors of the BIN in order, in chunks of kChunkSectors: into the ring when
// another thread writes them, else straight to the writer.
struct Writer {
    explicit Writer(ConvertEnv& e) : env(e) {}
    ConvertEnv& env;
    SectorRing* ring = nullptr;
    BinWriter* direct = nullptr;
    std::int64_t total = 0;
    std::int64_t done = 0;
    int shown = -1;
    std::vector<std::uint8_t> own;

    std::vector<std::uint8_t>& buf() { return ring != nullptr ? ring->filling() : own; }
    // Passes the sectors made so far on to be written.
    void flush() {
        if (ring != nullptr) {
            ring->pass_on();
        } else {
            direct->write(own.data(), own.size());
            own.clear();
        }
    }
    // The next sector of the output, all zeros.
    Bytes next_sector() {
        if (buf().size() >= static_cast<std::size_t>(kChunkSectors * kRaw)) flush();
        std::vector<std::uint8_t>& b = buf();
        b.resize(b.size() + kRawSectorSize);
        ++done;
        if (env.progress && total > 0) {
            const int pct = static_cast<int>(done * 100 / total);
            if (pct != shown) {
                std::fprintf(env.err, "\r%s: %3d%%", env.program, pct);
                std::fflush(env.err);
                shown = pct;
            }
        }
        return Bytes(b).last(kRawSectorSize);
    }
};

// Reads `n` bytes at `pos` of the image; an image that ends first is refused, a failed read
// is reported as such.
void read_at(File& img, const std::string& path, std::int64_t pos, Bytes dst) {
    if (file_seek_set(img, pos) && read_exact(img, dst)) return;
    if (img.io_error) end_run(kExitIo, "Can't read file: " + path);
    not_img();
}

void convert_track(File& img, const std::string& in, const CifTrack& t,
                   const std::function<Bytes()>& next_sector, std::int64_t& unheld) {
    std::int64_t address = t.gap_start;
    for (; address < t.start; ++address)
        empty_sector(next_sector(), t.audio, address);
    std::vector<std::uint8_t> rec;
    for (const CifSpan& s : t.spans) {
        if (!s.held) {
            for (std::int64_t i = 0; i < s.sectors; ++i)
                empty_sector(next_sector(), t.audio, address++);
            unheld += s.sectors;
            continue;
        }
        if (t.audio) {
            // Audio is copied as it is stored, cut or padded with silence to the sectors
            // that the container counts for it.
            const std::int64_t bytes = std::min(s.stored, s.sectors * kRaw);
            for (std::int64_t i = 0; i < s.sectors; ++i) {
                Bytes raw = next_sector();
                const std::int64_t from = i * kRaw;
                if (from < bytes)
                    read_at(img, in, s.file_pos + from,
                            raw.first(static_cast<std::size_t>(std::min(kRaw, bytes - from))));
                ++address;
            }
            continue;
        }
        for (std::int64_t i = 0; i < s.sectors; i += kChunkSectors) {
            const std::int64_t n = std::min(kChunkSectors, s.sectors - i);
            rec.resize(static_cast<std::size_t>(n * s.record));
            read_at(img, in, s.file_pos + i * s.record, rec);
            for (std::int64_t j = 0; j < n; ++j) {
                Bytes raw = next_sector();
                put_sync_header(raw, address++);
                copy_bytes(raw, kRawSubheader, rec, static_cast<std::size_t>(j * s.record),
                           static_cast<std::size_t>(s.record));
                if (s.record == static_cast<std::int64_t>(kRecordSize))
                    seal_form1(raw);
                else
                    seal_form2(raw);
            }
        }
    }
}

// Makes every sector of the BIN and writes it: the sectors made on a second thread while
// this one writes them, or all on this one when no thread can be started.
void write_bin(const BinContent& content, Writer& w, BinWriter& bw, std::int64_t& unheld) {
    const std::function<Bytes()> next = [&w] { return w.next_sector(); };
    auto make_all = [&] {
        content.make(next, unheld);
        w.flush();
    };
    SectorRing ring;
    w.ring = &ring;
    std::thread maker;
    try {
        maker = std::thread([&] {
            std::exception_ptr error;
            try {
                make_all();
            } catch (const Stopped&) {
            } catch (...) {
                error = std::current_exception();
            }
            ring.close(error);
        });
    } catch (const std::system_error&) {
        w.ring = nullptr;
        w.direct = &bw;
        make_all();
        return;
    }
    // The maker is stopped and waited for however this ends.
    struct Join {
        SectorRing& ring;
        std::thread& t;
        ~Join() {
            ring.stop();
            t.join();
        }
    } join{ring, maker};
    while (const std::vector<std::uint8_t>* chunk = ring.next()) {
        bw.write(chunk->data(), chunk->size());
        ring.release();
    }
    if (const std::exception_ptr error = ring.error()) std::rethrow_exception(error);
}

void sync_and_close(Output& o) {
    if (!file_sync(o.file) || !file_close(o.file)) end_run(kExitIo, "Can't write file: " + o.path);
}

// Renames a finished temporary file into place; it is then no longer the run's to remove.
bool put_in_place(Output& o) {
    if (!path_rename(o.temp, o.path)) return false;
    o.created = false;
    forget_on_interrupt(o.temp);
    return true;
}

// Without --force: renames both finished outputs into place only where nothing has their
// names, which may have come since the run began (another run, another program); then the
// run refuses as it would have at its start, leaving what is there.
void commit_new(Output& bin, Output& cue, const ConvertEnv& env) {
    SignalsHeld held;
    auto exists = [&](const Output& o) {
        end_run(kExitUsage, o.path + " exists (it appeared while " + env.program +
                                " ran); pass --force to replace it");
    };
    RenameResult r = path_rename_new(bin.temp, bin.path);
    if (r == RenameResult::Exists) exists(bin);
    if (r == RenameResult::Failed) end_run(kExitIo, "Can't write file: " + bin.path);
    bin.created = false;
    forget_on_interrupt(bin.temp);
    r = path_rename_new(cue.temp, cue.path);
    if (r != RenameResult::Done) {
        // The new BIN goes again: without its cue sheet it is no output.
        const bool removed = path_remove(bin.path);
        sync_folder_of(bin.path);
        if (!removed)
            end_run(kExitIo, "Can't write file: " + cue.path + "; the new " + bin.path +
                                 " could not be removed");
        if (r == RenameResult::Exists) exists(cue);
        end_run(kExitIo, "Can't write file: " + cue.path);
    }
    cue.created = false;
    forget_on_interrupt(cue.temp);
    if (!sync_folder_of(cue.path)) end_run(kExitIo, "Can't write file: " + cue.path);
}

// With --force: renames both finished outputs into place, or neither: the old BIN, if any,
// keeps a second name until the new cue sheet is in place, and is put back when that rename
// fails. The steps run with termination signals held, so that no signal ends the run between
// them.
void commit(Output& bin, Output& cue, ConvertEnv& env) {
    SignalsHeld held;
    std::string backup;
    bool moved = false;
    const bool had_old = path_exists(bin.path);
    if (had_old && !path_backup(bin.path, backup, moved))
        end_run(kExitIo, "Can't write file: " + bin.path);
    if (!put_in_place(bin)) {
        // Nothing has changed but the backup: a moved file goes back, a second name goes.
        if (moved ? !path_rename(backup, bin.path) : had_old && !path_remove(backup))
            end_run(kExitIo,
                    "Can't write file: " + bin.path + "; the old one is kept as " + backup);
        end_run(kExitIo, "Can't write file: " + bin.path);
    }
    if (!put_in_place(cue)) {
        // The old BIN goes back over the new one, or the new one goes when there was none.
        const bool undone = had_old ? path_rename(backup, bin.path) : path_remove(bin.path);
        sync_folder_of(bin.path);
        if (!undone && had_old)
            end_run(kExitIo, "Can't write file: " + cue.path + "; the old " + bin.path +
                                 " is kept as " + backup);
        if (!undone)
            end_run(kExitIo, "Can't write file: " + cue.path + "; the new " + bin.path +
                                 " could not be removed");
        end_run(kExitIo, "Can't write file: " + cue.path);
    }
    // The old BIN's second name goes. Both outputs are in place by then, so a name that still
    // cannot be removed fails nothing; the run says what it is.
    if (had_old && !path_remove(backup))
        std::fprintf(env.err, "%s: cannot remove %s, the old %s\n", env.program, backup.c_str(),
                     bin.path.c_str());
    if (!sync_folder_of(cue.path)) end_run(kExitIo, "Can't write file: " + cue.path);
}

// Ends with the usage text on the error stream and status 2: an output that the command line
// may not replace.
[[noreturn]] void usage_error(ConvertEnv& env, const std::string& what) {
    std::fprintf(env.err, "%s: %s\n%s", env.program, what.c_str(), env.usage);
    end_run(kExitUsage, "");
}

// What the journal beside the image says of it. An earlier run that did not finish may have
// left the disc half written: that is refused as a mend refuses it, since a copy of it would
// be a torn disc under a new name. Any other finding (a journal of another image, an image
// changed since its run, a journal that cannot be used) leaves a whole disc that can be copied
// as it is; it only concerns the way back to an older one, and is noted.
} // namespace

void check_input_journal(const std::string& in, const std::string& data_path, File& data,
                         const ConvertEnv& env) {
    File held;
    std::optional<Result<JournalFinding>> checked;
    try {
        checked.emplace(check_journal(in, data_path, data, held, Access::Read));
    } catch (...) {
        // An internal error lets go of the journal all the same.
        file_close(held);
        throw;
    }
    file_close(held);
    const JournalFinding found = or_end(std::move(*checked));
    if (found.unfinished) end_run(kExitReject, found.refusal);
    if (!found.warning.empty())
        std::fprintf(env.err, "%s: note: %s\n", env.program, found.warning.c_str());
}

namespace {

void write_outputs(const ConvertJob& opt, ConvertEnv& env, const BinContent& content,
                   std::vector<Output>& outs) {
    const std::string bin = bin_path_for(opt.cue);
    // Everything about the outputs that can be known is checked before any file is made: a
    // name that --force could not replace (a folder, a FIFO, a device, or a link to one)
    // would otherwise fail only at its rename, after the other output had been replaced.
    for (const std::string& path : {opt.cue, bin}) {
        for (const std::string& input : content.inputs)
            if (same_file(path, input))
                usage_error(env, path +
                                     (input == opt.in ? " is the input image"
                                                      : " is a file of the input image") +
                                     "; choose another output name");
        if (path_kind(path) == PathKind::Other)
            usage_error(env,
                        path + " exists and is not a regular file; choose another output name");
        if (path_exists(path) && !opt.force)
            usage_error(env, path + " exists; pass --force to replace it");
    }

    outs.resize(2);
    outs[0].path = bin;
    outs[1].path = opt.cue;
    for (Output& o : outs) {
        if (!file_create_temp(o.file, o.path, o.temp))
            end_run(kExitIo, "Can't write file: " + o.path);
        o.created = true;
    }

    BinWriter bw{outs[0]};
    Writer w{env};
    w.total = content.sectors;
    std::int64_t unheld = 0;
    write_bin(content, w, bw, unheld);
    if (env.progress) std::fprintf(env.err, "\n");

    const std::string cue = content.cue(base_name(bin));
    if (!file_write(outs[1].file, cue.data(), cue.size()))
        end_run(kExitIo, "Can't write file: " + outs[1].path);
    for (Output& o : outs)
        sync_and_close(o);
    if (opt.force)
        commit(outs[0], outs[1], env);
    else
        commit_new(outs[0], outs[1], env);

    con_printf(env.out, "Wrote %s and %s: %zu track%s, %lld sectors\n", opt.cue.c_str(),
               bin.c_str(), content.tracks, content.tracks == 1 ? "" : "s",
               static_cast<long long>(w.total));
    if (unheld > 0)
        con_printf(env.out,
                   "%lld sectors that %s counts but does not hold were written as empty "
                   "sectors\n",
                   static_cast<long long>(unheld), opt.in.c_str());
    if (!content.note.empty()) con_printf(env.out, "%s\n", content.note.c_str());
}

void convert(const ConvertJob& opt, ConvertEnv& env, File& img) {
    if (!file_open_read(img, opt.in)) end_run(kExitIo, "Can't open file: " + opt.in);
    // Held until the last sector is read: the BIN is one disc, not parts of the disc as a
    // run that writes it found it and left it.
    or_end(lock_for_run(img, opt.in, Access::Read));

    State st;
    std::vector<CifTrack> tracks;
    try {
        tracks = cif_disc_layout(st, img);
    } catch (const RunEnd& e) {
        if (img.io_error) end_run(kExitIo, "Can't read file: " + opt.in);
        end_run(e.status, opt.in + ": " + e.message);
    }
    check_input_journal(opt.in, opt.in, img, env);

    BinContent content;
    content.inputs = {opt.in};
    for (const CifTrack& t : tracks)
        content.sectors += t.start - t.gap_start + t.sectors;
    content.tracks = tracks.size();
    content.cue = [&](const std::string& bin_name) { return cue_text(tracks, bin_name); };
    content.make = [&](const std::function<Bytes()>& next, std::int64_t& unheld) {
        for (const CifTrack& t : tracks)
            convert_track(img, opt.in, t, next, unheld);
    };
    write_converted(opt, env, content);
}

} // namespace

void write_converted(const ConvertJob& job, ConvertEnv& env, const BinContent& content) {
    std::vector<Output> outs;
    // A failed run leaves nothing behind under the temporary names.
    auto clean_up = [&] {
        for (Output& o : outs) {
            file_close(o.file);
            if (o.created) path_remove(o.temp);
            forget_on_interrupt(o.temp);
        }
    };
    try {
        write_outputs(job, env, content, outs);
    } catch (...) {
        clean_up();
        throw;
    }
    clean_up();
}

std::vector<CifTrack> cif_disc_layout(State& st, File& img) {
    std::array<std::uint8_t, 32> head{};
    if (file_read(img, head.data(), head.size()) < 0) not_img();
    or_end(check_signature(head));
    or_end(walk_chunk_heads(st, img));
    or_end(find_track1(st, img));

    // A table that does not end where its records do (cut short in a track, an item that
    // runs backwards, too many tracks) is refused as it is read, at the record that ends it.
    CifTable table = read_cif_table(img, st.TailOff);
    if (table.end != CifTable::End::Table) not_img();
    if (table.disc_end > kAddressLimit) not_img();
    return std::move(table.tracks);
}

std::string bin_path_for(const std::string& cue) {
    return cue.substr(0, cue.size() - 4) +
           (cue.compare(cue.size() - 4, 4, ".cue") == 0 ? ".bin" : ".BIN");
}

void convert_image(const ConvertJob& job, ConvertEnv& env) {
    File img;
    try {
        convert(job, env, img);
    } catch (...) {
        file_close(img);
        throw;
    }
    file_close(img);
}

std::string cue_text(const std::vector<CifTrack>& tracks, const std::string& bin_name) {
    std::string s = "FILE \"" + bin_name + "\" BINARY\n";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02zu %s\n", i + 1,
                      tracks[i].audio ? "AUDIO" : "MODE2/2352");
        s += line;
        if (tracks[i].gap_start < tracks[i].start)
            s += "    INDEX 00 " + msf_text(tracks[i].gap_start - vcd::kPregapSectors) + "\n";
        s += "    INDEX 01 " + msf_text(tracks[i].start - vcd::kPregapSectors) + "\n";
    }
    return s;
}

} // namespace pbc
