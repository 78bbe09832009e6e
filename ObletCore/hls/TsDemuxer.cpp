/*
 * Turns one input file into timed video samples and audio packets, reading only as far as a caller
 * pulls. nextVideo and nextAudio call step until their own queue holds something, and both share
 * one read position, so pulling one kind can leave the other waiting in its queue. In a transport
 * stream, packets go through the PAT and PMT to find the PIDs, then gather into one PES per track,
 * which finishPes hands on with its times. Packed audio skips all that and goes to audioPES frame
 * by frame.
 */
#include "ObletCore/hls/TsDemuxer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace oblet::TsRemuxer {

namespace {

constexpr std::size_t kPacketSize = 188;
constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::size_t kRefillBytes = 0x5E000; // 2048 packets
// An ADTS frame length has 13 bits, at most 8191 bytes, so refilling below this mark normally
// keeps a whole frame in the buffer.
constexpr std::size_t kRawRefillBelow = 10240;
constexpr std::size_t kSmallestAdts = 7;
// Room for the frames that the interleaving of a stream keeps in flight at 40 Mbit/s;
// more would only hold memory.
constexpr std::size_t kSpareBytes = 16 * 1024 * 1024;
constexpr std::int64_t kWrap = std::int64_t{1} << 33;
// Half the 33-bit range: a larger jump between neighbouring stamps is taken as the counter
// wrapping, a smaller one as a real change.
constexpr std::int64_t kWrapDistance = std::int64_t{1} << 32;
constexpr std::string_view kId3TimestampOwner = "com.apple.streaming.transportStreamTimestamp";

bool isAdtsSync(const std::uint8_t* b) {
    // The mask leaves out the MPEG version and CRC bits but demands layer 0: FF F1 and FF F9
    // match, while an MP3 header such as FF FB does not.
    return b[0] == 0xFF && (b[1] & 0xF6) == 0xF0;
}

// The 33-bit time stamp of a PES header (ISO/IEC 13818-1 2.4.3.7); markers ignored.
std::int64_t pesTime(const std::uint8_t* p) {
    return (std::int64_t{(p[0] >> 1) & 7} << 30) | (std::int64_t{p[1]} << 22) |
           (std::int64_t{p[2] >> 1} << 15) | (std::int64_t{p[3]} << 7) | (p[4] >> 1);
}

// The body of a long-form PSI section (ISO/IEC 13818-1 2.4.4): after the 8-byte
// header, before the CRC, cut at the packet's end.
std::span<const std::uint8_t> sectionBody(std::span<const std::uint8_t> payload) {
    if (payload.empty()) {
        return {};
    }
    // The first payload byte tells how many bytes to skip before the section starts.
    std::size_t s = 1 + std::size_t{payload[0]};
    if (payload.size() < s + 8) {
        return {};
    }
    std::size_t length = (std::size_t{payload[s + 1]} & 0x0F) << 8 | payload[s + 2];
    std::size_t start = s + 8;
    // The length counts from behind its own field and includes the 4-byte CRC. With a pointer of 0
    // and a length of 13, the body runs from byte 9 to byte 13: one 4-byte PAT entry. A length of
    // 9 or less gives an empty body.
    std::ptrdiff_t end = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(s + 3 + length) - 4,
                                                  static_cast<std::ptrdiff_t>(payload.size()));
    if (end <= static_cast<std::ptrdiff_t>(start)) {
        return {};
    }
    return payload.subspan(start, static_cast<std::size_t>(end) - start);
}

Failure readFailure(int error) {
    return Failure{std::strerror(error)};
}

} // namespace

bool isTS(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::uint8_t head[kPacketSize + 1];
    std::size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Needs the sync byte at offsets 0 and 188, so a file of a single packet is not taken for a
    // transport stream.
    return got > kPacketSize && head[0] == kSyncByte && head[kPacketSize] == kSyncByte;
}

Demuxer::Demuxer(int fd, bool isTs) : fd(fd), ts(isTs) {
    // Holds a leftover of up to one chunk plus a fresh chunk, so that the resize in refill needn't
    // move the buffer to new memory.
    buf.reserve(kRefillBytes * 2);
}

Demuxer::~Demuxer() {
    ::close(fd);
}

Result<std::unique_ptr<Demuxer>, Failure> Demuxer::open(const std::filesystem::path& file) {
    Failure cantRead{"Can't read " + file.filename().string()};
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return cantRead;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return cantRead;
    }
    // From here the Demuxer owns fd and closes it on every return. isTS opens the file on its own,
    // so the read position of fd is still at the start.
    std::unique_ptr<Demuxer> d(new Demuxer(fd, TsRemuxer::isTS(file)));
    if (d->ts) {
        return d;
    }
    Result<bool, Failure> read = d->refill();
    if (!read) {
        return read.error();
    }
    if (d->buffered() < 5) {
        return Failure{"Empty audio"};
    }
    const std::uint8_t* b = d->buf.data();
    if (isAdtsSync(b) || std::memcmp(b, "ID3", 3) == 0) {
        // Only marks that audio is present; stepRaw never looks up a PID.
        d->audioPID = 0;
        return d;
    }
    return Failure{"This audio format can't go into MP4"};
}

