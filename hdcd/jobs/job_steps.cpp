/*
 * Holds the steps that the decode and preserve jobs share around the audio run. These are refusing
 * an output path that already opens unless overwriting, printing a sink's failure with the
 * system's reason spliced into the message, and building the metadata block list handed to a FLAC
 * writer.
 */
#include "hdcd/jobs/job_steps.h"

#include <cstdio>
#include <cstring>

#include "hdcd/convert/file_names.h"


namespace tq::hdcd {

namespace {
const char kOutputExists[] = "Error: output file exists. Use --overwrite to replace it.\n";
}  // namespace

int output_may_be_written(const char* output, int overwrite) {
    if (overwrite || !path_opens_for_reading(output)) return 1;
    std::fputs(kOutputExists, stderr);
    return 0;
}

void print_sink_failure(const PcmSink* sink, const char* text) {
    if (sink->found_existing) {
        std::fputs(kOutputExists, stderr);
        return;
    }
    const std::size_t length = std::strlen(text);
    // Splicing needs a known reason and a text ending in ".\n". For example "\nError writing FLAC
    // output.\n" is 28 chars, so %.*s prints the first 26 and the line becomes "\nError writing
    // FLAC output: <reason>.\n".
    if (sink->reason[0] == '\0' || length < 2 || std::strcmp(text + length - 2, ".\n") != 0) {
        std::fputs(text, stderr);
        return;
    }
    std::fprintf(stderr, "%.*s: %s.\n", static_cast<int>(length - 2), text, sink->reason);
}

std::vector<FLAC__StreamMetadata*> flac_output_blocks(const PcmSource* source, FLAC__StreamMetadata* comment) {
    std::vector<FLAC__StreamMetadata*> blocks;
    if (source->is_flac) {
        for (std::uint32_t i = 0; i < source->flac.block_count; ++i) {
            FLAC__StreamMetadata* block = source->flac.blocks[i];
            // A tag comment replaces every Vorbis comment of the input rather than sitting beside
            // them, so the output holds at most that one comment block.
            if (comment != nullptr && block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) continue;
            blocks.push_back(block);
        }
    }
    if (comment != nullptr) blocks.push_back(comment);
    return blocks;
}

}  // namespace tq::hdcd
