#include "ObletCore/hls/HlsJob.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/OpenSsl.h"
#include "ObletCore/download/FileName.h"
#include "ObletCore/hls/HlsJoin.h"
#include "ObletCore/hls/HlsKeys.h"
#include "ObletCore/hls/HlsPlaced.h"
#include "ObletCore/hls/MediaSniff.h"
#include "ObletCore/hls/TsRemuxer.h"

#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <unistd.h>

#include <glib.h>
#include <openssl/evp.h>

namespace oblet {

namespace {

namespace fs = std::filesystem;

const char* const kStartedOver = "Started over: the stream changed while paused";
const char* const kAudioApart = "Audio saved separately";

using HlsJoin::fileError;

void addNote(std::optional<std::string>& note, const std::string& part) {
    note = note ? *note + ". " + part : part;
}

// Shortest text that reads back as the same double, always with a fraction ("6.0").
std::string durationText(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string sha1Hex(std::string_view text) {
    OpenSsl::keepUntilExit();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
    std::string out;
    char pair[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        out += pair;
    }
    return out;
}

std::string segmentName(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu", index);
    return name;
}

std::string initName(std::size_t index) {
    return index == 0 ? "init" : "init" + std::to_string(index);
}

// The files of `folder` to join, in order: each segment preceded by its init section
// whenever that differs from the previous segment's. Joined fragmented MP4 keeps only
// its first init's track setup, so a stream whose segments use inits of different
// content (a size change, an inserted ad) would play wrong after the change: that
// fails. The same init under another address or key is stored again and joined once.
Result<std::vector<std::string>, JobError> pieceNames(const fs::path& folder,
                                                      const M3u8::Media& media) {
    std::optional<std::size_t> first;
    std::vector<bool> matchesFirst(media.inits.size());
    for (const M3u8::Segment& segment : media.segments) {
        if (!segment.init || matchesFirst[*segment.init]) {
            continue;
        }
        if (!first) {
            first = segment.init;
        }
        auto same = HlsJoin::sameContent(folder, initName(*first), initName(*segment.init));
        if (!same) {
            return same.error();
        }
        if (!same.value()) {
            return JobError::failed(
                "This video changes format partway through and can't be saved as one file");
        }
        matchesFirst[*segment.init] = true;
    }
    std::vector<std::string> names;
    bool initInForce = false;
    for (std::size_t i = 0; i < media.segments.size(); ++i) {
        const bool hasInit = media.segments[i].init.has_value();
        if (hasInit && !initInForce) {
            names.push_back(initName(*first));
        }
        initInForce = hasInit;
        names.push_back(segmentName(i));
    }
    return names;
}

// Stores `data` as `file` through a ".tmp" sibling, so the final name means complete.
std::optional<JobError> writePiece(const std::string& data, const fs::path& file) {
    fs::path temp = file;
    temp += ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fileError({errno, std::generic_category()});
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const std::error_code ec(errno, std::generic_category());
            ::close(fd);
            return fileError(ec);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        return fileError({errno, std::generic_category()});
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        return fileError(ec);
    }
    return std::nullopt;
}

// The offsets in a joined file where a segment begins that the playlist marks as a
// discontinuity; `names` and `starts` as HlsJoin::join took and gave them.
std::vector<std::int64_t> breaksOf(const M3u8::Media& media, const std::vector<std::string>& names,
                                   const std::vector<std::int64_t>& starts) {
    std::vector<std::int64_t> breaks;
    std::size_t segment = 0;
    for (std::size_t i = 0; i < names.size() && i < starts.size(); ++i) {
        if (names[i].starts_with("init")) {
            continue;
        }
        if (segment < media.segments.size() && media.segments[segment].discontinuity &&
            starts[i] > 0) {
            breaks.push_back(starts[i]);
        }
        ++segment;
    }
    return breaks;
}

// The check of one piece before it is stored: decrypted when its key asks for it (only
// plain bytes can be told from a page), then media of the kind its playlist names. A
// page or an empty body is fetched again, and in the end reported as dead links.
HlsFetch::Check pieceCheck(HlsKeys& keys, const std::optional<M3u8::Key>& key,
                           std::int64_t sequence, bool fragmented) {
    return [&keys, key, sequence, fragmented](std::string body) -> HlsFetch::Checked {
        if (key && key->method == "AES-128") {
            // A page is no ciphertext: that it can't be decrypted says nothing of the key.
            if (body.empty() || body.size() % 16 != 0 || MediaSniff::isText(body)) {
                return {.bad = true};
            }
            auto plain = keys.decrypt(body, *key, sequence);
            if (!plain) {
                return {.error = plain.error()};
            }
            body = std::move(plain.value());
        }
        if (!MediaSniff::fitsPlaylist(body, fragmented)) {
            return {.bad = true};
        }
        return {.bytes = std::move(body)};
    };
}

bool isStreamUrl(const std::string& url) {
    const std::string scheme = M3u8::scheme(url);
    return (scheme == "http" || scheme == "https") && M3u8::resolve(url, "").has_value();
}

} // namespace

nlohmann::json HlsJob::Source::toJson() const {
    nlohmann::json json{{"video", video}};
    if (audio) {
        json["audio"] = *audio;
    }
    return json;
}

std::optional<HlsJob::Source> HlsJob::Source::fromJson(const nlohmann::json& json) {
    if (!json.is_object() || !json.contains("video") || !json["video"].is_string()) {
        return std::nullopt;
    }
    Source source;
    source.video = json["video"].get<std::string>();
    if (json.contains("audio") && json["audio"].is_string()) {
        source.audio = json["audio"].get<std::string>();
    }
    return source;
}

HlsJob::HlsJob(JobStart start, Source source, Options options)
    : spec(std::move(start)), source(std::move(source)), options(std::move(options)) {}

HlsJob::~HlsJob() {
    stopSignal.stop();
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

std::unique_ptr<Job> HlsJob::make(JobStart start) {
    if (!isStreamUrl(start.download.url)) {
        return nullptr;
    }
    Source source{start.download.url, std::nullopt};
    if (start.download.audioUrl && isStreamUrl(*start.download.audioUrl)) {
        source.audio = start.download.audioUrl;
    }
    return std::make_unique<HlsJob>(std::move(start), std::move(source));
}

void HlsJob::start() {
    if (started.exchange(true)) {
        return;
    }
    worker = std::thread([this] {
        auto outcome = run();
        spec.finish(outcome.ok() ? JobOutcome(std::move(outcome.value()))
                                 : JobOutcome(outcome.error()));
    });
}

void HlsJob::cancel() {
    if (started.load()) {
        stopSignal.stop();
    }
}

void HlsJob::beat() {
    std::lock_guard guard(spec.progress->lock);
    ++spec.progress->beatCount;
}

void HlsJob::tick() {
    ++segmentsDone;
    std::lock_guard guard(spec.progress->lock);
    spec.progress->segDone = segmentsDone;
}

std::string HlsJob::fingerprint(const M3u8::Media& media) {
    std::string text = std::to_string(media.segments.size()) + "|";
    for (const M3u8::Segment& s : media.segments) {
        text += std::to_string(s.sequence) + ",";
        if (s.byteRange) {
            text += std::to_string(s.byteRange->lower) + "-" + std::to_string(s.byteRange->upper);
        }
        text += "," + durationText(s.duration) + "," + M3u8::lastPathComponent(s.url) + ";";
    }
    // A changed init section changes every joined segment after it.
    for (const M3u8::InitSection& init : media.inits) {
        text += "init," + M3u8::lastPathComponent(init.url) + ",";
        if (init.range) {
            text += std::to_string(init.range->lower) + "-" + std::to_string(init.range->upper);
        }
        text += ";";
    }
    return sha1Hex(text);
}

template <typename Work> auto HlsJob::offPool(Work work) -> decltype(work()) {
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        beat();
    }
    return future.get();
}

Result<fs::path, JobError> HlsJob::fetchInits(HlsFetch& fetch, HlsKeys& keys,
                                              const M3u8::Media& media, const std::string& into) {
    const fs::path folder = spec.workDir / into;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return fileError(ec);
    }
    for (std::size_t i = 0; i < media.inits.size(); ++i) {
        const M3u8::InitSection& init = media.inits[i];
        const fs::path file = folder / initName(i);
        if (fs::exists(file)) {
            continue;
        }
        auto data =
            fetch.get(init.url, init.range, HlsFetch::kSegmentAttempts, HlsFetch::kMaxSegment,
                      pieceCheck(keys, init.key, init.sequence, true));
        if (!data) {
            return data.error();
        }
        if (auto error = writePiece(data.value(), file)) {
            return *error;
        }
    }
    return folder;
}

