/*
 * Writes finished video and audio samples into an MP4 file through libavformat. The calls go open,
 * addVideo and addAudio, start, append for each sample, then finish. They share one State, which
 * owns the library's context, a reused packet and the file descriptor that the context's buffer
 * drains into through writeOut and seekOut. An output that doesn't finish successfully is removed,
 * by finish itself, by cancel or by the destructor.
 */
#include "ObletCore/hls/Mp4Writer.h"

#include "ObletCore/hls/LibAv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oblet::TsRemuxer {

namespace {

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror fails for a code it has no text for; the empty result then makes failureFor use
    // its fallback.
    if (av().av_strerror(code, text, sizeof text) != 0 || text[0] == '\0') {
        return {};
    }
    return text;
}

// The library's own text for the error, else our fallback.
Failure failureFor(int code, const char* fallback) {
    std::string text = avErrorText(code);
    return Failure{text.empty() ? fallback : text,
                   code == AVERROR(ENOSPC) || code == AVERROR(EDQUOT)};
}

// libavformat's own file output flushes every 32 KiB; a larger buffer writes the file
// in big blocks, with far fewer system calls for the same bytes.
constexpr int kOutputBuffer = 1024 * 1024; // bytes

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const std::uint8_t*;
#else
using WrittenBytes = std::uint8_t*;
#endif

// write() may take fewer bytes than asked or be interrupted by a signal, so this loops until all
// are out and then reports the full size.
int writeOut(void* opaque, WrittenBytes bytes, int size) {
    int fd = *static_cast<int*>(opaque);
    int left = size;
    while (left > 0) {
        ssize_t n = ::write(fd, bytes, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return AVERROR(errno);
        }
        bytes += n;
        left -= static_cast<int>(n);
    }
    return size;
}

// The MP4 muxer seeks back to fill in the media data's size once it is known. With AVSEEK_SIZE the
// library asks for the file's size, and the position must not move.
std::int64_t seekOut(void* opaque, std::int64_t offset, int whence) {
    int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? info.st_size : AVERROR(errno);
    }
    off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

bool setExtradata(AVCodecParameters* par, const std::vector<std::uint8_t>& bytes) {
    // Must come from the library's allocator, since freeing the context frees it too. The extra
    // zeroed bytes are the padding that libav's readers may run into.
    par->extradata =
        static_cast<std::uint8_t*>(av().av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) {
        return false;
    }
    std::memcpy(par->extradata, bytes.data(), bytes.size());
    par->extradata_size = static_cast<int>(bytes.size());
    return true;
}

} // namespace

struct Mp4Writer::State {
    std::filesystem::path file;
    int fd = -1;                    // owned; the output file
    AVFormatContext* ctx = nullptr; // owned; its pb (owned too) writes to fd
    AVPacket* packet = nullptr;     // owned
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    AVRational audioBase{1, 1}; // the sample rate, the audio samples' time scale
    // Set once the output is either complete or removed, so that the destructor leaves it alone.
    bool finished = false;

    // Drops the output without writing what is still buffered.
    void freeOutput() {
        if (ctx && ctx->pb) {
            // avio_context_free doesn't free the buffer. It is taken from the context because the
            // library may have replaced the one open allocated.
            av().av_freep(&ctx->pb->buffer);
            av().avio_context_free(&ctx->pb);
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    // Writes what is buffered and closes the file; an AVERROR when either fails.
    int closeOutput() {
        int rc = 0;
        if (ctx && ctx->pb) {
            av().avio_flush(ctx->pb);
            rc = ctx->pb->error;
        }
        // The file is closed in either case, but an earlier write error wins. Clearing fd next
        // keeps freeOutput from closing it twice.
        if (fd >= 0 && ::close(fd) != 0 && rc >= 0) {
            rc = AVERROR(errno);
        }
        fd = -1;
        freeOutput();
        return rc;
    }

    ~State() {
        // avformat_free_context leaves pb alone, so the output must go first, while ctx still
        // leads to it.
        freeOutput();
        if (ctx) {
            av().avformat_free_context(ctx);
        }
        if (packet) {
            av().av_packet_free(&packet);
        }
    }
};

Mp4Writer::Mp4Writer(std::unique_ptr<State> s) : state(std::move(s)) {}

Mp4Writer::~Mp4Writer() {
    if (!state->finished) {
        cancel();
    }
}

Result<std::unique_ptr<Mp4Writer>, Failure> Mp4Writer::open(const std::filesystem::path& file,
                                                            FileType type) {
    if (!libAv()) {
        // Built by hand, because failureFor would call into the library that didn't load.
        return Failure{"Can't load libavformat"};
    }
    auto s = std::make_unique<State>();
    s->file = file;
    const char* format = type == FileType::mp4 ? "mp4" : "ipod";
    int rc = av().avformat_alloc_output_context2(&s->ctx, nullptr, format, file.c_str());
    if (rc < 0 || !s->ctx) {
        return failureFor(rc, "Can't write the MP4");
    }
    // Samples arrive finished: no filter may rewrite them.
    s->ctx->flags &= ~AVFMT_FLAG_AUTO_BSF;
    s->packet = av().av_packet_alloc();
    auto* buffer = static_cast<unsigned char*>(av().av_malloc(kOutputBuffer));
    if (buffer) {
        // The callbacks keep the address of fd, so State must stay where it is on the heap. fd is
        // still -1 here, as nothing is written before start.
        s->ctx->pb =
            av().avio_alloc_context(buffer, kOutputBuffer, 1, &s->fd, nullptr, writeOut, seekOut);
    }
    if (!s->ctx->pb || !s->packet) {
        if (!s->ctx->pb) {
            // Without a pb nothing else owns the buffer; with one, State's destructor frees both.
            av().av_free(buffer);
        }
        return Failure{"Out of memory"};
    }
    // Opened last, so that a failed allocation doesn't truncate an existing file.
    s->fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (s->fd < 0) {
        return failureFor(AVERROR(errno), "Can't write the MP4");
    }
    return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(s)));
}

