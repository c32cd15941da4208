// The temporary output of an in-place EAC conversion, beside the output.
#pragma once

#include <cstddef>

namespace tq::hdcd {

// Writes the first free name of "<stem>.tq-hdcd-eac.tmp<ext>",
// "<stem>.tq-hdcd-eac-1.tmp<ext>" ... "-999" into temp_path, where <ext> is
// the output's text from the last '.' of its file name (".tmp" when the file
// name has none) and <stem> the text before it. A name is free when nothing
// exists there. Returns 0 when no name fits 4095 characters or all are taken.
int make_eac_temp_path(const char* output, char* temp_path, std::size_t temp_size);

}  // namespace tq::hdcd