Result<bool, Failure> Demuxer::refill() {
    // Moves the unread bytes to the front, so pointers into buf taken before a refill are stale
    // afterwards. bufStart grows by what bufPos loses, which keeps their sum the file offset that
    // passBreaks compares.
    std::memmove(buf.data(), buf.data() + bufPos, bufEnd - bufPos);
    bufStart += static_cast<std::int64_t>(bufPos);
    bufEnd -= bufPos;
    bufPos = 0;
    if (buf.size() < bufEnd + kRefillBytes) {
        buf.resize(bufEnd + kRefillBytes); // only for an ID3 tag larger than a chunk
    }
    for (;;) {
        ssize_t n = ::read(fd, buf.data() + bufEnd, kRefillBytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return readFailure(errno);
        }
        bufEnd += static_cast<std::size_t>(n);
        // False means the end of the file; the bytes already buffered remain to be used.
        return n > 0;
    }
}

Result<std::size_t, Failure> Demuxer::step() {
    return ts ? stepTs() : stepRaw();
}

Result<std::size_t, Failure> Demuxer::stepTs() {
    if (buffered() < kPacketSize) {
        Result<bool, Failure> more = refill();
        if (!more) {
            return more.error();
        }
        // A partial packet at the end is dropped. The last PES of each track has no successor to
        // finish it, so it is flushed here.
        if (!more.value() || buffered() < kPacketSize) {
            eof = true;
            flushAll();
            return std::size_t{0};
        }
    }
    const std::uint8_t* p = buf.data() + bufPos;
    // Skipping one byte at a time finds the packet boundary again after damage; once
    // out of step, a sync byte counts only when the next packet starts with one too, so
    // a stray 0x47 in the junk doesn't swallow the real packet behind it.
    bool falseSync = !inStep && buffered() > kPacketSize && p[kPacketSize] != kSyncByte;
    if (p[0] != kSyncByte || falseSync) {
        inStep = false;
        bufPos += 1;
        return std::size_t{1};
    }
    inStep = true;
    // Must come before the packet is handled and before bufPos moves: a PES from the old piece is
    // finished under the old run number, and the offset compared is this packet's start.
    passBreaks();
    handlePacket(p);
    bufPos += kPacketSize;
    return kPacketSize;
}

void Demuxer::handlePacket(const std::uint8_t* p) {
    if (!(p[3] & 0x10)) {
        return; // no payload
    }
    std::size_t start = 4;
    if (p[3] & 0x20) {
        // The adaptation field's length byte is followed by that many bytes: 7 puts the payload at
        // byte 12, while 183 fills the packet and leaves none.
        if (p[4] >= 183) {
            return;
        }
        start = 5 + std::size_t{p[4]};
    }
    int pid = (p[1] & 0x1F) << 8 | p[2];
    bool unitStart = (p[1] & 0x40) != 0;
    std::span<const std::uint8_t> payload(p + start, kPacketSize - start);
    if (pid == 0) {
        if (unitStart) {
            parsePat(payload);
        }
    } else if (pid == pmtPID) {
        if (unitStart) {
            parsePmt(payload);
        }
    } else if (Pes* pes = pesFor(pid)) {
        if (unitStart) {
            // The PES length field is not used; a unit ends when the next one starts on the same
            // PID, at a break or at the end of the file.
            if (pes->open) {
                finishPes(pid, pes->bytes);
            }
            pes->bytes.assign(payload.begin(), payload.end());
            // Until a unit start has been seen, payload is ignored, so a file that begins in the
            // middle of a PES doesn't give a truncated unit.
            pes->open = true;
        } else if (pes->open) {
            pes->bytes.insert(pes->bytes.end(), payload.begin(), payload.end());
        }
    }
}

Demuxer::Pes* Demuxer::pesFor(int pid) {
    if (pid < 0) {
        return nullptr;
    }
    if (pid == videoPID) {
        return &videoPes;
    }
    if (pid == audioPID) {
        return &audioPes;
    }
    return nullptr;
}

