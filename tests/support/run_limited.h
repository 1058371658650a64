// Runs a built program like RunProgram, under limits that make writes and
// opens fail on purpose (POSIX only).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run_program.h"

struct ChildLimits {
    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored: a write past the limit
    // stores what fits and then fails with EFBIG instead of killing the child.
    std::optional<std::uint64_t> FileSizeLimit;
    // Run with the rights of an ordinary user, so that file permissions
    // count: a child of root changes to UnprivilegedId first.
    bool Unprivileged = false;
};

// uid and gid an unprivileged child of root runs as ("nobody").
inline constexpr unsigned UnprivilegedId = 65534;

// Throws std::runtime_error when the limits cannot be set up in the child.
RunResult RunProgramLimited(const std::filesystem::path& program,
                            const std::vector<std::string>& args,
                            const std::filesystem::path& workDir, const ChildLimits& limits);

// True when an unprivileged child can be started: the tests run as an
// ordinary user, or as root that may change its user id.
bool CanRunUnprivileged();