bool Mp4Writer::addVideo(const VideoFormat& format) {
    AVCodecID id = format.codec == Codec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
    // avformat_query_codec can also answer with a negative code when it doesn't know, so only 1
    // counts as support.
    if (state->video ||
        av().avformat_query_codec(state->ctx->oformat, id, FF_COMPLIANCE_NORMAL) != 1) {
        return false;
    }
    AVStream* st = av().avformat_new_stream(state->ctx, nullptr);
    if (!st) {
        return false;
    }
    st->time_base = AVRational{1, 90000};
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = id;
    par->width = format.width;
    par->height = format.height;
    if (!setExtradata(par, format.config)) {
        return false;
    }
    state->video = st;
    return true;
}

bool Mp4Writer::addAudio(const AudioFormat& format) {
    if (state->audio || format.sampleRate <= 0 ||
        av().avformat_query_codec(state->ctx->oformat, AV_CODEC_ID_AAC, FF_COMPLIANCE_NORMAL) !=
            1) {
        return false;
    }
    AVStream* st = av().avformat_new_stream(state->ctx, nullptr);
    if (!st) {
        return false;
    }
    // One tick is one audio sample, so a frame of 1024 samples lasts 1024 ticks at any rate.
    state->audioBase = AVRational{1, format.sampleRate};
    st->time_base = state->audioBase;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = format.sampleRate;
    par->frame_size = 1024;
    av().av_channel_layout_default(&par->ch_layout, format.channels);
    if (!setExtradata(par, format.config)) {
        return false;
    }
    state->audio = st;
    return true;
}

// The tracks must be added before this. Writing the header may change a stream's time_base, so
// append reads it afresh for each sample.
std::optional<Failure> Mp4Writer::start() {
    int rc = av().avformat_write_header(state->ctx, nullptr);
    if (rc < 0) {
        return failureFor(rc, "Can't write the MP4");
    }
    return std::nullopt;
}

std::optional<Failure> Mp4Writer::append(Track track, const OutputSample& sample) {
    AVStream* st = track == Track::video ? state->video : state->audio;
    if (!st) {
        return Failure{"Couldn't write a sample"};
    }
    AVRational from = track == Track::video ? AVRational{1, 90000} : state->audioBase;
    AVPacket* pkt = state->packet;
    av().av_packet_unref(pkt);
    // Not reference-counted: the muxer copies the bytes out before returning.
    pkt->data = const_cast<std::uint8_t*>(sample.data.data());
    pkt->size = static_cast<int>(sample.data.size());
    pkt->stream_index = st->index;
    // The muxer's time scale may differ from the one asked for: at 1/30000, a video duration of
    // 3003 would become 1001.
    pkt->pts = av().av_rescale_q(sample.pts, from, st->time_base);
    pkt->dts = av().av_rescale_q(sample.dts, from, st->time_base);
    pkt->duration = av().av_rescale_q(sample.duration, from, st->time_base);
    pkt->flags = sample.key ? AV_PKT_FLAG_KEY : 0;
    // av_write_frame doesn't interleave, so callers must append samples in the order they should
    // lie in the file.
    int rc = av().av_write_frame(state->ctx, pkt);
    // The bytes are the caller's and may be gone by the next call, so the reused packet must not
    // keep pointing at them.
    pkt->data = nullptr;
    pkt->size = 0;
    if (rc < 0) {
        return failureFor(rc, "Couldn't write a sample");
    }
    return std::nullopt;
}

// The trailer holds the index players need and passes through the output buffer, so it must come
// before closeOutput. The file is closed even when the trailer fails, and the trailer's error is
// the one reported.
std::optional<Failure> Mp4Writer::finish() {
    int rc = av().av_write_trailer(state->ctx);
    int closed = state->closeOutput();
    if (rc >= 0 && closed >= 0) {
        state->finished = true;
        return std::nullopt;
    }
    Failure failure = failureFor(rc < 0 ? rc : closed, "Couldn't finish the MP4");
    cancel();
    return failure;
}

// Closes the file before removing it and ignores a failed removal. `finished` isn't tested, so a
// call after a successful finish deletes the complete file too.
void Mp4Writer::cancel() {
    state->freeOutput();
    std::error_code ignored;
    std::filesystem::remove(state->file, ignored);
    state->finished = true;
}

} // namespace oblet::TsRemuxer
