// The libFLAC stream decoder functions tq-dts needs, bound by name from the
// library found at run time (platform/flac_library.h: a copy beside the
// program wins, else the system's copy). Loaded only to read a FLAC input.
#pragma once

#include <FLAC/stream_decoder.h>

#include "platform/dynamic_library.h"

namespace tq::dts {

// The loaded library and its ten resolved functions, all required. Move-only;
// the library is closed when the FlacApi is destroyed. The function types are
// libFLAC's own (taken from its header; nothing is linked against it).
struct FlacApi {
    platform::DynamicLibrary module;  // not open when default-constructed
    decltype(&FLAC__stream_decoder_new) decoder_new = nullptr;
    decltype(&FLAC__stream_decoder_delete) decoder_delete = nullptr;
    decltype(&FLAC__stream_decoder_set_md5_checking) set_md5_checking = nullptr;
    decltype(&FLAC__stream_decoder_init_file) init_file = nullptr;
    decltype(&FLAC__stream_decoder_process_until_end_of_stream) process_until_end_of_stream = nullptr;
    decltype(&FLAC__stream_decoder_finish) finish = nullptr;
    decltype(&FLAC__stream_decoder_get_channels) get_channels = nullptr;
    decltype(&FLAC__stream_decoder_get_bits_per_sample) get_bits_per_sample = nullptr;
    decltype(&FLAC__stream_decoder_get_sample_rate) get_sample_rate = nullptr;
    decltype(&FLAC__stream_decoder_get_blocksize) get_blocksize = nullptr;
};

// Loads libFLAC and resolves the ten functions in the order above.
// Throws std::runtime_error:
//   "FLAC input requires libFLAC.so.12 beside tq-dts" when no library loads
//     (a file beside the program that fails to load is not passed over);
//   "libFLAC.so.12 missing symbol: <name>" for the first function it lacks
//     (the library is closed again before the exception leaves).
FlacApi load_libflac();

}  // namespace tq::dts
