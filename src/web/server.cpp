// The navigator's local web server: the site's paths on 127.0.0.1, through cpp-httplib.
#include "web/web.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "common/state.h"
#include "platform/net.h"
#include "platform/stop.h"

namespace pbc::web {

namespace {

constexpr const char* kTsType = "video/mp2t";

} // namespace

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
    const std::string span = header.substr(unit.size());
    const std::size_t dash = span.find('-');
    if (dash == std::string::npos || span.find_first_not_of("0123456789-") != std::string::npos ||
        span.find('-', dash + 1) != std::string::npos)
        return std::nullopt;
    auto number = [](const std::string& digits, std::int64_t& v) {
        if (digits.empty() || digits.size() > 18) return false;
        return std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc{};
    };
    std::int64_t a = 0, b = 0;
    const std::string left = span.substr(0, dash), right = span.substr(dash + 1);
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

} // namespace pbc::web
