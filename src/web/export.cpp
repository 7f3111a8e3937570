// The navigator's export: the site's files written to a folder, whole or not at all.
#include "web/web.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "common/state.h"
#include "image/disc.h"
#include "platform/file.h"
#include "platform/stop.h"

namespace pbc::web {

namespace {

namespace fs = std::filesystem;

// Writes a file's bytes on a thread of its own, in pieces of kPiece, while the caller makes
// the next ones: the export's remux and its writes run side by side. At most kPieces pieces
// wait at once, so memory stays the same whatever the file's size.
class FileWriter {
  public:
    static constexpr std::size_t kPiece = 1 << 20;
    static constexpr std::size_t kPieces = 4;

    explicit FileWriter(File& f) : f_(f), thread_([this] { run(); }) { fill_.reserve(kPiece); }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter() { finish(); }

    // Takes `b`; false once a write failed.
    bool add(CBytes b) {
        while (!b.empty()) {
            const std::size_t n = std::min(b.size(), kPiece - fill_.size());
            fill_.insert(fill_.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
            b = b.subspan(n);
            if (fill_.size() == kPiece && !hand_over()) return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return ok_;
    }

    // Writes what is left and waits for the thread; true when every write succeeded.
    bool finish() {
        if (thread_.joinable()) {
            if (!fill_.empty()) hand_over();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                done_ = true;
            }
            cv_.notify_all();
            thread_.join();
        }
        return ok_;
    }

  private:
    bool hand_over() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return queue_.size() < kPieces || !ok_; });
        if (!ok_) return false;
        queue_.push_back(std::move(fill_));
        fill_ = {};
        if (!spare_.empty()) {
            fill_ = std::move(spare_.back());
            spare_.pop_back();
        }
        fill_.clear();
        fill_.reserve(kPiece);
        cv_.notify_all();
        return true;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return !queue_.empty() || done_; });
            if (queue_.empty()) return;
            std::vector<std::uint8_t> piece = std::move(queue_.front());
            queue_.erase(queue_.begin());
            lock.unlock();
            const bool written = !ok_ || file_write(f_, piece.data(), piece.size());
            lock.lock();
            if (!written) ok_ = false;
            spare_.push_back(std::move(piece));
            cv_.notify_all();
        }
    }

    File& f_;
    std::vector<std::uint8_t> fill_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::vector<std::uint8_t>> queue_, spare_;
    bool ok_ = true, done_ = false;
    std::thread thread_;
};

Status write_file(const fs::path& path, const std::function<Status(const media::Sink&)>& fill) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    File f;
    if (ec || !file_create_new(f, path.string()))
        return Failure{kExitIo, "Can't write file: " + path.string()};
    bool written = true;
    Status st;
    {
        FileWriter writer(f);
        st = fill([&](CBytes b) { return written = stop_requested() == 0 && writer.add(b); });
        if (!writer.finish()) written = false;
    }
    // On disk before the folder is renamed into place: a crash after the rename must not
    // leave empty or short files under the final name.
    const bool synced = st.ok() && written && file_sync(f);
    const bool closed = file_close(f);
    if (!st.ok()) return st;
    if (!written || !synced || !closed)
        return Failure{kExitIo, "Can't write file: " + path.string()};
    return {};
}

// The play items' media are written on up to kWorkers threads, each with the image open
// for itself (a DiscImage reads through one file position), each through its shared lock.
constexpr std::size_t kWorkers = 4;

// The files that the image is read from: the image, and the data files it names.
std::vector<FileId> image_files(const std::string& image) {
    std::vector<FileId> ids{path_id(image)};
    File f;
    if (!file_open_read(f, image)) return ids;
    std::array<std::uint8_t, 32> head{};
    const std::int64_t got = file_read(f, head.data(), head.size());
    if (got > 0) {
        const ImageKind kind =
            probe_image(f, CBytes(head).first(static_cast<std::size_t>(got)), image);
        for (const std::string& data : files_named_by_image(kind, f, image))
            ids.push_back(path_id(data));
    }
    file_close(f);
    return ids;
}

// Whether the folder `dir` holds (at any depth) one of the image's files.
bool holds_image(const fs::path& dir, const std::string& image) {
    const std::vector<FileId> ids = image_files(image);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const FileId id = path_id(it->path().string());
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) return true;
    }
    return ec.operator bool(); // a folder that cannot be read through is not replaced either
}

