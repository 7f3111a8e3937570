#include "media/media.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "common/lock.h"
#include "common/state.h"
#include "platform/console.h"
#include "player/model.h"

namespace pbc::media {

namespace {

// The program stream is handed to the demuxer, and the TS taken from the muxer, through
// buffers of this size: memory stays the same whatever the span's length.
constexpr int kAvioBuffer = 32 * 1024;
// Bit 5 of the subheader's submode byte: a Form 2 sector.
constexpr std::uint8_t kForm2Bit = 0x20;
constexpr std::size_t kSubmode = 2;

std::once_flag quiet_once;
bool log_asked = false;

void quiet_ffmpeg() {
    std::call_once(quiet_once, [] {
        if (!log_asked) av_log_set_level(AV_LOG_QUIET);
    });
}

std::string av_text(int err) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
    av_strerror(err, buf.data(), buf.size());
    return buf.data();
}

Failure ffmpeg_failure(const std::string& what, int err) {
    return {kExitIo, what + ": " + av_text(err)};
}

std::string item_name(const ItemSpan& span) {
    return "play item " + std::to_string(span.item);
}

// The span's program stream: the 2324 bytes after the subheader of each of its sectors,
// in order; a sector that carries no MPEG (a Form 1 sector, one the image holds no bytes
// for) counts as 2324 zero bytes, which the demuxer passes over as it looks for the next
// pack. Byte p of the stream is thus byte p % 2324 of sector p / 2324, which lets FFmpeg
// seek in it: the demuxer reads the end of a seekable stream for its length, and times the
// pictures of an authored track right only then.
struct PayloadReader {
    static constexpr std::int64_t kPayload =
        static_cast<std::int64_t>(kLongRecordSize - kSubheaderSize);
    // Sectors are read this many at a time where the image holds them in one piece: one
    // read of the file for each, rather than a seek and a read per sector.
    static constexpr std::int64_t kBatch = 64;
    DiscImage& disc;
    std::int64_t first = 0, sectors = 0;
    std::int64_t pos = 0;     // the next byte of the stream
    std::int64_t loaded = -1; // the first sector in `batch`
    std::int64_t count = 0;   // how many sectors `batch` holds
    std::int64_t singly = -1; // sectors before this one are read one by one (a run failed)
    std::vector<std::uint8_t> batch;
    std::string failed; // the file whose read failed

    PayloadReader(DiscImage& d, const ItemSpan& span)
        : disc(d), first(span.address), sectors(std::max<std::int64_t>(span.sectors, 0)),
          batch(static_cast<std::size_t>(kBatch) * kLongRecordSize) {}

    std::int64_t size() const { return sectors * kPayload; }

    Bytes record(std::int64_t i) {
        return Bytes(batch).subspan(static_cast<std::size_t>(i) * kLongRecordSize, kLongRecordSize);
    }

    // A sector that carries no MPEG counts as zeros.
    void blank_unless_form2(std::int64_t i) {
        const Bytes r = record(i);
        if ((r[kSubmode] & kForm2Bit) == 0) std::fill(r.begin(), r.end(), std::uint8_t{0});
    }

    // Sector k of the span into `batch` (with the ones after it when they read at once);
    // false when its read fails.
    bool load(std::int64_t k) {
        if (k >= loaded && k < loaded + count) return true;
        const std::int64_t n = std::min(kBatch, sectors - k);
        if (k >= singly && n > 1 && disc.read_form2_run(first + k, n, batch)) {
            for (std::int64_t i = 0; i < n; ++i)
                blank_unless_form2(i);
            loaded = k;
            count = n;
            return true;
        }
        if (k >= singly) singly = k + n; // a gap or a failure in the run: one by one past it
        loaded = -1;
        count = 0;
        if (!disc.read_form2(first + k, record(0))) {
            failed = disc.failed_read();
            if (!failed.empty()) return false;
            const Bytes r = record(0);
            std::fill(r.begin(), r.end(), std::uint8_t{0}); // no bytes for it in the image
        } else {
            blank_unless_form2(0);
        }
        loaded = k;
        count = 1;
        return true;
    }