void Demuxer::parsePat(std::span<const std::uint8_t> payload) {
    // The first program found is kept; later PATs change nothing.
    if (pmtPID >= 0) {
        return;
    }
    std::span<const std::uint8_t> body = sectionBody(payload);
    for (std::size_t i = 0; i + 4 <= body.size(); i += 4) {
        int program = body[i] << 8 | body[i + 1];
        // Program 0 points to the network information, not to a PMT.
        if (program != 0) {
            pmtPID = (body[i + 2] & 0x1F) << 8 | body[i + 3];
            return;
        }
    }
}

void Demuxer::parsePmt(std::span<const std::uint8_t> payload) {
    // Once a stream is chosen, later PMTs are ignored and the PIDs stay fixed.
    if (videoPID >= 0 || audioPID >= 0) {
        return;
    }
    std::span<const std::uint8_t> body = sectionBody(payload);
    if (body.size() < 4) {
        return;
    }
    bool sawUnsupported = false;
    // Skips the PCR PID, the length field and the program descriptors, to reach the first stream
    // entry.
    std::size_t i = 4 + ((std::size_t{body[2]} & 0x0F) << 8 | body[3]);
    while (i + 5 <= body.size()) {
        int type = body[i];
        int pid = (body[i + 1] & 0x1F) << 8 | body[i + 2];
        std::size_t infoLength = (std::size_t{body[i + 3]} & 0x0F) << 8 | body[i + 4];
        switch (type) {
        case 0x1B:
        case 0x24:
            if (videoPID < 0) {
                videoPID = pid;
                videoCodec = type == 0x1B ? Codec::h264 : Codec::hevc;
            }
            break;
        case 0x0F:
            if (audioPID < 0) {
                audioPID = pid;
            }
            break;
        case 0x03:
        case 0x04:
        case 0x81:
        case 0x87:
            sawUnsupported = true;
            break;
        default:
            break;
        }
        i += 5 + infoLength;
    }
    // Other audio matters only when the program has no stream of the accepted type.
    if (audioPID < 0 && sawUnsupported) {
        unsupportedAudio = true;
    }
}

void Demuxer::finishPes(int pid, std::span<const std::uint8_t> p) {
    // Requires the start code, a presentation time and at least one byte behind the header; a PES
    // without its own time is dropped.
    if (p.size() < 14 || p[0] != 0 || p[1] != 0 || p[2] != 1 || std::size_t{p[8]} + 9 >= p.size() ||
        !(p[7] & 0x80)) {
        return;
    }
    std::int64_t pts = pesTime(p.data() + 9);
    std::int64_t dts = pts;
    // Without a decode time of its own, a unit is decoded when it is presented.
    if ((p[7] & 0x40) && p.size() >= 19) {
        dts = pesTime(p.data() + 14);
    }
    std::span<const std::uint8_t> payload = p.subspan(9 + std::size_t{p[8]});
    if (pid == videoPID) {
        if (keepVideo) {
            videoAU(payload, pts, dts);
        }
    } else if (keepAudio) {
        audioPES(payload, pts);
    }
}

void Demuxer::flushAll() {
    for (auto [pid, pes] : {std::pair{videoPID, &videoPes}, std::pair{audioPID, &audioPes}}) {
        if (pes->open) {
            // Cleared first, so a repeated flush does nothing. For packed audio no PES is ever
            // open.
            pes->open = false;
            finishPes(pid, pes->bytes);
            pes->bytes.clear();
        }
    }
}

void Demuxer::passBreaks() {
    const std::int64_t at = bufStart + static_cast<std::int64_t>(bufPos);
    // A break at 1880 leaves the packet at 1692 in run 0 and puts the one at 1880 in run 1.
    // Flushing before the increment gives unfinished units the old number; several breaks can be
    // passed at once.
    while (run < breaks.size() && breaks[run] <= at) {
        flushAll();
        ++run;
    }
}

std::int64_t Demuxer::unwrap(int track, std::int64_t raw) {
    std::int64_t prev = lastRaw[track];
    // After 8589934000, a raw 500 is far more than half the range lower, so 2^33 is added and the
    // result is 8589935092, 1092 ticks later. The opposite branch takes it back when a stamp from
    // before the wrap follows.
    if (prev >= 0 && raw < prev - kWrapDistance) {
        wraps[track] += kWrap;
    } else if (prev >= 0 && raw > prev + kWrapDistance) {
        wraps[track] -= kWrap;
    }
    lastRaw[track] = raw;
    return raw + wraps[track];
}

