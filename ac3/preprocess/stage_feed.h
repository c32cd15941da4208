// Feeding a streaming rate-conversion stage: append one input frame and run
// the stage's non-final process; at the end, the final flush, where the
// frames still missing read as zero. A stage can also be the sink of another
// stage through StageFeed.
#pragma once

namespace tq::ac3 {

template <class Stage, class Sink>
void push_frame(Stage& stage, const float* frame, Sink& sink) {
    stage.history.append(frame);
    stage.process(false, sink);
}

template <class Stage, class Sink>
void flush_stage(Stage& stage, Sink& sink) {
    stage.input_total = stage.history.end_frame;
    stage.process(true, sink);
}

// A sink that feeds each frame to a further stage with its own sink.
template <class Stage, class Sink>
struct StageFeed {
    Stage& stage;
    Sink& sink;
    void push(const float* frame) { push_frame(stage, frame, sink); }
};

}  // namespace tq::ac3
