// The steps a decoded block of the streamed bed takes before it is coded,
// shared by the bass analysis pass and the encoding pass so that the pass
// measures exactly the samples the encoding pass goes on to scale.
#pragma once

#include "dts/matrix/bass_manager.h"
#include "dts/matrix/channels6.h"

namespace tq::dts {

// Scales all six channels by the matrix analysis gain (double product stored
// as float) unless it is exactly 1.0, then bass-manages the block when
// `bass` is not null and the block is not empty. The six channels must be
// equally long, else std::invalid_argument
// "matrix block channel length mismatch".
void scale_and_bass_manage(tq::Channels6& block, double gain, tq::BassManager* bass);

}  // namespace tq::dts
