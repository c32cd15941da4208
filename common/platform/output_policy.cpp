/*
 * Checks an output once against a program's rules and returns the text of the first refusal, or
 * empty when the run may go on.
 */
#include "platform/output_policy.h"

#include <cstring>

#include "platform/file_identity.h"
#include "platform/seekable_output.h"
#include "platform/staged_output.h"

namespace tq::platform {

std::string output_refusal_text(const std::string& input, const std::string& output, const OutputRules& rules) {
    // An empty rule text turns its check off, here and for the seek check below.
    if (!rules.same_file.empty() && same_existing_file(input, output)) return rules.same_file;
    if (const int refusal = output_refusal(output); refusal != 0) {
        return rules.cannot_create + std::strerror(refusal) + rules.reason_end;
    }
    if (!rules.not_seekable.empty() && !output_can_seek(output)) return rules.not_seekable;
    return {};
}

}  // namespace tq::platform
