#include "web/web.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <httplib.h>

#include "common/json.h"
#include "common/state.h"
#include "inspect/report.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/stop.h"
#include "player/model.h"
#include "player/player.h"
#include "web/assets.h"

namespace pbc::web {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTsType = "video/mp2t";
constexpr const char* kPngType = "image/png";

// A path of the page from its relative URL. (Appended rather than "/" + url, which GCC 12
// warns of wrongly in an optimised build.)
std::string rooted(const std::string& url) {
    std::string path = "/";
    path += url;
    return path;
}

std::string trimmed(const std::string& s) {
    const std::size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

std::string media_url(const media::ItemSpan& item) {
    return "media/" + std::to_string(item.item) + (item.still ? ".png" : ".ts");
}

// The play items of the lists of both tables that the disc can play, by number.
std::vector<media::ItemSpan> playable_items(const PbcDisc& d) {
    std::set<std::uint16_t> numbers;
    for (const PbcTable* t : {&d.psd, &d.psd_x})
        for (const PbcList& l : t->lists)
            for (const std::uint16_t item : l.items)
                if (item != 0) numbers.insert(item);
    std::vector<media::ItemSpan> items;
    for (const std::uint16_t n : numbers)
        if (const std::optional<media::ItemSpan> span = media::item_span(d, n))
            items.push_back(*span);
    return items;
}

std::string make_disc_json(const Site& site, const std::string& table) {
    const PbcDisc& d = site.disc;
    const std::string name = site.image.substr(path_name_start(site.image));
    std::string s = "{\n  \"image\": " + json::quote(name) +
                    ",\n  \"after\": " + (site.after ? "true" : "false") +
                    ",\n  \"album\": " + json::quote(trimmed(d.album_id)) +
                    ",\n  \"volume\": " + std::to_string(d.volume_number) +
                    ",\n  \"volumes\": " + std::to_string(d.volume_count) +
                    ",\n  \"table\": " + json::quote(table) +
                    ",\n  \"dot\": " + json::quote(dot_graph(d)) + ",\n  \"nodes\": {";
    // dot_graph names the node of each list of PSD.VCD after where it starts: "u" and its
    // offset in 8-byte units.
    std::map<int, std::string> nodes;
    for (const PbcList& l : d.psd.lists)
        if (l.type != vcd::kEndList)
            nodes.emplace(l.lid, std::string("u").append(std::to_string(l.unit)));
    const char* sep = "";
    for (const auto& [lid, node] : nodes) {
        s += sep + json::quote(std::to_string(lid)) + ": " + json::quote(node);
        sep = ", ";
    }
    s += "},\n  \"items\": {";
    sep = "\n    ";
    for (const media::ItemSpan& item : site.items) {
        s += sep + json::quote(std::to_string(item.item)) +
             ": {\"kind\": " + json::quote(item.still ? "still" : "motion") +
             ", \"url\": " + json::quote(media_url(item)) +
             ", \"sectors\": " + std::to_string(item.sectors) + "}";
        sep = ",\n    ";
    }
    return s + (site.items.empty() ? "}\n}\n" : "\n  }\n}\n");
}

const Asset* find_asset(const std::string& path) {
    for (const Asset& a : assets())
        if (path == a.path) return &a;
    return nullptr;
}

// "/media/N.ts" or "/media/N.png": N in decimal, without leading zeros, as media_url writes it.
const media::ItemSpan* find_item(const Site& site, const std::string& path) {
    const std::string prefix = "/media/";
    if (path.rfind(prefix, 0) != 0) return nullptr;
    for (const media::ItemSpan& item : site.items)
        if (path == rooted(media_url(item))) return &item;
    return nullptr;
}

} // namespace

std::string play_json(const PbcDisc& disc) {
    return player::play_json(disc, {});
}

Site make_site(const std::string& image, bool after, PbcDisc disc) {
    Site site;
    site.image = image;
    site.after = after;
    site.disc = std::move(disc);
    site.items = playable_items(site.disc);
    site.play_json = play_json(site.disc);
    site.disc_json = make_disc_json(site, player::Model(site.disc).table().psd_name);
    return site;
}

std::optional<Resource> resource(const Site& site, const std::string& path) {
    if (const Asset* a = find_asset(path == "/" ? "/index.html" : path))
        return Resource{a->type, std::string_view(a->data, a->size)};
    if (path == "/disc.json") return Resource{kJsonType, site.disc_json};
    if (path == "/play.json") return Resource{kJsonType, site.play_json};
    if (const media::ItemSpan* item = find_item(site, path))
        return Resource{item->still ? kPngType : kTsType, "", item};
    return std::nullopt;
}

std::vector<std::string> paths(const Site& site) {
    std::vector<std::string> out;
    for (const Asset& a : assets())
        out.emplace_back(a.path);
    out.emplace_back("/disc.json");
    out.emplace_back("/play.json");
    for (const media::ItemSpan& item : site.items)
        out.push_back(rooted(media_url(item)));
    return out;
}

Status write_medium(DiscImage& disc, const media::ItemSpan& item, const media::Sink& sink) {
    if (!item.still) return media::remux_ts(disc, item, sink);
    Result<std::vector<std::uint8_t>> png = media::still_png(disc, item);
    if (!png.ok()) return png.failure();
    sink(CBytes(png.value().data(), png.value().size()));
    return {};
}

// ---------------------------------------------------------------------------------------
// The server.

namespace {

// Set once a termination signal came: streams stop at their next piece.
std::atomic<bool> g_stopping{false};
// The lengths of the items' streams, learnt from a first full pass, never their bytes.
class Lengths {
  public:
    std::optional<std::int64_t> get(std::uint16_t item) {
        const std::lock_guard<std::mutex> hold(mutex_);
        const auto it = lengths_.find(item);
        if (it == lengths_.end()) return std::nullopt;
        return it->second;
    }
    void set(std::uint16_t item, std::int64_t length) {
        const std::lock_guard<std::mutex> hold(mutex_);
        lengths_[item] = length;
    }
    void forget(std::uint16_t item) {
        const std::lock_guard<std::mutex> hold(mutex_);
        lengths_.erase(item);
    }

