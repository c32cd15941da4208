#include "dtswav/output/staged_output.h"

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/file_replace.h"

namespace tq::dtswav {

namespace fs = std::filesystem;

void check_output_replaceable(const fs::path& output, bool overwrite) {
    if (fs::exists(output) && !overwrite) throw std::runtime_error("output file already exists (use --overwrite)");
}

StagedOutput::StagedOutput(const fs::path& output) : target_(output) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(output, ec))) {
        const fs::path resolved = fs::weakly_canonical(output, ec);
        if (!ec) target_ = resolved;
    }
    fs::path directory = target_.parent_path();
    std::string name(1, '.');
    name += target_.filename().string();
    name += ".tq-dts-wav-";
    name += std::to_string(::getpid());
    name += ".tmp";
    temp_ = directory / name;
}

StagedOutput::~StagedOutput() {
    if (committed_) return;
    std::error_code ec;
    fs::remove(temp_, ec);
}

void StagedOutput::commit() {
    std::error_code ec;
    const fs::file_status old_status = fs::status(target_, ec);
    if (!ec && fs::is_regular_file(old_status)) fs::permissions(temp_, old_status.permissions(), ec);
    std::string error;
    if (!platform::replace_file(temp_.string(), target_.string(), &error)) {
        throw std::runtime_error("unable to replace output file: " + error);
    }
    committed_ = true;
}

}  // namespace tq::dtswav
