#include "alac/m4a/m4a_writer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "alac/core/alac_session.h"
#include "alac/file_names.h"
#include "alac/m4a/m4a_moov.h"
#include "platform/file_identity.h"

namespace tq {

namespace {

constexpr std::size_t kMinMagicCookieBytes = 24;

ByteVector build_ftyp() {
    ByteVector p;
    append_fourcc(p, "M4A ");
    append_be32(p, 0);
    append_fourcc(p, "M4A ");
    append_fourcc(p, "mp42");
    append_fourcc(p, "isom");
    return make_box("ftyp", p);
}

// A track whose only sample lasts one tick of the time scale is what old
// QuickTime files of uncompressed audio look like, and common readers (FFmpeg
// among them) read it as such: chunk-wise, with a sample size of 0, so the one
// ALAC packet comes out empty and does not decode. The tables would be right;
// a file no one can play is refused instead.
constexpr const char* kSingleFrameRefusal = "input has only one sample frame; M4A output needs at least two";

bool is_single_frame(const std::vector<std::uint32_t>& packet_frames) {
    return packet_frames.size() == 1 && packet_frames[0] == 1;
}

}  // namespace

bool m4a_can_hold(const AudioFormat& format, std::string& error) {
    if (format.sample_rate > kMaxM4aSampleRate) {
        error = "sample rate " + std::to_string(format.sample_rate) + " Hz cannot be stored in an M4A file";
        return false;
    }
    if (format.frames_present != 0 &&
        largest_packet_bytes_total(format, format.frames_present) + 8 > kMaxMdatBytes) {
        error = "input is too long for one M4A file: its ALAC data could exceed the 32-bit mdat limit";
        return false;
    }
    if (format.frames_present == 1) {
        error = kSingleFrameRefusal;
        return false;
    }
    return true;
}

bool M4aWriter::load_artwork(std::string& error) {
    const std::string ext = lower_extension_of(tags_.artwork);
    if (ext == ".jpg" || ext == ".jpeg") {
        artwork_type_ = kArtworkTypeJpeg;
    } else if (ext == ".png") {
        artwork_type_ = kArtworkTypePng;
    } else {
        error = "artwork must be JPEG or PNG";
        return false;
    }
    std::ifstream in(tags_.artwork, std::ios::binary);
    if (!in.is_open()) {
        error = "could not open artwork file";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.fail() ? -1 : static_cast<std::streamoff>(in.tellg());
    if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxArtworkBytes) {
        error = "artwork file is empty or too large";
        return false;
    }
    in.seekg(0, std::ios::beg);
    artwork_.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(artwork_.data()), size);
    if (in.fail() || in.gcount() != size) {
        error = "failed reading artwork file";
        return false;
    }
    return true;
}

bool M4aWriter::open(const std::string& path, const AudioFormat& format, const TagSet& tags, bool overwrite,
                     std::string& error) {
    error.clear();
    path_ = path;
    format_ = format;
    tags_ = tags;
    packet_sizes_.clear();
    packet_frames_.clear();
    payload_bytes_ = 0;
    finalized_ = false;
    artwork_.clear();
    artwork_type_ = 0;

    // A link is followed, as the other programs follow it: a link to
    // nothing yet makes its target.
    std::error_code missing;
    if (!overwrite && std::filesystem::exists(std::filesystem::status(path_, missing))) {
        error = "output file already exists (use --overwrite)";
        return false;
    }
    if (!tags_.artwork.empty() && !load_artwork(error)) return false;

    staged_ = std::make_unique<platform::StagedOutput>(
        path_, platform::hidden_temporary_name("tq-alac"),
        overwrite ? platform::ExistingOutput::replace : platform::ExistingOutput::keep);
    if (!staged_->open()) {
        error = "could not create M4A output: " + staged_->reason();
        return false;
    }
    if (!staged_->seeks()) {
        error = "output is not seekable; M4A output needs a file that can be rewritten";
        return false;
    }
    if (!stream_.adopt(staged_->descriptor())) {
        error = std::string("could not create M4A output: ") + std::strerror(stream_.error_number());
        return false;
    }
    const ByteVector ftyp = build_ftyp();
    stream_.write(ftyp.data(), ftyp.size());
    mdat_position_ = stream_.position();
    ByteVector mdat_header;
    append_be32(mdat_header, 0);  // patched by finalize()
    append_fourcc(mdat_header, "mdat");
    stream_.write(mdat_header.data(), mdat_header.size());
    data_offset_ = mdat_position_ + 8;
    // The header bytes are still buffered: a failing device shows up at the
    // first packet or at finalize().
    return !stream_.failed();
}

