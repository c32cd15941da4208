// The FLAC reader against a scripted stand-in for libFLAC's decoder: what it
// hands the consumer, the frames and errors that stop it, that no exception
// crosses the decoder's callbacks, and that the decoder is always finished
// and deleted exactly once.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "alac/input/flac_reader.h"

namespace {

// One scripted event for the decoder: a frame with the given shape, or a call to the error
// callback with `status`. The defaults are also what the getters report before any frame has been
// delivered.
struct Step {
    enum Kind { frame, error } kind = frame;
    std::uint32_t channels = 2;
    std::uint32_t bits = 16;
    std::uint32_t rate = 44100;
    std::uint32_t blocksize = 1000;
    int status = 0;  // for an error
};

// The scripted decoder. One at a time; the reader only sees it through the
// function table below.
struct FakeDecoder {
    std::vector<Step> script;
    bool init_ok = true;
    // The write and error callbacks and the client pointer are saved by `fake_init_file`, so
    // `fake_stream` can call back into the reader the way libFLAC would.
    FLAC__StreamDecoderWriteCallback write = nullptr;
    FLAC__StreamDecoderErrorCallback error = nullptr;
    void* client = nullptr;
    Step current;  // the frame being delivered, as the getters report it
    // The counts of finish and delete calls, which `run` checks are each exactly 1 after every
    // read.
    int finishes = 0;
    int deletes = 0;
    // The sample buffers for the current frame. They stay alive while the write callback runs,
    // because the reader reads through the pointers built from them.
    std::vector<std::vector<FLAC__int32>> buffers;
} fake;

// The address of the global `fake` serves as the opaque decoder handle. None of the fake functions
// dereference it; they all work on `fake` directly.
FLAC__StreamDecoder* as_decoder() { return reinterpret_cast<FLAC__StreamDecoder*>(&fake); }

FLAC__StreamDecoder* fake_new() { return as_decoder(); }
void fake_delete(FLAC__StreamDecoder*) { ++fake.deletes; }
FLAC__StreamDecoderInitStatus fake_init_file(FLAC__StreamDecoder*, const char*, FLAC__StreamDecoderWriteCallback write,
                                             FLAC__StreamDecoderMetadataCallback,
                                             FLAC__StreamDecoderErrorCallback error, void* client) {
    fake.write = write;
    fake.error = error;
    fake.client = client;
    // When `init_ok` is false, the callbacks are still stored, but the reader gets a failed init
    // status.
    return fake.init_ok ? FLAC__STREAM_DECODER_INIT_STATUS_OK : FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE;
}
FLAC__bool fake_metadata(FLAC__StreamDecoder*) { return true; }
// Replays the script in order. An error step only calls the error callback and goes on to the next
// step, so any frames after it are still written. That is why the decoding-error test can show
// that the reader itself must hold those frames back from the consumer.
FLAC__bool fake_stream(FLAC__StreamDecoder*) {
    for (const Step& step : fake.script) {
        if (step.kind == Step::error) {
            fake.error(as_decoder(), static_cast<FLAC__StreamDecoderErrorStatus>(step.status), fake.client);
            continue;
        }
        fake.current = step;
        // Every sample is 7, so the consumer can check that each channel's buffer holds
        // `blocksize` readable samples.
        fake.buffers.assign(step.channels, std::vector<FLAC__int32>(step.blocksize, 7));
        std::vector<const FLAC__int32*> pointers;
        for (const auto& b : fake.buffers) pointers.push_back(b.data());
        FLAC__Frame frame{};
        frame.header.blocksize = step.blocksize;
        frame.header.channels = step.channels;
        frame.header.bits_per_sample = step.bits;
        frame.header.sample_rate = step.rate;
        // Any answer other than CONTINUE ends the stream with false, and the remaining steps are
        // never delivered.
        if (fake.write(as_decoder(), &frame, pointers.data(), fake.client) != FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE) {
            return false;
        }
    }
    return true;
}
FLAC__bool fake_finish(FLAC__StreamDecoder*) {
    ++fake.finishes;
    return true;
}
// The getters report the frame being written at that moment, as libFLAC's getters do during a
// write callback.
std::uint32_t fake_channels(const FLAC__StreamDecoder*) { return fake.current.channels; }
std::uint32_t fake_bits(const FLAC__StreamDecoder*) { return fake.current.bits; }
std::uint32_t fake_rate(const FLAC__StreamDecoder*) { return fake.current.rate; }
std::uint32_t fake_blocksize(const FLAC__StreamDecoder*) { return fake.current.blocksize; }
FLAC__uint64 fake_total(const FLAC__StreamDecoder*) { return 0; }
const char* fake_state(const FLAC__StreamDecoder*) { return "FLAC__STREAM_DECODER_ABORTED"; }

// Fills every function slot of `FlacApi` with a fake and marks the table ready, so
// `stream_flac_pcm` never calls the real libFLAC.
tq::FlacApi fake_api() {
    tq::FlacApi api;
    api.decoder_new = fake_new;
    api.decoder_delete = fake_delete;
    api.init_file = fake_init_file;
    api.process_until_end_of_metadata = fake_metadata;
    api.process_until_end_of_stream = fake_stream;
    api.finish = fake_finish;
    api.get_channels = fake_channels;
    api.get_bits_per_sample = fake_bits;
    api.get_sample_rate = fake_rate;
    api.get_blocksize = fake_blocksize;
    api.get_total_samples = fake_total;
    api.get_resolved_state_string = fake_state;
    api.ready = true;
    return api;
}

// What the consumer saw, and how it answers.
struct Consumer {
    enum Answer { accept, refuse, throw_runtime, throw_bad_alloc } answer = accept;
    std::vector<std::uint32_t> blocks;  // frames of each block
    std::uint32_t channels_seen = 0;
} consumer;

// Records each block's frame count and the channel count of the format, then answers as
// `consumer.answer` says.
bool consume(tq::PcmConsumerContext* context, const std::int32_t* const* channels, std::uint32_t frames) {
    consumer.blocks.push_back(frames);
    consumer.channels_seen = context->format->channels;
    for (std::uint32_t c = 0; c < context->format->channels; ++c) {
        // Reads the last sample of every channel the format names. If the reader passed fewer
        // buffers than the format promises, this would read past the pointer array.
        EXPECT_EQ(channels[c][frames - 1], 7);  // every buffer the format promises is there
    }
    switch (consumer.answer) {
        case Consumer::accept: return true;
        case Consumer::refuse: return false;
        case Consumer::throw_runtime: throw std::runtime_error("sink exploded");
        case Consumer::throw_bad_alloc: throw std::bad_alloc();
    }
    return false;
}

struct Outcome {
    bool ok = false;
    std::string error;
    tq::AudioFormat format;
};

// Resets both globals before each read, because a single test calls `run` several times and the
// finish and delete counts must start from zero.
Outcome run(const std::vector<Step>& script, Consumer::Answer answer = Consumer::accept, bool init_ok = true) {
    fake = FakeDecoder{};
    fake.script = script;
    fake.init_ok = init_ok;
    consumer = Consumer{};
    consumer.answer = answer;
    Outcome out;
    // The context's format points at `out.format`, so the consumer sees the same format that
    // `stream_flac_pcm` fills in.
    tq::PcmConsumerContext context{nullptr, &out.format};
    const tq::FlacApi api = fake_api();
    out.ok = tq::stream_flac_pcm(api, "in.flac", out.format, consume, &context, out.error);
    EXPECT_EQ(fake.finishes, 1) << "finish must run exactly once";
    EXPECT_EQ(fake.deletes, 1);
    return out;
}

Step frame(std::uint32_t channels, std::uint32_t bits, std::uint32_t rate, std::uint32_t blocksize = 1000) {
    return {Step::frame, channels, bits, rate, blocksize, 0};
}
// The shape fields are zero because the fake never reads them for an error step.
Step decode_error(int status) { return {Step::error, 0, 0, 0, 0, status}; }

TEST(FlacReader, DeliversEveryFrameWithTheFirstFramesFormat) {
    // Three frames of 6 channels, 24 bits and 96000 Hz; the last is a short block of 17 frames.
    // All three must reach the consumer in order.
    const auto out = run({frame(6, 24, 96000, 4096), frame(6, 24, 96000, 4096), frame(6, 24, 96000, 17)});
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(consumer.blocks, (std::vector<std::uint32_t>{4096, 4096, 17}));
    EXPECT_EQ(out.format.channels, 6u);
    EXPECT_EQ(out.format.bits_per_sample, 24u);
    EXPECT_EQ(out.format.sample_rate, 96000u);

    // An empty script writes no frames, yet the read still succeeds and the consumer is never
    // called.
    const auto none = run({});
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(consumer.blocks.empty());
}

TEST(FlacReader, FirstFrameFormatChecks) {
    struct Case {
        Step first;
        std::string message;
    };
    const Case cases[] = {
        {frame(9, 16, 44100), "FLAC input has more than 8 channels; ALAC supports at most 8"},
        {frame(2, 12, 44100),
         "FLAC input uses 12-bit PCM; TQ-ALAC accepts 16, 20, 24 or 32-bit input without conversion"},
        {frame(2, 16, 0), "FLAC stream did not provide a valid audio format after decoding started"},
    };
    for (const Case& c : cases) {
        // Each bad first frame is followed by a valid one. The read must fail on the first frame,
        // before the consumer sees anything, and the later frame must not reach it either.
        const auto out = run({c.first, frame(2, 16, 44100)});
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, c.message);
        EXPECT_TRUE(consumer.blocks.empty());
    }
}

