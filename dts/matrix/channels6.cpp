/*
 * Grows or shrinks all six channels together, so they stay equal in length; added samples are
 * zero.
 */
#include "dts/matrix/channels6.h"

namespace tq {

Channels6::Channels6() = default;

void resize_six_channels(Channels6& channels, std::size_t n) {
    channels.l.resize(n, 0.0f);
    channels.r.resize(n, 0.0f);
    channels.c.resize(n, 0.0f);
    channels.lfe.resize(n, 0.0f);
    channels.ls.resize(n, 0.0f);
    channels.rs.resize(n, 0.0f);
}

}  // namespace tq
