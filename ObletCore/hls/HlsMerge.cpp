// The merge of separate audio into the video file: a stream copy through libavformat.
#include "ObletCore/hls/HlsJoin.h"

#include "ObletCore/hls/LibAv.h"

#include <cerrno>
#include <limits>
#include <memory>

namespace oblet::HlsJoin {

namespace {

// One opened source and the index of its chosen stream. The destructor calls libav only when ctx
// is set, so an Input that was never opened needs no loaded library.
struct Input {
    AVFormatContext* ctx = nullptr; // owned
    int stream = -1;
    ~Input() {
        if (ctx) {
            av().avformat_close_input(&ctx);
        }
    }

    bool open(const std::filesystem::path& file, AVMediaType type) {
        // When avformat_open_input fails it frees the context and leaves ctx null; when a later
        // step fails, ctx stays set and the destructor closes it.
        if (av().avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0 ||
            av().avformat_find_stream_info(ctx, nullptr) < 0) {
            return false;
        }
        stream = av().av_find_best_stream(ctx, type, -1, -1, nullptr, 0);
        return stream >= 0;
    }
    AVStream* inStream() const { return ctx->streams[stream]; }
};

// Deletes its file on destruction unless done is set, so each early return in merge leaves no
// partial output behind.
struct Output {
    AVFormatContext* ctx = nullptr; // owned, with its open file
    std::filesystem::path file;
    bool done = false;
    ~Output() {
        if (ctx) {
            // The file is closed first because pb is a member of the context. avio_closep accepts
            // null and nulls the pointer, so this does nothing after merge has closed the file
            // itself.
            av().avio_closep(&ctx->pb);
            av().avformat_free_context(ctx);
        }
        if (!done) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    }
};

struct PacketFree {
    void operator()(AVPacket* p) const { av().av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// The next packet of `input`'s chosen stream; none at the end or on an error.
Packet next(Input& input) {
    Packet p(av().av_packet_alloc());
    while (p && av().av_read_frame(input.ctx, p.get()) >= 0) {
        if (p->stream_index == input.stream) {
            return p;
        }
        // Drops the data of a packet from another stream so the same AVPacket can take the next
        // read.
        av().av_packet_unref(p.get());
    }
    return nullptr;
}

// The time that orders packets for writing: the decode time, or the presentation time when there
// is none.
std::int64_t when(const AVPacket& p) {
    return p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
}

// A failed write of the merged file: a full disk says so, anything else is a failed
// merge (the caller keeps the files apart).
JobError writeFailure(int rc) {
    return rc == AVERROR(ENOSPC) || rc == AVERROR(EDQUOT) ? JobError::diskFull()
                                                          : JobError::failed("merge");
}

} // namespace

Result<std::filesystem::path, JobError> merge(const std::filesystem::path& video,
                                              const std::filesystem::path& audio,
                                              const std::filesystem::path& output) {
    const JobError failure = JobError::failed("merge");
    if (!libAv()) {
        return failure;
    }
    Input v;
    Input a;
    if (!v.open(video, AVMEDIA_TYPE_VIDEO) || !a.open(audio, AVMEDIA_TYPE_AUDIO)) {
        return failure;
    }
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    Output out;
    out.file = output;
    if (av().avformat_alloc_output_context2(&out.ctx, nullptr, "mp4", output.c_str()) < 0 ||
        !out.ctx) {
        return failure;
    }
    AVStream* outs[2] = {};
    Input* ins[2] = {&v, &a};
    for (int i = 0; i < 2; ++i) {
        outs[i] = av().avformat_new_stream(out.ctx, nullptr);
        if (!outs[i] ||
            av().avcodec_parameters_copy(outs[i]->codecpar, ins[i]->inStream()->codecpar) < 0) {
            return failure;
        }
        // The tag comes from the source container and may not be valid in MP4; zero lets the muxer
        // choose its own.
        outs[i]->codecpar->codec_tag = 0;
        // Only a wish: avformat_write_header may replace it, so packets are rescaled later to the
        // value the stream has by then.
        outs[i]->time_base = ins[i]->inStream()->time_base;
    }
    if (int rc = av().avio_open(&out.ctx->pb, output.c_str(), AVIO_FLAG_WRITE); rc < 0) {
        return writeFailure(rc);
    }
    if (int rc = av().avformat_write_header(out.ctx, nullptr); rc < 0) {
        return writeFailure(rc);
    }
    // One packet of lookahead per input, which is what lets the loop below merge the two by time.
    Packet pending[2] = {next(v), next(a)};
    // The video's end in its time base, learnt from its packets; audio past it is cut.
    std::int64_t videoEnd = std::numeric_limits<std::int64_t>::min();
    while (pending[0] || pending[1]) {
        // The earlier packet goes first and video wins a tie, as only a result below zero picks
        // the audio.
        int pick = 0;
        if (!pending[0]) {
            pick = 1;
        } else if (pending[1] &&
                   av().av_compare_ts(when(*pending[1]), a.inStream()->time_base, when(*pending[0]),
                                      v.inStream()->time_base) < 0) {
            pick = 1;
        }
        Packet packet = std::move(pending[pick]);
        // Refilled before the packet is written, so an empty pending[0] below means that the last
        // video packet has already been taken and videoEnd is final.
        pending[pick] = next(*ins[pick]);
        if (pick == 0 && packet->pts != AV_NOPTS_VALUE) {
            videoEnd =
                std::max(videoEnd, packet->pts + std::max<std::int64_t>(packet->duration, 0));
        }
        // While video is still pending its end isn't known, so audio is cut only after that. With
        // video ending at 10 s, a packet starting at 9.98 s is kept and one at 10 s is dropped.
        if (pick == 1 && !pending[0] && packet->pts != AV_NOPTS_VALUE &&
            av().av_compare_ts(packet->pts, a.inStream()->time_base, videoEnd,
                               v.inStream()->time_base) >= 0) {
            continue;
        }
        av().av_packet_rescale_ts(packet.get(), ins[pick]->inStream()->time_base,
                                  outs[pick]->time_base);
        packet->stream_index = pick;
        // The byte position belonged to the source file; -1 means unknown.
        packet->pos = -1;
        // Takes over the packet's data even on failure; the unique_ptr then frees only the empty
        // AVPacket.
        if (int rc = av().av_interleaved_write_frame(out.ctx, packet.get()); rc < 0) {
            return writeFailure(rc);
        }
    }
    if (int rc = av().av_write_trailer(out.ctx); rc < 0) {
        return writeFailure(rc);
    }
    // Closing flushes buffered bytes, so a full disk may show only here. That is why the result is
    // checked before done is set.
    if (int rc = av().avio_closep(&out.ctx->pb); rc < 0) {
        return writeFailure(rc);
    }
    out.done = true;
    return output;
}

} // namespace oblet::HlsJoin