TEST(FlacReader, AFrameOfAnotherShapeStopsBeforeTheConsumer) {
    struct Case {
        Step later;
        std::string shape;
    };
    const Case cases[] = {
        {frame(1, 16, 44100), "1 ch, 16-bit, 44100 Hz"},  // fewer buffers than the consumer would read
        {frame(3, 16, 44100), "3 ch, 16-bit, 44100 Hz"},
        {frame(2, 24, 44100), "2 ch, 24-bit, 44100 Hz"},
        {frame(2, 16, 48000), "2 ch, 16-bit, 48000 Hz"},
    };
    for (const Case& c : cases) {
        // The first frame passes, and the second differs from it in one field. The message names
        // the new shape first and the first frame's shape second.
        const auto out = run({frame(2, 16, 44100), c.later, frame(2, 16, 44100)});
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, "FLAC input changes format after its first frame (" + c.shape +
                                 " after 2 ch, 16-bit, 44100 Hz)");
        EXPECT_EQ(consumer.blocks.size(), 1u);
        EXPECT_EQ(consumer.channels_seen, 2u);
    }
}

// libFLAC reports a damaged frame and then delivers it filled with silence,
// or skips to the next sync; either way the audio is no longer the source's.
TEST(FlacReader, ADecodingErrorFailsTheRead) {
    const char* names[] = {"lost sync",   "bad frame header", "frame CRC mismatch", "unparseable stream",
                           "bad metadata", "out of bounds",   "missing frame",      "decoder error"};
    // The status value indexes `names`, so status 2 must produce "frame CRC mismatch".
    for (int status = 0; status < 8; ++status) {
        const auto out = run({frame(2, 16, 44100), decode_error(status), frame(2, 16, 44100), frame(2, 16, 44100)});
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, std::string("FLAC decode error: ") + names[status]);
        EXPECT_EQ(consumer.blocks.size(), 1u) << "nothing after the error reaches the consumer";
    }
    // An error after the final frame still fails the read, even though all of the audio was
    // delivered.
    const auto at_end = run({frame(2, 16, 44100), decode_error(0)});  // garbage after the last frame
    EXPECT_FALSE(at_end.ok);
    EXPECT_EQ(at_end.error, "FLAC decode error: lost sync");
    // A damaged last frame: its CRC fails, then the search for the next sync
    // runs into the end of the file. The first report names the damage.
    const auto crc_then_sync = run({frame(2, 16, 44100), decode_error(2), decode_error(0)});
    EXPECT_EQ(crc_then_sync.error, "FLAC decode error: frame CRC mismatch");
}

TEST(FlacReader, ConsumerRefusalsAndExceptionsStayInside) {
    struct Case {
        Consumer::Answer answer;
        std::string message;
    };
    const Case cases[] = {
        {Consumer::refuse, "FLAC decode was aborted by the PCM consumer"},
        {Consumer::throw_runtime, "FLAC input could not be encoded: sink exploded"},
        {Consumer::throw_bad_alloc, "out of memory while encoding FLAC input"},
    };
    for (const Case& c : cases) {
        // The consumer answers on the first frame, so the second never reaches it. Exceptions come
        // back as error messages, and `bad_alloc` gets its own wording.
        const auto out = run({frame(2, 16, 44100), frame(2, 16, 44100)}, c.answer);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, c.message);
        EXPECT_EQ(consumer.blocks.size(), 1u);
    }
}

TEST(FlacReader, InitialisationFailure) {
    // When init fails, `run` still expects finish and delete to run once each.
    const auto out = run({frame(2, 16, 44100)}, Consumer::accept, false);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "libFLAC could not initialize the input file");
}

}  // namespace
