// A loop device over a file, for the end-to-end tests of block devices
// (POSIX: Linux's losetup).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/file_faults.h"
#include "tests/support/run_limited.h"

// Attached by `losetup -f --show` over backing (whose size is a multiple of
// 512 bytes, as a device's is), detached at the end of the scope. Name() is
// the device, empty where none can be set up; Why() then tells why: not
// root, no /dev/loop-control, no losetup, or losetup's own reason.
class LoopDevice {
public:
    LoopDevice(const std::filesystem::path& backing, const std::filesystem::path& folder)
        : folder_(folder) {
        using file_faults::Guarded;
        using file_faults::ShortPatience;
        if (geteuid() != 0) {
            why_ = "loop devices are set up by root only";
            return;
        }
        if (!std::filesystem::exists("/dev/loop-control")) {
            why_ = "no /dev/loop-control: no loop devices here";
            return;
        }
        const RunResult found = RunProgramLimited("/bin/sh", {"-c", "command -v losetup"}, folder,
                                                  Guarded({}, ShortPatience));
        if (found.ExitCode != 0) {
            why_ = "no losetup";
            return;
        }
        const RunResult made = RunProgramLimited(
            "/bin/sh", {"-c", "losetup -f --show '" + backing.string() + "' 2>&1"}, folder,
            Guarded({}, ShortPatience));
        if (made.ExitCode == 0 && made.Output.starts_with("/dev/"))
            name_ = made.Output.substr(0, made.Output.find('\n'));
        else
            why_ = "losetup sets up no loop device: " + made.Output;
    }
    ~LoopDevice() {
        if (!name_.empty())
            RunProgramLimited("/bin/sh", {"-c", "losetup -d " + name_}, folder_,
                              file_faults::Guarded({}, file_faults::ShortPatience));
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& Name() const { return name_; }
    const std::string& Why() const { return why_; }

private:
    std::filesystem::path folder_;
    std::string name_;
    std::string why_;
};
