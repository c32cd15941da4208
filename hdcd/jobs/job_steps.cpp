#include "hdcd/jobs/job_steps.h"

#include <cstdio>

#include "hdcd/convert/file_names.h"


namespace tq::hdcd {

int output_may_be_written(const char* output, int overwrite) {
    if (overwrite || !path_opens_for_reading(output)) return 1;
    std::fprintf(stderr, "Error: output file exists. Use --overwrite to replace it.\n");
    return 0;
}

std::vector<FLAC__StreamMetadata*> flac_output_blocks(const PcmSource* source, FLAC__StreamMetadata* comment) {
    std::vector<FLAC__StreamMetadata*> blocks;
    if (source->is_flac) {
        for (std::uint32_t i = 0; i < source->flac.block_count; ++i) {
            FLAC__StreamMetadata* block = source->flac.blocks[i];
            if (comment != nullptr && block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) continue;
            blocks.push_back(block);
        }
    }
    if (comment != nullptr) blocks.push_back(comment);
    return blocks;
}

}  // namespace tq::hdcd