Result<std::size_t, Failure> Demuxer::stepRaw() {
    if (buffered() < kRawRefillBelow && !eof) {
        Result<bool, Failure> more = refill();
        if (!more) {
            return more.error();
        }
        if (!more.value()) {
            // What is left at the end of the file is still worked through while it could hold a
            // header.
            eof = buffered() < kSmallestAdts;
        }
    }
    if (buffered() < kSmallestAdts) {
        eof = true;
        return std::size_t{0};
    }
    passBreaks();
    const std::uint8_t* b = buf.data() + bufPos;
    std::size_t avail = buffered();
    if (std::memcmp(b, "ID3", 3) == 0 && avail >= 10) {
        // The tag size has 7 bits per byte and leaves out the 10-byte header: 0, 0, 2, 1 means
        // 257, so 267 bytes in all.
        std::size_t size = ((std::size_t{b[6]} & 0x7F) << 21 | (std::size_t{b[7]} & 0x7F) << 14 |
                            (std::size_t{b[8]} & 0x7F) << 7 | (std::size_t{b[9]} & 0x7F)) +
                           10;
        // Nothing is consumed here: the next step looks at the same tag again with more bytes
        // behind it. A tag cut off by the end of the file ends the input.
        if (size > avail) {
            Result<bool, Failure> more = refill();
            if (!more) {
                return more.error();
            }
            if (!more.value()) {
                eof = true;
            }
            return std::size_t{0};
        }
        std::string_view tag(reinterpret_cast<const char*>(b), size);
        std::size_t at = tag.find(kId3TimestampOwner);
        // The owner string is followed by a zero byte and an 8-byte big-endian time, hence 9.
        if (at != std::string_view::npos && size - (at + kId3TimestampOwner.size()) >= 9) {
            const std::uint8_t* t = b + at + kId3TimestampOwner.size() + 1;
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i) {
                v = v << 8 | t[i];
            }
            rawTime = static_cast<std::int64_t>(v & (kWrap - 1));
        }
        bufPos += size;
        return size;
    }
    if (isAdtsSync(b)) {
        std::size_t length = (std::size_t{b[3]} & 3) << 11 | std::size_t{b[4]} << 3 | b[5] >> 5;
        // A length of zero would never move bufPos on, so an impossible one is treated as a false
        // sync.
        if (length < kSmallestAdts) {
            bufPos += 1;
            return std::size_t{1};
        }
        if (length > avail) {
            Result<bool, Failure> more = refill();
            if (!more) {
                return more.error();
            }
            if (!more.value()) {
                eof = true; // the partial frame at the end is dropped
            }
            return std::size_t{0};
        }
        if (keepAudio) {
            audioPES({b, length}, rawTime);
            if (audioTrack) {
                // A frame holds 1024 samples, so this is 1024 * 90000 / rate: 1920 ticks at 48000
                // Hz, 2089 at 44100 Hz, rounded down. The next ID3 time replaces the running
                // value.
                rawTime += 92160000 / audioTrack->sampleRate;
            }
        }
        bufPos += length;
        return length;
    }
    bufPos += 1;
    return std::size_t{1};
}

Result<std::optional<VideoSample>, Failure> Demuxer::nextVideo() {
    // Audio met on the way stays in aq for nextAudio, unless it was dropped.
    while (vq.empty() && !eof) {
        Result<std::size_t, Failure> r = step();
        if (!r) {
            return r.error();
        }
    }
    if (vq.empty()) {
        flushAll();
    }
    if (vq.empty()) {
        return std::optional<VideoSample>();
    }
    VideoSample s = std::move(vq.front());
    vq.pop_front();
    return std::optional(std::move(s));
}

Result<std::optional<AudioPacket>, Failure> Demuxer::nextAudio() {
    while (aq.empty() && !eof) {
        Result<std::size_t, Failure> r = step();
        if (!r) {
            return r.error();
        }
    }
    if (aq.empty()) {
        flushAll();
    }
    if (aq.empty()) {
        return std::optional<AudioPacket>();
    }
    AudioPacket p = std::move(aq.front());
    aq.pop_front();
    return std::optional(std::move(p));
}

void Demuxer::dropVideo() {
    keepVideo = false;
    vq.clear();
}

void Demuxer::dropAudio() {
    keepAudio = false;
    aq.clear();
}

void Demuxer::recycle(std::vector<std::uint8_t> bytes) {
    // A buffer that would exceed the limit is simply freed on return. The capacity is counted, not
    // the size, because clear keeps the memory.
    if (bytes.capacity() > 0 && spareBytes + bytes.capacity() <= kSpareBytes) {
        spareBytes += bytes.capacity();
        bytes.clear();
        spare.push_back(std::move(bytes));
    }
}

std::vector<std::uint8_t> Demuxer::takeBuffer() {
    if (spare.empty()) {
        return {};
    }
    std::vector<std::uint8_t> bytes = std::move(spare.back());
    spare.pop_back();
    // Moving keeps the capacity, so this subtracts exactly what recycle added.
    spareBytes -= bytes.capacity();
    return bytes;
}

} // namespace oblet::TsRemuxer