bool M4aWriter::write_packet(const AlacPacket& packet, std::string& error) {
    if (stream_.failed() || finalized_ || packet.data == nullptr || packet.bytes == 0 || packet.frames == 0) {
        error = "invalid ALAC packet for M4A output";
        return false;
    }
    if (!stream_.write(packet.data, packet.bytes)) {
        error = std::string("failed while writing M4A media data: ") + std::strerror(stream_.error_number());
        return false;
    }
    packet_sizes_.push_back(packet.bytes);
    packet_frames_.push_back(packet.frames);
    payload_bytes_ += packet.bytes;
    return true;
}

bool M4aWriter::finalize(const std::vector<std::uint8_t>& magic_cookie, std::string& error) {
    if (finalized_) return true;
    if (stream_.failed()) {
        error = "M4A output is not open";
        return false;
    }
    if (magic_cookie.size() < kMinMagicCookieBytes) {
        error = "ALAC magic cookie is invalid";
        return false;
    }
    if (is_single_frame(packet_frames_)) {
        error = kSingleFrameRefusal;
        return false;
    }
    if (payload_bytes_ + 8 > kMaxMdatBytes) {
        error = "M4A media payload exceeds the current 32-bit mdat limit";
        return false;
    }
    ByteVector mdat_size;
    append_be32(mdat_size, static_cast<std::uint32_t>(payload_bytes_ + 8));
    stream_.patch(mdat_position_, mdat_size.data(), mdat_size.size());

    MoovInputs inputs;
    inputs.format = format_;
    inputs.packet_sizes = packet_sizes_;
    inputs.packet_frames = packet_frames_;
    inputs.data_offset = data_offset_;
    inputs.magic_cookie = magic_cookie;
    // The cover is written from the one copy loaded at open, straight after
    // the moov's other bytes (covr is the last thing in moov).
    const ByteVector udta = build_udta_head(tags_, artwork_.size(), artwork_type_);
    const bool cover = !udta.empty() && cover_item_present(artwork_.size(), artwork_type_);
    inputs.udta = udta;
    inputs.udta_tail_bytes = cover ? artwork_.size() : 0;
    const ByteVector moov = build_moov(inputs);
    stream_.write(moov.data(), moov.size());
    if (cover) stream_.write(artwork_.data(), artwork_.size());
    const bool written = !stream_.failed();
    const bool closed = stream_.close();
    std::string reason;
    if (!staged_) {
        reason = "no output was opened";
    } else if (!written || !closed) {
        reason = std::strerror(stream_.error_number() != 0 ? stream_.error_number() : EIO);
    } else if (staged_->commit(&reason)) {
        finalized_ = true;
        return true;
    } else {
        // Written whole, but not moved over the output. A file made at the
        // output path while this run wrote stays.
        const bool existing = staged_->found_existing_output();
        staged_->abandon();
        error = existing ? "output file already exists (use --overwrite)"
                         : "could not put the M4A output in place: " + reason;
        return false;
    }
    if (staged_) staged_->abandon();
    error = "failed while finalizing M4A metadata: " + reason;
    return false;
}

}  // namespace tq
