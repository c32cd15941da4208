// What the span24 quality frame carries from one frame of a stream to the
// next: only the psychoacoustic model's forward-masking rows. The stereo
// frame state embeds one of these as its span24 half; the experimental span24
// driver keeps one of its own. Freshly constructed: empty and not valid.
#pragma once

#include "dts/psycho/psycho_model.h"

namespace tq::dts {

struct Span24FrameState {
    PsychoHistory psycho_history;  // rows and valid flag, rewritten by every frame
};

}  // namespace tq::dts
