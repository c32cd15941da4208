// The temporary output of an in-place EAC conversion, beside the output.
#pragma once

#include "platform/staged_output.h"

namespace tq::hdcd {

// The names tried for the staged output (platform/staged_output.h), in
// order: "<stem>.tq-hdcd-eac.tmp<ext>", then "<stem>.tq-hdcd-eac-1.tmp<ext>"
// ... "-999", where <ext> is the output's text from the last '.' of its file
// name (".tmp" when the file name has none) and <stem> the text before it.
// The first that can be created exclusively is taken. No name (empty) past
// the counter 999 or when a name does not fit 4095 characters.
platform::TemporaryName eac_temporary_name();

}  // namespace tq::hdcd
