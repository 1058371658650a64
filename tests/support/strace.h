// Runs of the programs under strace, for the tests that check the system
// calls they make.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"

namespace strace {

// Why the calls cannot be watched here, or "".
inline const std::string& Unavailable() {
    static const std::string why = []() -> std::string {
        const std::filesystem::path strace = "/usr/bin/strace";
        if (!std::filesystem::exists(strace)) return "no strace here (apt-get install strace)";
        ScratchDir dir;
        const RunResult probe = RunProgramLimited(
            strace, {"-qq", "-o", (dir / "log").string(), "/bin/true"}, dir.Path(), {});
        if (probe.ExitCode != 0) return "strace cannot trace here (no ptrace?)";
        return "";
    }();
    return why;
}

// The limits of a program run under strace: LeakSanitizer cannot work under
// ptrace, so a sanitizer build's program runs without it.
inline ChildLimits Traced(ChildLimits limits) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    limits.Environment.push_back(
        "ASAN_OPTIONS=" + (sanitizer ? std::string(sanitizer) + ":" : std::string()) +
        "detect_leaks=0");
    return limits;
}

}  // namespace strace