  private:
    std::mutex mutex_;
    std::map<std::uint16_t, std::int64_t> lengths_;
};

// A request's Host as the page's own: 127.0.0.1 or localhost, with this port or none. Any
// other name (a DNS rebinding of another site to this address) is refused.
bool own_host(const std::string& host, int port) {
    std::string h;
    for (const char c : host)
        h += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string p = ":";
    p += std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost"})
        if (h == name || h == name + p) return true;
    return false;
}

// The one byte range of a Range header ("bytes=A-B", "bytes=A-", "bytes=-N") over `size`
// bytes: nothing when there is no header, or one the server does not take (a malformed one,
// several ranges), which is then answered with the whole; `unsatisfiable` when it lies past
// the end.
struct ByteRange {
    std::int64_t first = 0, length = 0;
};
std::optional<ByteRange> parse_range(const std::string& header, std::int64_t size,
                                     bool& unsatisfiable) {
    unsatisfiable = false;
    const std::string unit = "bytes=";
    if (header.rfind(unit, 0) != 0) return std::nullopt;
    const std::string spec = header.substr(unit.size());
    const std::size_t dash = spec.find('-');
    if (dash == std::string::npos || spec.find_first_not_of("0123456789-") != std::string::npos ||
        spec.find('-', dash + 1) != std::string::npos)
        return std::nullopt;
    auto number = [](const std::string& digits, std::int64_t& v) {
        if (digits.empty() || digits.size() > 18) return false;
        return std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc{};
    };
    std::int64_t a = 0, b = 0;
    const std::string left = spec.substr(0, dash), right = spec.substr(dash + 1);
    if (left.empty()) {
        if (!number(right, b)) return std::nullopt;
        if (b == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        a = std::max<std::int64_t>(0, size - b);
        return ByteRange{a, size - a};
    }
    if (!number(left, a)) return std::nullopt;
    if (right.empty()) {
        b = size - 1;
    } else {
        if (!number(right, b) || b < a) return std::nullopt;
        b = std::min(b, size - 1);
    }
    if (a >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    return ByteRange{a, b - a + 1};
}

class Server {
  public:
    explicit Server(const Site& site) : site_(site) {}

    void handle(const httplib::Request& req, httplib::Response& res);
    int port = 0;

  private:
    // Answers with the bytes of `size` that the request's range asks for, given by
    // `provide(first, length, sink)`.
    void answer(const httplib::Request& req, httplib::Response& res, const std::string& type,
                std::int64_t size,
                std::function<bool(std::int64_t, std::int64_t, httplib::DataSink&)> provide);
    void answer_stream(const httplib::Request& req, httplib::Response& res,
                       const media::ItemSpan& item);

    const Site& site_;
    Lengths lengths_;
};

void refuse(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(why + "\n", "text/plain; charset=utf-8");
}

void Server::answer(const httplib::Request& req, httplib::Response& res, const std::string& type,
                    std::int64_t size,
                    std::function<bool(std::int64_t, std::int64_t, httplib::DataSink&)> provide) {
    // The server answers ranges itself: the library's own handling of them trusts the
    // header's numbers (a range past the end gives a wrong length), so the request is left
    // with none for it to apply.
    const std::string header = req.get_header_value("Range");
    const_cast<httplib::Request&>(req).ranges.clear();
    bool unsatisfiable = false;
    const std::optional<ByteRange> range =
        header.empty() ? std::nullopt : parse_range(header, size, unsatisfiable);
    res.set_header("Accept-Ranges", "bytes");
    if (unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        refuse(res, 416, "Range Not Satisfiable");
        return;
    }
    std::int64_t first = 0, length = size;
    if (range) {
        first = range->first;
        length = range->length;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(first + length - 1) + "/" +
                                            std::to_string(size));
    } else {
        res.status = 200;
    }
    if (length == 0) {
        res.set_content("", type.c_str());
        return;
    }
    res.set_content_provider(
        static_cast<std::size_t>(length), type.c_str(),
        [first, provide](std::size_t offset, std::size_t n, httplib::DataSink& sink) {
            return provide(first + static_cast<std::int64_t>(offset), static_cast<std::int64_t>(n),
                           sink);
        });
}

// The bytes [from, from + n) of an item's stream, remuxed from its start for every request
// (memory stays flat; only the stream's length is kept).
// `ended_short` is set when the stream ended before `from + n`: the image changed since its
// length was learnt.
bool stream_slice(DiscImage& disc, const media::ItemSpan& item, std::int64_t from, std::int64_t n,
                  httplib::DataSink& sink, bool& ended_short) {
    const std::int64_t to = from + n;
    std::int64_t pos = 0;
    bool sent = true;
    const Status st = write_medium(disc, item, [&](CBytes b) {
        if (g_stopping.load()) return sent = false;
        const std::int64_t start = pos, end = pos + static_cast<std::int64_t>(b.size());
        pos = end;
        const std::int64_t s = std::max(start, from), e = std::min(end, to);
        if (s < e && !sink.write(reinterpret_cast<const char*>(b.data()) + (s - start),
                                 static_cast<std::size_t>(e - s)))
            return sent = false;
        return end < to;
    });
    ended_short = st.ok() && sent && pos < to;
    return st.ok() && sent && pos >= to;
}

void Server::answer_stream(const httplib::Request& req, httplib::Response& res,
                           const media::ItemSpan& item) {
    // The image is opened for each request, its shared lock held while the stream is read.
    Result<std::unique_ptr<media::OpenDisc>> opened = media::open_disc(site_.image);
    if (!opened.ok()) {
        refuse(res, 503, opened.failure().message);
        return;
    }
    std::shared_ptr<media::OpenDisc> disc = std::move(opened.value());
    const std::uint16_t number = item.item;
    std::optional<std::int64_t> size = lengths_.get(number);
    const bool needs_size = req.method == "HEAD" || req.has_header("Range");
    if (!size && needs_size) {
        // A length is needed before the first byte: a pass that only counts.
        std::int64_t counted = 0;
        const Status st = write_medium(*disc->disc, item, [&](CBytes b) {
            counted += static_cast<std::int64_t>(b.size());
            return !g_stopping.load();
        });
        if (!st.ok() || g_stopping.load()) {
            refuse(res, 500, st.ok() ? "stopping" : st.failure().message);
            return;
        }
        lengths_.set(number, counted);
        size = counted;
    }
    Lengths* lengths = &lengths_;
    if (size) {
        // A stream shorter than its length now (its image changed under the server) fails
        // this answer; the next request learns its length again.
        answer(req, res, kTsType, *size,
               [disc, item, lengths](std::int64_t from, std::int64_t n, httplib::DataSink& sink) {
                   bool ended_short = false;
                   const bool ok = stream_slice(*disc->disc, item, from, n, sink, ended_short);
                   if (ended_short) lengths->forget(item.item);
                   return ok;
               });
        return;
    }
    // The first full pass: sent as it is made (chunked), its length kept once it is whole.
    res.status = 200;
    res.set_header("Accept-Ranges", "bytes");
    res.set_chunked_content_provider(kTsType, [disc, item, lengths](std::size_t,
                                                                    httplib::DataSink& sink) {
        std::int64_t total = 0;
        bool sent = true;
        const Status st = write_medium(*disc->disc, item, [&](CBytes b) {
            if (g_stopping.load() || !sink.write(reinterpret_cast<const char*>(b.data()), b.size()))
                return sent = false;
            total += static_cast<std::int64_t>(b.size());
            return true;
        });
        if (!st.ok() || !sent) return false;
        lengths->set(item.item, total);
        sink.done();
        return true;
    });
}

void Server::handle(const httplib::Request& req, httplib::Response& res) {
    const std::optional<Resource> r = resource(site_, req.path);
    if (!r) {
        const_cast<httplib::Request&>(req).ranges.clear();
        refuse(res, 404, "Not Found");
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    if (r->item != nullptr && !r->item->still) {
        answer_stream(req, res, *r->item);
        return;
    }
    if (r->item == nullptr) {
        const std::string_view body = r->body;
        answer(req, res, r->type, static_cast<std::int64_t>(body.size()),
               [body](std::int64_t from, std::int64_t n, httplib::DataSink& sink) {
                   return sink.write(body.data() + from, static_cast<std::size_t>(n));
               });
        return;
    }
    // A still: its picture decoded for the request, whole (it is small).
    Result<std::unique_ptr<media::OpenDisc>> opened = media::open_disc(site_.image);
    if (!opened.ok()) {
        const_cast<httplib::Request&>(req).ranges.clear();
        refuse(res, 503, opened.failure().message);
        return;
    }
    auto png = std::make_shared<std::string>();
    const Status st = write_medium(*opened.value()->disc, *r->item, [&](CBytes b) {
        png->append(reinterpret_cast<const char*>(b.data()), b.size());
        return true;
    });
    opened.value().reset();
    if (!st.ok()) {
        const_cast<httplib::Request&>(req).ranges.clear();
        refuse(res, 500, st.failure().message);
        return;
    }
    answer(req, res, r->type, static_cast<std::int64_t>(png->size()),
           [png](std::int64_t from, std::int64_t n, httplib::DataSink& sink) {
               return sink.write(png->data() + from, static_cast<std::size_t>(n));
           });
}

// At most this many connections are served at once (a thread each); more wait their turn.
// A page holds one while an item plays; the rest are for other pages and for clients that
// connect and say nothing, which hold one until kKeepAlive or kRequestTime ends it.
constexpr std::size_t kThreads = 32;

// What one request may send before it has been read whole, and how long it may take to: the
// library bounds the length of each line of a request, but neither how many header lines
// come (memory, which a client could fill) nor how long they take (a client sending a byte
// every few seconds would keep a thread forever). A browser sends a few hundred bytes at once.
constexpr std::size_t kRequestBytes = 32 * 1024;
constexpr auto kRequestTime = std::chrono::seconds(2);
// How long a connection may wait for its next request, and a write for the client to take
// bytes.
constexpr auto kKeepAlive = std::chrono::seconds(2);
constexpr auto kWriteTime = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

// Waits until `sock` is ready for `events` or `until` has passed, in slices, so that a
// stopping server (`listening` closed) is seen soon; false when the time ran out or the
// socket failed.
bool wait_socket(Socket sock, bool write, Clock::time_point until,
                 const std::atomic<socket_t>& listening) {
    while (listening != INVALID_SOCKET) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        const SocketWait got =
            socket_wait(sock, write, static_cast<int>(std::min<long long>(left, 100)));
        if (got != SocketWait::Timeout) return got == SocketWait::Ready;
    }
    return false;
}

// One request on a connection, read within kRequestBytes and kRequestTime of its start, its
// answer written as the client takes it (each write waits up to kWriteTime).
class RequestStream final : public httplib::Stream {
  public:
    RequestStream(Socket sock, const std::atomic<socket_t>& listening)
        : sock_(sock), listening_(listening), deadline_(Clock::now() + kRequestTime) {}

    bool is_readable() const override {
        return pos_ < end_ || wait_socket(sock_, false, deadline_, listening_);
    }
    bool is_writable() const override {
        if (!wait_socket(sock_, true, Clock::now() + kWriteTime, listening_)) return false;
        // A client that has gone away: its socket reads as ended.
        return !socket_peer_gone(sock_);
    }
    // Whether the request was cut short, by its size or its time: the connection then ends.
    bool cut = false;

    ssize_t read(char* ptr, std::size_t size) override {
        if (pos_ == end_) {
            if (taken_ >= kRequestBytes || !is_readable()) {
                cut = true;
                return -1;
            }
            const ssize_t got = socket_read(sock_, buffer_.data(),
                                            std::min(buffer_.size(), kRequestBytes - taken_));
            if (got <= 0) return got;
            taken_ += static_cast<std::size_t>(got);
            pos_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(size, end_ - pos_);
        std::memcpy(ptr, buffer_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        if (!is_writable()) return -1;
        return socket_write(sock_, ptr, size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        socket_address(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        socket_address(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

  private:
    Socket sock_;
    const std::atomic<socket_t>& listening_;
    Clock::time_point deadline_;
    std::array<char, 4096> buffer_{};
    std::size_t pos_ = 0, end_ = 0, taken_ = 0;
};

// The library's server, each of its connections read through RequestStream: kept alive for
// up to 100 requests while the next comes within kKeepAlive.
class HttpServer final : public httplib::Server {
    bool process_and_close_socket(socket_t sock) override {
        bool ok = true;
        for (int count = 100; count > 0 && ok; --count) {
            if (!wait_socket(sock, false, Clock::now() + kKeepAlive, svr_sock_)) break;
            RequestStream stream(sock, svr_sock_);
            bool closed = false;
            ok = process_request(stream, count == 1, closed, nullptr) && !closed && !stream.cut;
        }
        socket_close(sock);
        return ok;
    }
};

} // namespace

Status serve(const Site& site, int port, std::FILE* out) {
    g_stopping = false;
    HttpServer http;
    Server server(site);
    http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    // SO_REUSEADDR alone (the library's default adds SO_REUSEPORT, with which a second
    // server would share the port instead of being refused it).
    http.set_socket_options([](int sock) { socket_own_port(sock); });
    // Bounds on what one connection takes: the library refuses request lines and header
    // lines over 8 KiB and bodies over the payload limit; RequestStream bounds a request's
    // whole size and time, and HttpServer how long a connection waits for the next.
    http.set_payload_max_length(64 * 1024);
    http.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        // One Host, the page's own (a request with two is malformed, whichever comes first).
        if (req.get_header_value_count("Host") > 1) {
            const_cast<httplib::Request&>(req).ranges.clear();
            refuse(res, 400, "Bad Request: more than one Host");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!own_host(req.get_header_value("Host"), server.port)) {
            const_cast<httplib::Request&>(req).ranges.clear();
            refuse(res, 421,
                   "Misdirected Request: this server answers for 127.0.0.1 and "
                   "localhost only");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            const_cast<httplib::Request&>(req).ranges.clear();
            res.set_header("Allow", "GET, HEAD");
            refuse(res, 405, "Method Not Allowed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.Get(".*",
             [&](const httplib::Request& req, httplib::Response& res) { server.handle(req, res); });

    // A termination signal stops the server, which then ends as a run that succeeded.
    const StopRequests stop;
    if (!stop.ok) return Failure{kExitIo, "Can't serve: the stop signals cannot be caught"};
    const std::string where = "127.0.0.1:" + std::to_string(port);
    if (port == 0) {
        server.port = http.bind_to_any_port("127.0.0.1");
        if (server.port <= 0) return Failure{kExitIo, "Can't listen on 127.0.0.1"};
    } else {
        if (!http.bind_to_port("127.0.0.1", port))
            return Failure{kExitIo, "Can't listen on " + where};
        server.port = port;
    }
    std::fprintf(out, "Serving %s at http://127.0.0.1:%d/\n", site.image.c_str(), server.port);
    std::fflush(out);
    std::atomic<bool> listening{true};
    std::thread listener([&] {
        http.listen_after_bind();
        listening = false;
    });
    while (listening && !wait_for_stop(200)) {
    }
    g_stopping = true;
    http.stop();
    listener.join();
    return {};
}

// ---------------------------------------------------------------------------------------
// The export.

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

// The files that the image is read from: the image, and the BIN files of a cue sheet.
std::vector<FileId> image_files(const std::string& image) {
    std::vector<FileId> ids{path_id(image)};
    File f;
    if (!file_open_read(f, image)) return ids;
    std::array<std::uint8_t, 32> head{};
    const std::int64_t got = file_read(f, head.data(), head.size());
    if (got > 0 &&
        probe_image(CBytes(head).first(static_cast<std::size_t>(got)), image) == ImageKind::Cue)
        for (const std::string& bin : files_named_by_cue(f, image))
            ids.push_back(path_id(bin));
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
