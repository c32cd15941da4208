// --compare-pcm: two stereo integer PCM WAVE/RF64 files, sample by sample.
#pragma once

namespace tq::hdcd {

// 0 identical, 3 different samples, 1 error (including different formats or lengths).
int compare_pcm_files(const char* a, const char* b);

}  // namespace tq::hdcd