std::optional<JobError> HlsJob::fetchSegments(HlsFetch& fetch, HlsKeys& keys,
                                              const M3u8::Media& media, const fs::path& folder) {
    for (std::size_t i = 0; i < media.segments.size(); ++i) {
        if (stopSignal.stopped()) {
            return JobError::cancelled();
        }
        const M3u8::Segment& segment = media.segments[i];
        const fs::path file = folder / segmentName(i);
        if (fs::exists(file)) {
            tick();
            continue;
        }
        auto data = fetch.get(
            segment.url, segment.byteRange, HlsFetch::kSegmentAttempts, HlsFetch::kMaxSegment,
            pieceCheck(keys, segment.key, segment.sequence, segment.init.has_value()));
        if (!data) {
            return data.error();
        }
        if (auto error = writePiece(data.value(), file)) {
            return *error;
        }
        {
            std::lock_guard guard(spec.progress->lock);
            spec.progress->downloadedBytes += static_cast<std::int64_t>(data->size());
        }
        tick();
    }
    return std::nullopt;
}

Result<JobResult, JobError> HlsJob::run() {
    std::error_code ec;
    fs::create_directories(spec.workDir, ec);
    if (!ec) {
        fs::create_directories(spec.destDir, ec);
    }
    if (ec) {
        return fileError(ec);
    }
    HlsFetch::Options fetchOptions = options.fetch;
    if (!fetchOptions.beat) {
        fetchOptions.beat = [this] { beat(); };
    }
    HlsFetch fetch(spec.download.headers, spec.cookies, stopSignal, std::move(fetchOptions));
    HlsKeys keys([&fetch](const std::string& url) {
        return fetch.get(url, std::nullopt, HlsFetch::kPlaylistAttempts, HlsFetch::kMaxKey);
    });

    // A master playlist queued as it is (no quality chosen) brings its first variant's
    // separate audio along, so the file is never saved without its sound.
    std::optional<std::string> followedAudio;
    auto video = fetch.media(source.video, &followedAudio);
    if (!video) {
        return video.error();
    }
    const std::optional<std::string> audioUrl = source.audio ? source.audio : followedAudio;
    std::optional<M3u8::Media> audio;
    if (audioUrl) {
        auto media = fetch.media(*audioUrl);
        if (!media) {
            return media.error();
        }
        audio = std::move(media.value());
    }

    std::optional<std::string> note;
    const std::string print = fingerprint(video.value()) + (audio ? fingerprint(*audio) : "");
    const fs::path printFile = spec.workDir / "segments.sha1";
    const auto stored = AtomicFile::read(printFile);
    const bool storedValid =
        stored && g_utf8_validate(stored->data(), static_cast<gssize>(stored->size()), nullptr);
    if (!storedValid || *stored != print) {
        // Segments without a fingerprint of their own can't be trusted either.
        fs::remove_all(spec.workDir / "v", ec);
        fs::remove_all(spec.workDir / "a", ec);
        if (storedValid) {
            addNote(note, kStartedOver);
        }
    }
    if (const std::error_code written = AtomicFile::tryWrite(printFile, print)) {
        return fileError(written);
    }
    {
        std::lock_guard guard(spec.progress->lock);
        spec.progress->segDone = 0;
        spec.progress->segTotal =
            static_cast<int>(video->segments.size() + (audio ? audio->segments.size() : 0));
    }
    segmentsDone = 0;

    // The init sections come first: they alone tell whether the stream can become one
    // file, and that is best known before its segments are fetched.
    auto videoFolder = fetchInits(fetch, keys, video.value(), "v");
    if (!videoFolder) {
        return videoFolder.error();
    }
    auto videoPieces = pieceNames(*videoFolder, video.value());
    if (!videoPieces) {
        return videoPieces.error();
    }
    std::optional<fs::path> audioFolder;
    std::vector<std::string> audioPieces;
    if (audio) {
        auto folder = fetchInits(fetch, keys, *audio, "a");
        if (!folder) {
            return folder.error();
        }
        auto pieces = pieceNames(*folder, *audio);
        if (!pieces) {
            return pieces.error();
        }
        audioFolder = folder.value();
        audioPieces = std::move(pieces.value());
    }
    if (auto error = fetchSegments(fetch, keys, video.value(), *videoFolder)) {
        return *error;
    }
    if (audio) {
        if (auto error = fetchSegments(fetch, keys, *audio, *audioFolder)) {
            return *error;
        }
    }

    if (options.fetched) {
        options.fetched();
    }
    // From here on a stop still counts until the file is placed: the segments stay,
    // so a resumed download joins again without fetching anything.
    const auto stoppedNow = [this] { return stopSignal.stopped(); };
    const std::string base = FileName::baseOf(spec.download.fileName);
    const bool fragmented = video->hasInit();
    const fs::path joinedVideo = spec.workDir / (fragmented ? "video.mp4" : "video.ts");
    auto joined = HlsJoin::join(*videoFolder, videoPieces.value(), joinedVideo, [this] { beat(); });
    if (!joined) {
        return joined.error();
    }
    std::vector<std::int64_t> audioStarts;
    std::optional<fs::path> joinedAudio;
    std::string audioExt;
    if (audio) {
        if (stoppedNow()) {
            return JobError::cancelled();
        }
        audioExt = audio->hasInit() ? "m4a" : HlsJoin::sniffAudioExtension(*audioFolder);
        joinedAudio = spec.workDir / ("audio." + audioExt);
        auto done = HlsJoin::join(*audioFolder, audioPieces, *joinedAudio, [this] { beat(); });
        if (!done) {
            return done.error();
        }
        audioStarts = std::move(done.value());
    }
    {
        const std::int64_t size =
            HlsJoin::fileSize(joinedVideo) + (joinedAudio ? HlsJoin::fileSize(*joinedAudio) : 0);
        std::lock_guard guard(spec.progress->lock);
        spec.progress->downloadedBytes = size;
    }

    fs::path finalFile = joinedVideo;
    std::string wanted = base + ".mp4";
    std::string mime = "video/mp4";
    bool audioApart = joinedAudio.has_value();
    if (!fragmented) {
        // The joined file loses the playlist's discontinuity tags: their offsets go along.
        std::vector<TsRemuxer::Input> inputs{
            {joinedVideo, breaksOf(video.value(), videoPieces.value(), joined.value())}};
        const bool audioConverts = audioExt == "ts" || audioExt == "aac";
        if (joinedAudio && audioConverts) {
            inputs.push_back({*joinedAudio, breaksOf(*audio, audioPieces, audioStarts)});
        }
        if (stoppedNow()) {
            return JobError::cancelled();
        }
        const fs::path remuxed = spec.workDir / "remuxed.mp4";
        auto converted = offPool([&] { return TsRemuxer::remux(inputs, remuxed); });
        if (!converted && converted.error().diskFull) {
            return JobError::diskFull(); // no reason to keep the stream as TS
        }
        if (converted) {
            finalFile = remuxed;
            const bool hasVideo = converted.value();
            wanted = base + (hasVideo ? ".mp4" : ".m4a");
            mime = hasVideo ? "video/mp4" : "audio/mp4";
            audioApart = joinedAudio && !audioConverts;
        } else {
            addNote(note, "Couldn't convert to MP4 (" + converted.error().description +
                              "), saved as MPEG-TS (.ts): open it with VLC or mpv");
            wanted = base + ".ts";
            mime = "video/mp2t";
        }
    } else if (joinedAudio && audioExt == "m4a") {
        if (stoppedNow()) {
            return JobError::cancelled();
        }
        const fs::path mergedFile = spec.workDir / "merged.mp4";
        auto merged =
            offPool([&] { return HlsJoin::merge(joinedVideo, *joinedAudio, mergedFile); });
        if (merged) {
            finalFile = merged.value();
            audioApart = false;
        } else if (merged.error().kind() == JobError::Kind::diskFull) {
            return merged.error();
        }
    }

    if (stoppedNow()) {
        return JobError::cancelled();
    }
    // The separate audio first: the video's note below is what completes the download
    // after a crash, and the audio must be in place by then.
    std::optional<fs::path> placedAudio;
    if (audioApart) {
        auto moved = HlsJoin::place(*joinedAudio, base + ".audio." + audioExt, spec.destDir);
        if (!moved) {
            return moved.error();
        }
        placedAudio = moved.value();
        addNote(note, kAudioApart);
    }
    // Noted before the file shows under its name, as the file job does: until the
    // engine's list says completed, this is what finds the placed file after a crash.
    HlsPlaced mark{.name = FileName::sanitize(wanted), .mime = mime, .note = note};
    auto placed =
        HlsJoin::place(finalFile, wanted, spec.destDir, [&](const FileIdentity& identity) {
            mark.identity = identity;
            return mark.write(spec.workDir);
        });
    if (!placed) {
        if (placedAudio) {
            fs::remove(*placedAudio, ec);
        }
        return placed.error();
    }
    // Spares the next launch a look at the numbered names; the note without it still
    // finds the file, so a disk too full for this loses nothing.
    mark.placed = placed->filename().string();
    (void)mark.write(spec.workDir);
    if (options.placed) {
        options.placed();
    }
    if (stoppedNow()) {
        // Stopped while the files moved (a copy to another disk can take long): the
        // run ends as stopped, so nothing it placed may stay. The segments are still
        // here, so a resume joins again without fetching.
        fs::remove(placed.value(), ec);
        if (placedAudio) {
            fs::remove(*placedAudio, ec);
        }
        fs::remove(spec.workDir / HlsPlaced::kFile, ec);
        return JobError::cancelled();
    }
    // The note stays until the engine has recorded the download completed; it removes
    // the folder then.
    std::vector<fs::path> pieces;
    for (fs::directory_iterator it(spec.workDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != HlsPlaced::kFile) {
            pieces.push_back(it->path());
        }
    }
    for (const fs::path& piece : pieces) {
        fs::remove_all(piece, ec);
    }

    JobResult result;
    result.path = placed->string();
    result.name = placed->filename().string();
    result.mime = mime;
    result.size = HlsJoin::fileSize(placed.value());
    result.note = note;
    return result;
}

} // namespace oblet
