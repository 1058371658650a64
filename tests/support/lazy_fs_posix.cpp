/*
 * Starts LazyFS as a child process over two folders and talks to it through two FIFOs, one for
 * commands and one for its answers. Mounting writes the configuration, spawns the child and polls
 * until the mount shows up as a different device. A power cut sends a command and waits for the
 * matching answer, while other commands are sent without waiting. The destructor unmounts first
 * and then ends the child, guided by the mounted flag and the process id that mounting left
 * behind.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/lazy_fs.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts args[0] (looked up in PATH) with its output in log; -1 on failure,
// with errno set.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which must outlive the spawn call.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Appending lets the unmount helper add to the same log without erasing what LazyFS wrote.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open above, since it copies whatever descriptor 1 refers to at that point.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t process = -1;
    if (posix_spawnp(&process, argv[0], &actions, nullptr, argv.data(), environ) != 0) process = -1;
    posix_spawn_file_actions_destroy(&actions);
    return process;
}

// Gives 0 when stat fails, so callers must not take 0 for a real device.
dev_t DeviceOf(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

std::string LastLines(const fs::path& log) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // Keeps the last 600 bytes, so the text may begin in the middle of a line.
    return all.size() > 600 ? all.substr(all.size() - 600) : all;
}

}  // namespace

// The folder must exist, or canonical throws. The absolute paths hold whatever the working
// directory is.
LazyFs::LazyFs(const fs::path& folder)
    : folder_(fs::canonical(folder)), under_(folder_ / "under"), mounted_(folder_ / "mnt") {
    fs::create_directory(under_);
    fs::create_directory(mounted_);
}

LazyFs::~LazyFs() {
    Unmount();
}

std::string LazyFs::Mount() {
    const std::string executable = ZOLVANE_LAZYFS;
    if (executable.empty())
        return "no LazyFS: configure with -DZOLVANE_LAZYFS=<path of the lazyfs executable>";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse this user may open";
    const fs::path faults = folder_ / "faults.fifo";
    const fs::path done = folder_ / "done.fifo";
    // mkfifo refuses a name that exists, so a second mount in the same folder ends here.
    if (mkfifo(faults.c_str(), 0600) != 0 || mkfifo(done.c_str(), 0600) != 0)
        return "cannot make LazyFS's FIFOs";
    // A small cache: the tests' files are small, and LazyFS allocates it whole.
    std::ofstream(folder_ / "lazyfs.toml") << "[faults]\n"
                                           << "fifo_path=\"" << faults.string() << "\"\n"
                                           << "fifo_path_completed=\"" << done.string() << "\"\n"
                                           << "[cache]\napply_eviction=false\n"
                                           << "[cache.simple]\ncustom_size=\"16mb\"\n"
                                           << "blocks_per_page=1\n"
                                           << "[filesystem]\nlog_all_operations=false\n"
                                           << "logfile=\"\"\n";
    const fs::path log = folder_ / "lazyfs.log";
    process_ =
        Spawn({executable, mounted_.string(), "--config-path", (folder_ / "lazyfs.toml").string(),
               "-o", "modules=subdir", "-o", "subdir=" + under_.string()},
              log);
    if (process_ < 0) return "cannot start " + executable + ": " + std::strerror(errno);
    const dev_t before = DeviceOf(folder_);
    for (int wait = 0; wait < 500; ++wait) {
        // Until the mount appears, mnt/ shares its parent's device. The test for 0 keeps a failed
        // stat from passing as a mount.
        if (DeviceOf(mounted_) != before && DeviceOf(mounted_) != 0) {
            isMounted_ = true;
            return "";
        }
        int status = 0;
        if (waitpid(process_, &status, WNOHANG) == process_) {
            // The child is already reaped, so its id must not be signalled or waited for later.
            process_ = -1;
            return "LazyFS did not mount (may this user mount with FUSE?): " + LastLines(log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "LazyFS did not mount within 5 s: " + LastLines(log);
}

void LazyFs::Command(const std::string& line) {
    // Opened once LazyFS reads it (ENXIO until then): a line written before
    // would be lost with the FIFO's last descriptor.
    int fifo = -1;
    for (int wait = 0; wait < 500 && fifo < 0; ++wait) {
        fifo = open((folder_ / "faults.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Errors other than ENXIO, such as a missing FIFO, will not pass by waiting.
        if (fifo < 0 && errno != ENXIO) return;
        if (fifo < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fifo < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = write(fifo, text.data(), text.size());
    close(fifo);
}

bool LazyFs::PowerCut() {
    // Opened before the command is sent, so a reader is there for the answer. Holding the write
    // end too keeps read from reporting end of file when LazyFS closes its side.
    const int done = open((folder_ / "done.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (done < 0) return false;
    Command("lazyfs::clear-cache");
    std::string answer;
    pollfd ready{done, POLLIN, 0};
    // The answer may come in pieces, such as "finished::clear" and then "-cache", so they are
    // joined before searching. The 5 s limit applies to each wait, not to the whole loop.
    while (answer.find("finished::clear-cache") == std::string::npos && poll(&ready, 1, 5000) > 0) {
        char bytes[256];
        const ssize_t got = read(done, bytes, sizeof bytes);
        if (got <= 0) break;
        answer.append(bytes, static_cast<std::size_t>(got));
    }
    close(done);
    return answer.find("finished::clear-cache") != std::string::npos;
}

void LazyFs::Unmount() {
    if (isMounted_ && umount2(mounted_.c_str(), MNT_DETACH) != 0) {
        // Not root: the FUSE helper unmounts what this user mounted.
        const pid_t helper =
            Spawn({"fusermount3", "-u", "-z", mounted_.string()}, folder_ / "lazyfs.log");
        if (helper > 0) waitpid(helper, nullptr, 0);
    }
    isMounted_ = false;
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (process_ > 0) {
        kill(process_, SIGTERM);
        waitpid(process_, nullptr, 0);
        process_ = -1;
    }
}
