// The matrix decoder's largest centre and surround steering and its rear
// delay, as the reports print them.
#pragma once

namespace tq::ac3 {

struct MatrixSteeringStats {
    double max_centre_steer = 0.0;
    double max_surround_steer = 0.0;
    double rear_delay_ms = 20.0;
};

}  // namespace tq::ac3
