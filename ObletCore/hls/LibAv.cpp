/*
 * Opens three libav libraries at run time and fills a table with the addresses of their functions.
 * libAv runs load on its first call and hands out the same pointer from then on. The table is all
 * or nothing: one missing library or function gives null, so code that has checked libAv once may
 * call each entry through av.
 */
#include "ObletCore/hls/LibAv.h"

#include <dlfcn.h>

#include <array>
#include <memory>

namespace oblet {

namespace {

// The sonames of the headers compiled against, so the structures agree.
constexpr std::array kLibraries = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// A new function needs both a member in LibAv and a find line here. A member without its line
// stays null, and complete doesn't notice.
std::unique_ptr<LibAv> load() {
    std::array<void*, kLibraries.size()> handles{};
    for (std::size_t k = 0; k < kLibraries.size(); ++k) {
        // Kept open for the life of the process.
        handles[k] = dlopen(kLibraries[k], RTLD_NOW | RTLD_LOCAL);
        if (!handles[k]) {
            return nullptr;
        }
    }
    bool complete = true;
    // Tries each handle in turn, so a caller needn't say which library holds the name. The cast
    // takes its type from the slot, which the header declares from libav's own prototype.
    auto find = [&](auto& slot, const char* name) {
        for (void* handle : handles) {
            if (void* found = dlsym(handle, name)) {
                slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
                return;
            }
        }
        complete = false;
    };
    auto av = std::make_unique<LibAv>();
    find(av->av_strerror, "av_strerror");
    find(av->av_malloc, "av_malloc");
    find(av->av_mallocz, "av_mallocz");
    find(av->av_free, "av_free");
    find(av->av_freep, "av_freep");
    find(av->av_rescale_q, "av_rescale_q");
    find(av->av_compare_ts, "av_compare_ts");
    find(av->av_channel_layout_default, "av_channel_layout_default");
    find(av->av_packet_alloc, "av_packet_alloc");
    find(av->av_packet_free, "av_packet_free");
    find(av->av_packet_unref, "av_packet_unref");
    find(av->av_packet_rescale_ts, "av_packet_rescale_ts");
    find(av->avcodec_parameters_copy, "avcodec_parameters_copy");
    find(av->avformat_open_input, "avformat_open_input");
    find(av->avformat_find_stream_info, "avformat_find_stream_info");
    find(av->avformat_close_input, "avformat_close_input");
    find(av->avformat_alloc_output_context2, "avformat_alloc_output_context2");
    find(av->avformat_free_context, "avformat_free_context");
    find(av->avformat_new_stream, "avformat_new_stream");
    find(av->avformat_query_codec, "avformat_query_codec");
    find(av->avformat_write_header, "avformat_write_header");
    find(av->av_find_best_stream, "av_find_best_stream");
    find(av->av_read_frame, "av_read_frame");
    find(av->av_write_frame, "av_write_frame");
    find(av->av_interleaved_write_frame, "av_interleaved_write_frame");
    find(av->av_write_trailer, "av_write_trailer");
    find(av->avio_open, "avio_open");
    find(av->avio_closep, "avio_closep");
    find(av->avio_alloc_context, "avio_alloc_context");
    find(av->avio_context_free, "avio_context_free");
    find(av->avio_flush, "avio_flush");
    return complete ? std::move(av) : nullptr;
}

} // namespace

// The static's initialization runs once even when threads race to it. A failure is kept too: null
// stays the answer until the process ends.
const LibAv* libAv() {
    // Never freed, like the libraries: a job may still be remuxing while the process exits.
    static const LibAv* const loaded = load().release();
    return loaded;
}

} // namespace oblet