    // Up to `n` bytes of the stream into `dst`; 0 at its end, -1 when a read fails.
    std::int64_t read(std::uint8_t* dst, std::size_t n) {
        std::size_t out = 0;
        while (out < n && pos < size()) {
            const std::int64_t k = pos / kPayload;
            if (!load(k)) return -1;
            const auto at = static_cast<std::size_t>(pos % kPayload);
            const std::size_t m = std::min(n - out, static_cast<std::size_t>(kPayload) - at);
            const CBytes from = record(k - loaded).subspan(kSubheaderSize + at, m);
            std::memcpy(dst + out, from.data(), m);
            pos += static_cast<std::int64_t>(m);
            out += m;
        }
        return static_cast<std::int64_t>(out);
    }
};

int read_packet(void* opaque, std::uint8_t* buf, int size) {
    auto* r = static_cast<PayloadReader*>(opaque);
    const std::int64_t n = r->read(buf, static_cast<std::size_t>(size));
    if (n < 0) return AVERROR(EIO);
    return n > 0 ? static_cast<int>(n) : AVERROR_EOF;
}

std::int64_t seek_payload(void* opaque, std::int64_t offset, int whence) {
    auto* r = static_cast<PayloadReader*>(opaque);
    std::int64_t to = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return r->size();
    case SEEK_SET:
        break;
    case SEEK_CUR:
        to += r->pos;
        break;
    case SEEK_END:
        to += r->size();
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (to < 0 || to > r->size()) return AVERROR(EINVAL);
    r->pos = to;
    return to;
}

struct Output {
    const Sink& sink;
    bool stopped = false;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int write_packet(void* opaque, const std::uint8_t* buf, int size) {
#else
int write_packet(void* opaque, std::uint8_t* buf, int size) {
#endif
    auto* o = static_cast<Output*>(opaque);
    if (o->stopped) return AVERROR_EXIT;
    if (!o->sink(CBytes(buf, static_cast<std::size_t>(size)))) {
        o->stopped = true;
        return AVERROR_EXIT;
    }
    return size;
}

// FFmpeg's objects, each freed by its own function.
struct AvioFree {
    void operator()(AVIOContext* c) const {
        av_freep(&c->buffer);
        avio_context_free(&c);
    }
};
using Avio = std::unique_ptr<AVIOContext, AvioFree>;
struct InputFree {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputFree>;
struct MuxerFree {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using Muxer = std::unique_ptr<AVFormatContext, MuxerFree>;
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;
struct ScaleFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Scaler = std::unique_ptr<SwsContext, ScaleFree>;

Result<Avio> make_avio(void* opaque, bool write) {
    auto* buf = static_cast<std::uint8_t*>(av_malloc(kAvioBuffer));
    if (buf == nullptr) return Failure{kExitIo, "Out of memory for FFmpeg's buffers"};
    AVIOContext* c =
        avio_alloc_context(buf, kAvioBuffer, write ? 1 : 0, opaque, write ? nullptr : read_packet,
                           write ? write_packet : nullptr, write ? nullptr : seek_payload);
    if (c == nullptr) {
        av_free(buf);
        return Failure{kExitIo, "Out of memory for FFmpeg's buffers"};
    }
    return Avio(c);
}

// The span's program stream open in FFmpeg's MPEG-PS demuxer, its streams found.
struct Demuxer {
    PayloadReader reader;
    Avio avio;
    Input in;
    Demuxer(DiscImage& d, const ItemSpan& span) : reader(d, span) {}
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // The failure of a read: the image's, when a read of the image failed.
    Failure read_failure(const ItemSpan& span, int err) const {
        if (!reader.failed.empty()) return {kExitIo, "Can't read file: " + reader.failed};
        return ffmpeg_failure("Can't read the MPEG program stream of " + item_name(span), err);
    }
};

Result<std::unique_ptr<Demuxer>> open_demuxer(DiscImage& disc, const ItemSpan& span) {
    quiet_ffmpeg();
    auto d = std::make_unique<Demuxer>(disc, span);
    Result<Avio> avio = make_avio(&d->reader, false);
    if (!avio.ok()) return avio.failure();
    d->avio = std::move(avio.value());
    AVFormatContext* ctx = avformat_alloc_context();
    if (ctx == nullptr) return Failure{kExitIo, "Out of memory for FFmpeg's demuxer"};
    ctx->pb = d->avio.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVInputFormat* ps = av_find_input_format("mpeg");
    if (ps == nullptr) {
        avformat_free_context(ctx);
        return Failure{kExitIo, "FFmpeg has no MPEG program stream demuxer"};
    }
    // On failure avformat_open_input frees the context itself.
    if (const int err = avformat_open_input(&ctx, nullptr, ps, nullptr); err < 0)
        return d->read_failure(span, err);
    d->in.reset(ctx);
    if (const int err = avformat_find_stream_info(ctx, nullptr); err < 0)
        return d->read_failure(span, err);
    return d;
}

// The video stream with the largest picture (a high-resolution still's over its
// low-resolution one), or -1.
int video_stream(const AVFormatContext& in) {
    int best = -1;
    std::int64_t area = -1;
    for (unsigned i = 0; i < in.nb_streams; ++i) {
        const AVCodecParameters& p = *in.streams[i]->codecpar;
        if (p.codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const std::int64_t a = std::int64_t{p.width} * p.height;
        if (a > area) {
            area = a;
            best = static_cast<int>(i);
        }
    }
    return best;
}

int audio_stream(const AVFormatContext& in) {
    for (unsigned i = 0; i < in.nb_streams; ++i)
        if (in.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
    return -1;
}

// The preview of a video stream that JSMpeg cannot decode (a Super Video CD's MPEG-2): its
// pictures decoded, scaled down to at most 352 pixels across and half their height when
// they are taller than 288 lines (480x480 to 352x240, 480x576 to 352x288), and encoded again
// as MPEG-1 of I and P pictures only (JSMpeg skips B pictures). Everything is fixed, one
// thread, bit-exact, so that the same stream gives the same bytes every time; each picture
// goes out as soon as it is encoded (no look-ahead), so that the first is on its way while
// the next are decoded.
struct Preview {
    static constexpr int kMaxWidth = 352;
    static constexpr int kMaxHeight = 288;
    static constexpr int kQuantiser = 4; // a fixed quantiser: no rate control to drift
    Codec dec, enc;
    Scaler scale;
    Frame decoded, scaled;
    Packet coded;
    AVRational ts_base{1, 90000}; // the TS stream's time base, once the muxer has chosen it
    std::int64_t last_pts = AV_NOPTS_VALUE; // of the last picture encoded, in enc's time base
    bool started = false; // an intra picture has been decoded: the pictures from it on go out
};

// The picture rates MPEG-1 can carry.
constexpr std::array<AVRational, 8> kMpeg1Rates = {
    {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}}};

// The MPEG-1 rate nearest `rate`; without one, a PAL picture's 25 or an NTSC's 29.97.
AVRational mpeg1_rate(AVRational rate, int height) {
    if (rate.num <= 0 || rate.den <= 0)
        return height == 288 || height == 576 ? AVRational{25, 1} : kMpeg1Rates[3];
    std::array<AVRational, kMpeg1Rates.size() + 1> list{};
    std::copy(kMpeg1Rates.begin(), kMpeg1Rates.end(), list.begin()); // {0, 0} ends it
    return kMpeg1Rates[static_cast<std::size_t>(av_find_nearest_q_idx(rate, list.data()))];
}

// The preview's size for a picture of w x h: even, and no larger than kMaxWidth x kMaxHeight
// where it was larger (the height halved, so that a frame's two fields fold into one).
std::pair<int, int> preview_size(int w, int h) {
    const int pw = std::min(w, Preview::kMaxWidth);
    const int ph = h > Preview::kMaxHeight ? h / 2 : h;
    return {std::max(pw & ~1, 2), std::max(ph & ~1, 2)};
}

// The decoder and the encoder of `p` for the video stream `src`, the TS stream `dst` set up
// as the encoder's output.
Status open_preview(Preview& p, const AVStream& src, AVStream& dst, const ItemSpan& span) {
    const AVCodecParameters& par = *src.codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par.codec_id);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
    if (decoder == nullptr)
        return Failure{kExitIo, std::string("FFmpeg has no decoder for ") +
                                    avcodec_get_name(par.codec_id) + " video"};
    if (encoder == nullptr) return Failure{kExitIo, "FFmpeg has no MPEG-1 video encoder"};
    if (par.width <= 0 || par.height <= 0)
        return Failure{kExitReject, item_name(span) + " has video of no known size"};
    p.dec.reset(avcodec_alloc_context3(decoder));
    p.enc.reset(avcodec_alloc_context3(encoder));
    p.decoded.reset(av_frame_alloc());
    p.scaled.reset(av_frame_alloc());
    p.coded.reset(av_packet_alloc());
    if (!p.dec || !p.enc || !p.decoded || !p.scaled || !p.coded)
        return Failure{kExitIo, "Out of memory for FFmpeg's preview of " + item_name(span)};
    if (const int err = avcodec_parameters_to_context(p.dec.get(), &par); err < 0)
        return ffmpeg_failure("Can't set up the decoder of " + item_name(span), err);
    p.dec->thread_count = 1;
    p.dec->flags |= AV_CODEC_FLAG_BITEXACT;
    if (const int err = avcodec_open2(p.dec.get(), decoder, nullptr); err < 0)
        return ffmpeg_failure("Can't open the decoder of " + item_name(span), err);

    const AVRational rate =
        mpeg1_rate(src.avg_frame_rate.num > 0 ? src.avg_frame_rate : src.r_frame_rate, par.height);
    const auto [w, h] = preview_size(par.width, par.height);
    AVCodecContext& e = *p.enc;
    e.width = w;
    e.height = h;
    e.pix_fmt = AV_PIX_FMT_YUV420P;
    e.time_base = av_inv_q(rate);
    e.framerate = rate;
    // The picture keeps its shape: the display's aspect spread over the new size.
    if (par.sample_aspect_ratio.num > 0)
        e.sample_aspect_ratio =
            av_mul_q(par.sample_aspect_ratio, AVRational{par.width * h, par.height * w});
    e.gop_size = std::max(1, (rate.num / rate.den + 1) / 2); // an intra picture each half second
    e.max_b_frames = 0;
    e.flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
    e.global_quality = FF_QP2LAMBDA * Preview::kQuantiser;
    e.thread_count = 1;
    if (const int err = avcodec_open2(p.enc.get(), encoder, nullptr); err < 0)
        return ffmpeg_failure("Can't open the MPEG-1 encoder for " + item_name(span), err);
    if (const int err = avcodec_parameters_from_context(dst.codecpar, p.enc.get()); err < 0)
        return ffmpeg_failure("Can't set up the MPEG-TS of " + item_name(span), err);
    dst.time_base = e.time_base;
    dst.avg_frame_rate = rate;

    p.scaled->format = AV_PIX_FMT_YUV420P;
    p.scaled->width = w;
    p.scaled->height = h;
    if (const int err = av_frame_get_buffer(p.scaled.get(), 0); err < 0)
        return ffmpeg_failure("Out of memory for the preview of " + item_name(span), err);
    return {};
}

// What comes out of the encoder (all of it at the end: `frame` null) given to `write`, in
// the TS's time base.
int encode_preview(Preview& p, const AVFrame* frame, const std::function<int(AVPacket&)>& write) {
    if (const int err = avcodec_send_frame(p.enc.get(), frame); err < 0) return err;
    for (;;) {
        const int got = avcodec_receive_packet(p.enc.get(), p.coded.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
        if (got < 0) return got;
        av_packet_rescale_ts(p.coded.get(), p.enc->time_base, p.ts_base);
        if (const int err = write(*p.coded); err < 0) return err;
    }
}

// One packet of the video stream (null: its end) through the decoder, each picture it gives
// scaled and encoded. The packet's times are the TS's already; a picture's comes to the
// encoder's clock, one tick on from the last where two fall together. The pictures before
// the first intra picture (an entry point's B pictures, say) are left out.
int preview_packet(Preview& p, const AVPacket* pkt, const std::function<int(AVPacket&)>& write) {
    const int sent = avcodec_send_packet(p.dec.get(), pkt);
    // A damaged picture is left out, as the still's decoder leaves it.
    if (sent < 0 && sent != AVERROR_INVALIDDATA) return sent;
    for (;;) {
        const int got = avcodec_receive_frame(p.dec.get(), p.decoded.get());
        if (got == AVERROR(EAGAIN)) return 0;
        if (got == AVERROR_EOF) return encode_preview(p, nullptr, write);
        if (got < 0) return got;
        AVFrame& f = *p.decoded;
        if (!p.started && f.pict_type != AV_PICTURE_TYPE_I) {
            av_frame_unref(&f);
            continue;
        }
        p.started = true;
        std::int64_t pts = AV_NOPTS_VALUE;
        if (f.best_effort_timestamp != AV_NOPTS_VALUE)
            pts =
                av_rescale_q_rnd(f.best_effort_timestamp, p.ts_base, p.enc->time_base,
                                 static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (pts == AV_NOPTS_VALUE || (p.last_pts != AV_NOPTS_VALUE && pts <= p.last_pts))
            pts = p.last_pts == AV_NOPTS_VALUE ? 0 : p.last_pts + 1;
        p.last_pts = pts;
        if (const int err = av_frame_make_writable(p.scaled.get()); err < 0) return err;
        p.scale.reset(sws_getCachedContext(
            p.scale.release(), f.width, f.height, static_cast<AVPixelFormat>(f.format),
            p.scaled->width, p.scaled->height, AV_PIX_FMT_YUV420P,
            SWS_BILINEAR | SWS_BITEXACT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (!p.scale) return AVERROR(EINVAL);
        const int scaled = sws_scale(p.scale.get(), f.data, f.linesize, 0, f.height, p.scaled->data,
                                     p.scaled->linesize);
        av_frame_unref(&f);
        if (scaled < 0) return scaled;
        p.scaled->pts = pts;
        if (const int err = encode_preview(p, p.scaled.get(), write); err < 0) return err;
    }
}

// What the TS does with an input stream: its packets copied (MPEG-1 video, MPEG-1 audio
// layer II, what JSMpeg plays), or its pictures decoded and encoded again (Preview).
struct Route {
    int in = -1;  // the input stream
    int out = -1; // the TS stream
    // The TS wants a presentation and a decoding time on every packet, the decoding times
    // rising; the demuxer leaves a time unset where a packet's header carries none (a
    // picture of an authored track may have only its decoding time), and a disc's stream
    // may step back. A packet without a presentation time is presented as long after its
    // decoding as the packet before it was; one without either comes a picture (or an audio
    // frame) after the packet before it; one that steps back comes right after it.
    std::int64_t last_dts = AV_NOPTS_VALUE;
    std::int64_t delay = 0; // presentation time minus decoding time, of the last packet with both
    std::int64_t step = 1;  // a picture's time, in the TS's time base
    std::unique_ptr<Preview> preview; // the video encoded again; none: copied
};

// The times of the TS: a packet's own (or the ones filled in as Route says), moved by
// `shift`, the sum of the steps of the stream's clock so far. Where a stream's decoding time
// steps back more than half a second, or on by more than five (a track made of clips each
// timed from zero), `shift` takes the step out, for every stream, so that the times run on.
// The next pass starts a tenth of a second after the end of the last packet of any stream, so
// that the streams, which start a little apart, all run on.
struct Clock {
    std::int64_t shift = 0;
    std::int64_t back = 0, ahead = 0;  // the steps taken as the clock's, in the TS's time base
    std::int64_t end = AV_NOPTS_VALUE; // where the last packet of any stream ends
    std::int64_t gap = 0;
};

void keep_times_rising(Route& r, Clock& clock, AVPacket& pkt) {
    if (pkt.dts == AV_NOPTS_VALUE && pkt.pts != AV_NOPTS_VALUE) pkt.dts = pkt.pts - r.delay;
    if (pkt.dts == AV_NOPTS_VALUE) {
        // Neither time: the next picture's, already on the TS's clock.
        pkt.dts = r.last_dts == AV_NOPTS_VALUE
                      ? clock.shift
                      : r.last_dts + std::max<std::int64_t>(pkt.duration, r.step);
        pkt.pts = pkt.dts + r.delay;
    } else {
        if (pkt.pts != AV_NOPTS_VALUE && pkt.pts >= pkt.dts) r.delay = pkt.pts - pkt.dts;
        pkt.dts += clock.shift;
        if (pkt.pts != AV_NOPTS_VALUE) pkt.pts += clock.shift;
        if (r.last_dts != AV_NOPTS_VALUE &&
            (pkt.dts < r.last_dts - clock.back || pkt.dts > r.last_dts + clock.ahead)) {
            const std::int64_t step = std::max(clock.end, r.last_dts) + clock.gap - pkt.dts;
            clock.shift += step;
            pkt.dts += step;
            if (pkt.pts != AV_NOPTS_VALUE) pkt.pts += step;
        }
    }
    if (r.last_dts != AV_NOPTS_VALUE && pkt.dts <= r.last_dts) pkt.dts = r.last_dts + 1;
    if (pkt.pts == AV_NOPTS_VALUE) pkt.pts = pkt.dts + r.delay;
    if (pkt.pts < pkt.dts) pkt.pts = pkt.dts;
    r.last_dts = pkt.dts;
    const std::int64_t ends = pkt.dts + std::max<std::int64_t>(pkt.duration, r.step);
    if (clock.end == AV_NOPTS_VALUE || ends > clock.end) clock.end = ends;
}

Status check_copyable(const AVCodecParameters& p, const ItemSpan& span) {
    if (p.codec_type == AVMEDIA_TYPE_VIDEO && p.codec_id != AV_CODEC_ID_MPEG1VIDEO)
        return Failure{kExitReject, item_name(span) + " has " + avcodec_get_name(p.codec_id) +
                                        " video, and only MPEG-1 video plays in the page"};
    if (p.codec_type == AVMEDIA_TYPE_AUDIO && p.codec_id != AV_CODEC_ID_MP2)
        return Failure{kExitReject, item_name(span) + " has " + avcodec_get_name(p.codec_id) +
                                        " audio, and only MPEG-1 audio layer II plays in the page"};
    return {};
}

} // namespace

void ffmpeg_log(bool on) {
    log_asked = on;
    av_log_set_level(on ? AV_LOG_INFO : AV_LOG_QUIET);
}

std::optional<ItemSpan> item_span(const PbcDisc& d, std::uint16_t item) {
    const player::Model model(d);
    const player::Item it = model.item(item);
    if (it.bad) return std::nullopt;
    ItemSpan span;
    span.item = item;
    span.sectors = it.sectors;
    if (item >= vcd::item::kFirstTrack && item <= vcd::item::kLastTrack) {
        for (const TrackStart& t : d.tracks)
            if (t.track == it.track) span.address = t.address;
    } else if (item >= vcd::entries::kFirstItem && item <= vcd::entries::kLastItem) {
        span.address = d.entries[item - vcd::entries::kFirstItem].address;
    } else if (it.segment > 0) {
        const PbcSegment& seg = d.segment_items[static_cast<std::size_t>(it.segment) - 1];
        if (seg.first < 0) return std::nullopt;
        span.address = seg.first;
        span.still = it.still;
        if (it.still) span.sectors = seg.sectors >= 0 ? seg.sectors : vcd::info::kSegmentSectors;
    } else {
        return std::nullopt;
    }
    if (span.sectors <= 0) return std::nullopt;
    span.preview = d.svcd;
    return span;
}

OpenDisc::~OpenDisc() {
    disc.reset(); // closes the BINs it opened, and gives up their locks
    if (img.handle != -1) file_close(img);
}

Result<std::unique_ptr<OpenDisc>> open_disc(const std::string& path, std::FILE* messages) {
    auto od = std::make_unique<OpenDisc>();
    if (!file_open_read(od->img, path)) return Failure{kExitIo, "Can't open file: " + path};
    if (Status locked = lock_for_run(od->img, path, Access::Read); !locked.ok())
        return locked.failure();
    std::array<std::uint8_t, 32> head{};
    if (file_read(od->img, head.data(), head.size()) < 0)
        return Failure{kExitIo, "Can't read file: " + path};
    Result<std::unique_ptr<DiscImage>> disc =
        make_disc(probe_image(od->img, head, path), od->img, path, DiscUse::Read);
    if (!disc.ok()) return disc.failure();
    od->disc = std::move(disc.value());
    // The checks of the volume descriptor may say something; nobody asked to see it.
    std::FILE* sink = messages;
    std::FILE* dropped = nullptr;
    if (sink == nullptr) {
#ifdef _WIN32
        dropped = std::fopen("NUL", "w");
#else
        dropped = std::fopen("/dev/null", "w");
#endif
        if (dropped == nullptr) return Failure{kExitIo, "Can't open the null device"};
        sink = dropped;
    }
    Console con{sink, false};
    State st;
    const Status opened = od->disc->open_track1(st, con);
    if (dropped != nullptr) std::fclose(dropped);
    if (!opened.ok()) return opened.failure();
    return od;
}

Status read_payload(DiscImage& disc, const ItemSpan& span, const Sink& sink) {
    PayloadReader r(disc, span);
    std::array<std::uint8_t, kAvioBuffer> buf{};
    for (;;) {
        const std::int64_t n = r.read(buf.data(), buf.size());
        if (n < 0) return Failure{kExitIo, "Can't read file: " + r.failed};
        if (n == 0) return {};
        if (!sink(CBytes(buf).first(static_cast<std::size_t>(n)))) return {};
    }
}

namespace {

// How the TS carries the span's video.
enum class VideoWay {
    Copy,     // as it is: MPEG-1 only
    Preview,  // encoded again (Preview)
    AsNeeded, // encoded again where JSMpeg cannot play it as it is, or the span asks for it
};

bool needs_preview(const AVCodecParameters& p, const ItemSpan& span) {
    return span.preview || p.codec_id != AV_CODEC_ID_MPEG1VIDEO;
}

Status make_ts(DiscImage& disc, const ItemSpan& span, const Sink& sink, VideoWay way) {
    Result<std::unique_ptr<Demuxer>> opened = open_demuxer(disc, span);
    if (!opened.ok()) return opened.failure();
    Demuxer& d = *opened.value();
    AVFormatContext& in = *d.in;

    std::vector<Route> routes;
    for (const int i : {video_stream(in), audio_stream(in)})
        if (i >= 0) {
            Route r;
            r.in = i;
            routes.push_back(std::move(r));
        }
    if (routes.empty())
        return Failure{kExitReject, item_name(span) + " holds no MPEG video or audio stream"};

    Output sink_state{sink};
    Result<Avio> avio = make_avio(&sink_state, true);
    if (!avio.ok()) return avio.failure();
    AVFormatContext* raw = nullptr;
    if (const int err = avformat_alloc_output_context2(&raw, nullptr, "mpegts", nullptr); err < 0)
        return ffmpeg_failure("FFmpeg has no MPEG-TS muxer", err);
    const Muxer out(raw);
    out->pb = avio.value().get();
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Audio frames share a PES packet for up to 0.7 s, as ffmpeg's own remux does: a TS
    // packet for each 731-byte frame would add a tenth to the stream.
    out->max_delay = 700000;
    for (Route& r : routes) {
        const AVStream* src = in.streams[r.in];
        AVStream* dst = avformat_new_stream(out.get(), nullptr);
        if (dst == nullptr) return Failure{kExitIo, "Out of memory for FFmpeg's muxer"};
        r.out = dst->index;
        const bool video = src->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        if (video && (way == VideoWay::Preview ||
                      (way == VideoWay::AsNeeded && needs_preview(*src->codecpar, span)))) {
            r.preview = std::make_unique<Preview>();
            if (Status ok = open_preview(*r.preview, *src, *dst, span); !ok.ok()) return ok;
            continue;
        }
        if (Status ok = check_copyable(*src->codecpar, span); !ok.ok()) return ok;
        if (const int err = avcodec_parameters_copy(dst->codecpar, src->codecpar); err < 0)
            return ffmpeg_failure("Can't set up the MPEG-TS of " + item_name(span), err);
        dst->codecpar->codec_tag = 0;
        dst->time_base = src->time_base;
    }
    auto write_failure = [&](int err) -> Status {
        if (sink_state.stopped) return {};
        return ffmpeg_failure("Can't write the MPEG-TS of " + item_name(span), err);
    };
    if (const int err = avformat_write_header(out.get(), nullptr); err < 0)
        return write_failure(err);
    // The muxer has chosen its time bases now.
    Clock clock;
    const AVRational tb = out->streams[routes.front().out]->time_base;
    clock.back = av_rescale_q(1, AVRational{1, 2}, tb);
    clock.ahead = av_rescale_q(5, AVRational{1, 1}, tb);
    clock.gap = av_rescale_q(1, AVRational{1, 10}, tb);
    for (Route& r : routes) {
        const AVStream* src = in.streams[r.in];
        const AVRational rate =
            src->avg_frame_rate.num > 0 ? src->avg_frame_rate : src->r_frame_rate;
        if (src->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && rate.num > 0)
            r.step = std::max<std::int64_t>(
                av_rescale_q(1, av_inv_q(rate), out->streams[r.out]->time_base), 1);
        if (r.preview) {
            r.preview->ts_base = out->streams[r.out]->time_base;
            r.preview->dec->pkt_timebase = r.preview->ts_base;
        }
    }

    // The encoder's packets go to the muxer as the demuxer's do. The muxer flushes its
    // buffer to the sink at the end of each packet it writes (its flush_packets), so the
    // first picture is on its way as soon as it is encoded.
    auto write_encoded = [&out](int stream) {
        return [&out, stream](AVPacket& coded) {
            coded.stream_index = stream;
            coded.pos = -1;
            return av_interleaved_write_frame(out.get(), &coded);
        };
    };
    const Packet pkt(av_packet_alloc());
    if (!pkt) return Failure{kExitIo, "Out of memory for FFmpeg's packets"};
    for (;;) {
        const int got = av_read_frame(&in, pkt.get());
        if (got == AVERROR_EOF) break;
        if (got < 0) return d.read_failure(span, got);
        Route* route = nullptr;
        for (Route& r : routes)
            if (r.in == pkt->stream_index) route = &r;
        if (route == nullptr) {
            av_packet_unref(pkt.get());
            continue;
        }
        av_packet_rescale_ts(pkt.get(), in.streams[pkt->stream_index]->time_base,
                             out->streams[route->out]->time_base);
        keep_times_rising(*route, clock, *pkt);
        if (route->preview) {
            const int err = preview_packet(*route->preview, pkt.get(), write_encoded(route->out));
            av_packet_unref(pkt.get());
            if (err < 0) return write_failure(err);
            continue;
        }
        pkt->stream_index = route->out;
        pkt->pos = -1;
        // Takes the packet's reference, whether or not it succeeds.
        if (const int err = av_interleaved_write_frame(out.get(), pkt.get()); err < 0)
            return write_failure(err);
    }
    for (Route& r : routes)
        if (r.preview)
            if (const int err = preview_packet(*r.preview, nullptr, write_encoded(r.out)); err < 0)
                return write_failure(err);
    if (const int err = av_write_trailer(out.get()); err < 0) return write_failure(err);
    avio_flush(out->pb);
    if (out->pb->error < 0) return write_failure(out->pb->error);
    return {};
}

} // namespace

Status remux_ts(DiscImage& disc, const ItemSpan& span, const Sink& sink) {
    return make_ts(disc, span, sink, VideoWay::Copy);
}

Status preview_ts(DiscImage& disc, const ItemSpan& span, const Sink& sink) {
    return make_ts(disc, span, sink, VideoWay::Preview);
}

Status play_ts(DiscImage& disc, const ItemSpan& span, const Sink& sink) {
    return make_ts(disc, span, sink, VideoWay::AsNeeded);
}

Result<std::vector<std::uint8_t>> still_png(DiscImage& disc, const ItemSpan& span) {
    Result<std::unique_ptr<Demuxer>> opened = open_demuxer(disc, span);
    if (!opened.ok()) return opened.failure();
    Demuxer& d = *opened.value();
    AVFormatContext& in = *d.in;
    const int vs = video_stream(in);
    if (vs < 0) return Failure{kExitReject, item_name(span) + " holds no MPEG video stream"};
    const AVCodecParameters& par = *in.streams[vs]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par.codec_id);
    if (decoder == nullptr)
        return Failure{kExitIo, std::string("FFmpeg has no decoder for ") +
                                    avcodec_get_name(par.codec_id) + " video"};
    const Codec dec(avcodec_alloc_context3(decoder));
    if (!dec) return Failure{kExitIo, "Out of memory for FFmpeg's decoder"};
    if (const int err = avcodec_parameters_to_context(dec.get(), &par); err < 0)
        return ffmpeg_failure("Can't set up the decoder of " + item_name(span), err);
    if (const int err = avcodec_open2(dec.get(), decoder, nullptr); err < 0)
        return ffmpeg_failure("Can't open the decoder of " + item_name(span), err);

    const Packet pkt(av_packet_alloc());
    const Frame picture(av_frame_alloc());
    if (!pkt || !picture) return Failure{kExitIo, "Out of memory for FFmpeg's frames"};
    const std::string cant_decode = "Can't decode the picture of " + item_name(span);
    bool have = false, flushed = false;
    while (!have) {
        const int got = avcodec_receive_frame(dec.get(), picture.get());
        if (got == 0) {
            have = true;
            break;
        }
        if (got == AVERROR_EOF) break;
        if (got != AVERROR(EAGAIN)) return ffmpeg_failure(cant_decode, got);
        // The decoder wants more: the next packet of the stream, or the end.
        int read = 0;
        while ((read = av_read_frame(&in, pkt.get())) == 0 && pkt->stream_index != vs)
            av_packet_unref(pkt.get());
        if (read == AVERROR_EOF) {
            if (flushed) break;
            flushed = true;
            if (const int err = avcodec_send_packet(dec.get(), nullptr); err < 0)
                return ffmpeg_failure(cant_decode, err);
            continue;
        }
        if (read < 0) return d.read_failure(span, read);
        const int sent = avcodec_send_packet(dec.get(), pkt.get());
        av_packet_unref(pkt.get());
        if (sent < 0 && sent != AVERROR_INVALIDDATA) return ffmpeg_failure(cant_decode, sent);
    }
    if (!have) return Failure{kExitReject, item_name(span) + " holds no picture that decodes"};

    const int w = picture->width, h = picture->height;
    const Frame rgb(av_frame_alloc());
    if (!rgb) return Failure{kExitIo, "Out of memory for FFmpeg's frames"};
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = w;
    rgb->height = h;
    if (const int err = av_frame_get_buffer(rgb.get(), 0); err < 0)
        return ffmpeg_failure("Out of memory for the picture of " + item_name(span), err);
    const Scaler scale(sws_getContext(w, h, static_cast<AVPixelFormat>(picture->format), w, h,
                                      AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scale)
        return Failure{kExitIo, "Can't convert the picture of " + item_name(span) + " to RGB"};
    if (const int err = sws_scale(scale.get(), picture->data, picture->linesize, 0, h, rgb->data,
                                  rgb->linesize);
        err < 0)
        return ffmpeg_failure("Can't convert the picture of " + item_name(span) + " to RGB", err);

    const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (png == nullptr) return Failure{kExitIo, "FFmpeg has no PNG encoder"};
    const Codec enc(avcodec_alloc_context3(png));
    if (!enc) return Failure{kExitIo, "Out of memory for FFmpeg's encoder"};
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_RGB24;
    enc->time_base = AVRational{1, 25};
    const std::string cant_encode = "Can't encode the picture of " + item_name(span) + " as PNG";
    if (const int err = avcodec_open2(enc.get(), png, nullptr); err < 0)
        return ffmpeg_failure(cant_encode, err);
    if (const int err = avcodec_send_frame(enc.get(), rgb.get()); err < 0)
        return ffmpeg_failure(cant_encode, err);
    if (const int err = avcodec_send_frame(enc.get(), nullptr); err < 0)
        return ffmpeg_failure(cant_encode, err);
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const int got = avcodec_receive_packet(enc.get(), pkt.get());
        if (got == AVERROR_EOF) break;
        if (got < 0) return ffmpeg_failure(cant_encode, got);
        bytes.insert(bytes.end(), pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt.get());
    }
    if (bytes.empty()) return Failure{kExitIo, cant_encode};
    return bytes;
}

} // namespace pbc::media