Status write_site(const Site& site, const fs::path& folder) {
    std::vector<std::pair<fs::path, const media::ItemSpan*>> media_files;
    for (const std::string& path : paths(site)) {
        const std::optional<Resource> r = resource(site, path);
        const fs::path file = folder / path.substr(1);
        if (r->item != nullptr) {
            media_files.emplace_back(file, r->item);
            continue;
        }
        Status st = write_file(file, [&](const media::Sink& sink) -> Status {
            sink(CBytes(reinterpret_cast<const std::uint8_t*>(r->body.data()), r->body.size()));
            return {};
        });
        if (!st.ok()) return st;
    }
    // Each file's status; the export reports the first failure in the order of paths(), as
    // when the files were written one after the other.
    std::vector<Status> done(media_files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        Result<std::unique_ptr<media::OpenDisc>> opened{Failure{}};
        for (std::size_t i = next++; i < media_files.size() && !failed; i = next++) {
            done[i] = write_file(media_files[i].first, [&](const media::Sink& sink) -> Status {
                // The image is opened at the worker's first medium.
                if (!opened.ok()) {
                    opened = media::open_disc(site.image);
                    if (!opened.ok()) return opened.failure();
                }
                return write_medium(*opened.value()->disc, *media_files[i].second, sink);
            });
            if (!done[i].ok()) failed = true;
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t k = 1; k < std::min(kWorkers, media_files.size()); ++k)
        workers.emplace_back(work);
    work();
    for (std::thread& t : workers)
        t.join();
    for (const Status& st : done)
        if (!st.ok()) return st;
    // The names in each folder written, on disk too.
    std::set<std::string> folders;
    for (const std::string& path : paths(site))
        folders.insert((folder / path.substr(1)).parent_path().string());
    for (const std::string& f : folders)
        if (!sync_folder_of(f + "/.")) return Failure{kExitIo, "Can't write folder: " + f};
    return {};
}

} // namespace

Status export_html(const Site& site, const std::string& dir, bool force) {
    std::error_code ec;
    fs::path target = fs::path(dir).lexically_normal();
    if (target.has_filename() == false && target.has_parent_path())
        target = target.parent_path(); // "out/" is "out"
    // A symbolic link to a folder: the folder is written, the link kept.
    target = path_resolve_links(target.string());
    const fs::file_status status = fs::status(target, ec);
    const bool exists = fs::exists(status);
    ec.clear(); // a folder that is missing is no error
    if (exists && !fs::is_directory(status))
        return Failure{kExitIo, "Can't write to " + dir + ": it is no folder"};
    const bool empty = !exists || fs::is_empty(target, ec);
    if (ec) return Failure{kExitIo, "Can't read folder: " + dir};
    if (!empty && !force)
        return Failure{kExitUsage, dir + " is not empty (--force replaces what it holds)"};
    // --force replaces the folder and all it holds, but never the image being read.
    if (!empty && holds_image(target, site.image))
        return Failure{kExitUsage, dir + " holds the image " + site.image +
                                       " (or a file it reads): --force would delete it"};

    // Written beside it under a name of this run, then renamed into place. A termination
    // signal stops the writing at its next piece; the temporary folder goes, and the process
    // then ends as the signal asked.
    const StopRequests stop;
    std::string temp;
    if (!folder_create_temp(target.string(), temp))
        return Failure{kExitIo, "Can't create folder: " + target.string() + ".part-*"};
    Status st = write_site(site, temp);
    if (stop_requested() != 0) st = Failure{kExitIo, "interrupted"};
    if (st.ok()) {
        if (empty) {
            // A rename replaces an empty folder (or makes the missing one) in one step.
            if (!path_rename(temp, target.string()))
                st = Failure{kExitIo, "Can't rename " + temp + " to " + dir};
        } else if (path_exchange(temp, target.string())) {
            // The two folders swapped in one step: the old one now has the temporary name.
        } else {
            // No swap on this file system: the old folder is moved aside first (onto an
            // empty folder of this run), so that for a moment nothing has the name, but
            // never half of either.
            std::string old;
            if (!folder_create_temp(target.string() + ".old", old) ||
                !path_rename(target.string(), old)) {
                st = Failure{kExitIo, "Can't rename " + dir + " to make room for " + temp};
            } else if (!path_rename(temp, target.string())) {
                path_rename(old, target.string());
                st = Failure{kExitIo, "Can't rename " + temp + " to " + dir};
            }
            if (!old.empty()) fs::remove_all(old, ec);
        }
    }
    // The rename itself, on disk.
    if (st.ok() && !sync_folder_of(target.string()))
        st = Failure{kExitIo, "Can't write the folder that holds " + dir};
    fs::remove_all(temp, ec);
    if (const int sig = stop_requested(); sig != 0) {
        // Interrupted (and, when the signal came after the rename, complete): the process
        // ends as the signal would have ended it.
        end_as_signalled(sig);
    }
    return st;
}

} // namespace pbc::web
