// The order of a publish, call by call, on every path a publish takes: the
// data of a file are synced before a name gives them out; every folder whose
// entries a run changed is synced after the change and before "Output
// written"; and nothing is unlinked before the file that replaces it is
// durable. A power cut on LazyFS shows the data sync, but LazyFS writes names
// through at once: a missing folder sync is seen here, in the calls strace
// records, or nowhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/assertions.h"
#include "tests/support/blocks.h"
#include "tests/support/file_faults.h"
#include "tests/support/run_limited.h"
#include "tests/support/scratch.h"
#include "tests/support/strace.h"

namespace {

namespace fs = std::filesystem;
using namespace file_faults;

// ---------------------------------------------------------------------------
// A trace as strace -f -y prints it, call by call.

// One argument: a string (a name), a descriptor with the name strace shows
// for it (AT_FDCWD too), or anything else as printed.
struct Argument {
    std::string Text;
    bool IsString = false;
    bool IsDescriptor = false;
    std::string Name;  // the string, or the descriptor's name
};

struct TracedCall {
    std::string Line;
    std::string Name;
    std::vector<Argument> Arguments;
    long long Result = -1;
    std::string ResultName;  // the name of a descriptor returned
};

// The string of a quoted argument, its escapes undone (\" and \\; names
// here hold no other).
std::string Unquoted(const std::string& quoted) {
    std::string text;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 2 < quoted.size()) ++i;
        text += quoted[i];
    }
    return text;
}

Argument ParseArgument(std::string text) {
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    Argument argument;
    argument.Text = text;
    // A string that strace cut short ends in "...
    const std::size_t cut = text.rfind("\"...");
    if (text.starts_with('"') && (text.ends_with('"') || cut != std::string::npos)) {
        argument.IsString = true;
        argument.Name = Unquoted(cut != std::string::npos ? text.substr(0, cut + 1) : text);
        return argument;
    }
    const std::size_t open = text.find('<');
    if (open != std::string::npos && open > 0 && text.ends_with('>')) {
        argument.IsDescriptor = true;
        argument.Name = text.substr(open + 1, text.size() - open - 2);
    }
    return argument;
}

// One line of the trace; nullopt for what is no finished call (a signal, an
// exit).
std::optional<TracedCall> ParseLine(const std::string& line) {
    std::size_t at = line.find_first_not_of("0123456789");
    if (at == std::string::npos) return std::nullopt;
    at = line.find_first_not_of(' ', at);
    const std::size_t open = line.find('(', at);
    if (open == std::string::npos || line.compare(at, 3, "---") == 0 ||
        line.compare(at, 3, "+++") == 0 || line.find("<unfinished") != std::string::npos)
        return std::nullopt;
    TracedCall call;
    call.Line = line;
    call.Name = line.substr(at, open - at);
    // The arguments, split at the commas outside strings, names and lists.
    int depth = 0;
    bool quoted = false;
    std::string argument;
    std::size_t i = open + 1;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            argument += c;
            if (c == '\\' && i + 1 < line.size())
                argument += line[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '<' || c == '[' || c == '{') ++depth;
        if (c == '>' || c == ']' || c == '}') --depth;
        if (depth == 0 && c == ')') break;
        if (depth == 0 && c == ',') {
            call.Arguments.push_back(ParseArgument(argument));
            argument.clear();
            continue;
        }
        argument += c;
    }
    if (!argument.empty()) call.Arguments.push_back(ParseArgument(argument));
    const std::size_t equals = line.find("= ", i);
    if (equals == std::string::npos) return std::nullopt;
    const std::string result = line.substr(equals + 2);
    call.Result = std::strtoll(result.c_str(), nullptr, 0);
    const std::size_t name = result.find('<');
    if (call.Result >= 0 && name != std::string::npos && result.ends_with('>'))
        call.ResultName = result.substr(name + 1, result.size() - name - 2);
    return call;
}

std::vector<TracedCall> ParseTrace(const std::string& text) {
    std::vector<TracedCall> calls;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (auto call = ParseLine(text.substr(start, end - start))) calls.push_back(*call);
        start = end + 1;
    }
    return calls;
}

// ---------------------------------------------------------------------------
// The rules, over a parsed trace.

// A name as the descriptors show it: absolute, its folder's links resolved.
fs::path Resolved(const fs::path& name) {
    const fs::path absolute = name.lexically_normal();
    return fs::weakly_canonical(absolute.parent_path()) / absolute.filename();
}

// The name an argument of a call names: a string taken from the folder of
// the descriptor before it (the *at calls), else from the current folder.
fs::path NameIn(const TracedCall& call, std::size_t index, const fs::path& currentFolder) {
    const fs::path name = call.Arguments.at(index).Name;
    if (name.is_absolute()) return Resolved(name);
    if (index > 0 && call.Arguments[index - 1].IsDescriptor)
        return Resolved(fs::path(call.Arguments[index - 1].Name) / name);
    return Resolved(currentFolder / name);
}

// The file system a name lies on: its own, or its folder's once it is gone.
dev_t DeviceOf(fs::path name) {
    struct stat info {};
    while (stat(name.c_str(), &info) != 0 && name.has_relative_path()) name = name.parent_path();
    return info.st_dev;
}

struct Publish {
    fs::path CurrentFolder;
    // The names the run publishes.
    std::vector<fs::path> Published;
    // The folders whose changes count; the rest (a log of the fault library)
    // are no part of the publish.
    std::vector<fs::path> Watched;
};

struct Verdict {
    std::vector<std::string> Broken;          // each rule broken, with the call that broke it
    std::map<fs::path, std::string> GivenBy;  // the call that gave each published name
};

// The state of a file's data, by its name now.
enum class Data { Unsynced, Synced };

Verdict CheckOrder(const std::vector<TracedCall>& calls, const Publish& publish) {
    Verdict verdict;
    const auto broken = [&](const TracedCall& call, const std::string& what) {
        verdict.Broken.push_back(what + "\n    at: " + call.Line);
    };
    const auto watched = [&](const fs::path& name) {
        return std::any_of(
            publish.Watched.begin(), publish.Watched.end(),
            [&](const fs::path& folder) { return name == folder || name.parent_path() == folder; });
    };
    const auto published = [&](const fs::path& name) {
        return std::find(publish.Published.begin(), publish.Published.end(), name) !=
               publish.Published.end();
    };
    std::map<fs::path, Data> files;
    std::map<fs::path, std::size_t> lastChange;  // folder: the index of its last change
    std::map<fs::path, std::size_t> given;       // published name: the index it was given at
    // The syncs of folders: the folder, the file system (syncfs), or all (sync).
    struct FolderSync {
        std::size_t At;
        std::optional<fs::path> Folder;
        std::optional<dev_t> Device;
    };
    std::vector<FolderSync> folderSyncs;
    std::optional<std::size_t> message;

    const auto syncedSince = [&](const fs::path& folder, std::size_t from, std::size_t to) {
        return std::any_of(folderSyncs.begin(), folderSyncs.end(), [&](const FolderSync& sync) {
            return sync.At > from && sync.At < to &&
                   (sync.Folder ? *sync.Folder == folder
                                : !sync.Device || *sync.Device == DeviceOf(folder));
        });
    };
    const auto changed = [&](const fs::path& name, std::size_t at) {
        if (watched(name)) lastChange[name.parent_path()] = at;
    };
    const auto give = [&](const TracedCall& call, const fs::path& name, std::size_t at, Data data) {
        if (!published(name)) return;
        if (data != Data::Synced)
            broken(call, name.string() + " was given its name before its data were synced");
        given[name] = at;
        verdict.GivenBy[name] = call.Name;
    };
    const auto descriptorName = [](const TracedCall& call, std::size_t index) {
        return index < call.Arguments.size() && call.Arguments[index].IsDescriptor
                   ? fs::path(call.Arguments[index].Name)
                   : fs::path();
    };
    const auto written = [&](const TracedCall& call, const fs::path& name) {
        if (name.empty() || !watched(name)) return;
        if (published(name)) broken(call, name.string() + " was written under its own name");
        files[name] = Data::Unsynced;
    };

    for (std::size_t at = 0; at < calls.size(); ++at) {
        const TracedCall& call = calls[at];
        const std::string& name = call.Name;
        if (call.Result < 0) continue;
        if (name == "open" || name == "openat" || name == "creat") {
            const std::size_t flagsAt = name == "openat" ? 2 : 1;
            const bool creates =
                name == "creat" || (call.Arguments.size() > flagsAt &&
                                    Contains(call.Arguments[flagsAt].Text, "O_CREAT"));
            const fs::path file = call.ResultName;
            if (!creates || !watched(file)) continue;
            changed(file, at);
            if (!files.contains(file)) files[file] = Data::Unsynced;
            if (published(file)) {
                broken(call, file.string() +
                                 " was made under its own name, before its data "
                                 "were written and synced");
                given[file] = at;
                verdict.GivenBy[file] = name;
            }
        } else if (name == "write" || name == "pwrite64" || name == "writev" || name == "pwritev" ||
                   name == "pwritev2" || name == "ftruncate" || name == "fallocate") {
            const fs::path file = descriptorName(call, 0);
            if (name == "write" && call.Arguments.at(0).Text.starts_with("1<") &&
                call.Arguments.size() > 1 && Contains(call.Arguments[1].Name, "Output written"))
                message = message.value_or(at);
            written(call, file);
        } else if (name == "copy_file_range") {
            written(call, descriptorName(call, 2));
        } else if (name == "sendfile") {
            written(call, descriptorName(call, 0));
        } else if (name == "fsync" || name == "fdatasync") {
            const fs::path file = descriptorName(call, 0);
            if (std::find(publish.Watched.begin(), publish.Watched.end(), file) !=
                    publish.Watched.end() ||
                fs::is_directory(file))
                folderSyncs.push_back({at, file, std::nullopt});
            else if (files.contains(file))
                files[file] = Data::Synced;
        } else if (name == "syncfs") {
            const dev_t device = DeviceOf(descriptorName(call, 0));
            folderSyncs.push_back({at, std::nullopt, device});
            for (auto& [file, data] : files)
                if (DeviceOf(file) == device) data = Data::Synced;
        } else if (name == "sync") {
            folderSyncs.push_back({at, std::nullopt, std::nullopt});
            for (auto& [file, data] : files) data = Data::Synced;
        } else if (name == "rename" || name == "renameat" || name == "renameat2" ||
                   name == "link" || name == "linkat") {
            const bool at2 = name.ends_with("at") || name == "renameat2";
            const fs::path from = NameIn(call, at2 ? 1 : 0, publish.CurrentFolder);
            const fs::path to = NameIn(call, at2 ? 3 : 1, publish.CurrentFolder);
            const Data data = files.contains(from) ? files[from] : Data::Unsynced;
            if (!name.starts_with("link")) {
                files.erase(from);
                changed(from, at);
            }
            files[to] = data;
            changed(to, at);
            give(call, to, at, data);
        } else if (name == "unlink" || name == "unlinkat") {
            const fs::path file = NameIn(call, name == "unlinkat" ? 1 : 0, publish.CurrentFolder);
            if (!watched(file)) continue;
            files.erase(file);
            changed(file, at);
            // What the run publishes replaces what it removes: it is durable
            // first, its data and its name.
            for (const fs::path& replacement : publish.Published) {
                if (!given.contains(replacement))
                    broken(call, file.string() + " was unlinked before " + replacement.string() +
                                     " was given its name");
                else if (!syncedSince(replacement.parent_path(), given[replacement], at))
                    broken(call, file.string() + " was unlinked before the name " +
                                     replacement.string() + " was synced in its folder");
            }
        }
    }

    TracedCall end;
    end.Line = "(the end of the run)";
    if (!message) {
        broken(end, "no \"Output written\" was written to standard output");
        return verdict;
    }
    for (const fs::path& name : publish.Published)
        if (!given.contains(name) || given[name] > *message)
            broken(calls[*message], name.string() + " was not given its name before the message");
    for (const auto& [folder, at] : lastChange) {
        if (at > *message)
            broken(calls[at], folder.string() + " was changed after the message");
        else if (!syncedSince(folder, at, *message))
            broken(calls[*message], folder.string() +
                                        " was not synced between its last change and the "
                                        "message:\n    " +
                                        calls[at].Line);
    }
    return verdict;
}

// ---------------------------------------------------------------------------
// The paths, a row each.

// Where a row's run takes place: a folder on the disk of the temporary
// folder, and one on another file system (tmpfs) for the copy.
struct Places {
    fs::path Disk;
    fs::path Memory;  // empty: no second file system here
};

struct PublishRun {
    fs::path CurrentFolder;
    fs::path Program;
    std::vector<std::string> Args;
    std::vector<fs::path> Published;
    std::string Faults;   // FAIL_CALL on /tempdct3.tmp, or ""
    std::string GivenBy;  // the call that gives the published name, or "" for any
    std::string SkipWhy;  // why the row cannot run here, or ""
    // Run by an ordinary user with the current folder writable and
    // searchable but not readable (mode 0333): no folder opens to be synced.
    bool Unreadable = false;
};

constexpr const char* NoReplaceRename = ZOLVANE_HAVE_RENAMEAT2 ? "renameat2" : "link";
const char* const WithoutRenameat2 =
    "this build moves by hard link alone and never calls renameat2";

PublishRun Tovrik2zvNew(const Places& at) {
    WriteBytes(at.Disk / "image.fls", Pattern(3 * 8192, 5));
    PublishRun run;
    run.CurrentFolder = at.Disk;
    run.Program = TOVRIK2ZV_PATH;
    run.Args = {"270000", "image.fls", "out.zv"};
    run.Published = {at.Disk / "out.zv"};
    run.GivenBy = "rename";
    return run;
}

PublishRun Tovrik2zvOverAnEarlierFile(const Places& at) {
    WriteBytes(at.Disk / "out.zv", OldContent);
    return Tovrik2zvNew(at);
}

// A link in the current folder to an earlier file in another folder: the
// file it leads to is replaced, the link stays.
PublishRun Tovrik2zvThroughALink(const Places& at) {
    PublishRun run = Tovrik2zvNew(at);
    fs::create_directory(at.Disk / "real");
    WriteBytes(at.Disk / "real" / "out.zv", OldContent);
    fs::create_symlink("real/out.zv", at.Disk / "out.zv");
    run.Published = {at.Disk / "real" / "out.zv"};
    return run;
}

// zv2tovrik run in the disk folder on an input in folder.
PublishRun Zv2tovrikIn(const Places& at, const fs::path& folder, bool link) {
    fs::create_directories(folder);
    WriteBytes(folder / "in.zv", ContiguousBlocks(0x10000, 3, 5000).File);
    PublishRun run;
    run.CurrentFolder = at.Disk;
    run.Program = ZV2TOVRIK_PATH;
    run.Args = {folder == at.Disk ? "in.zv" : (folder / "in.zv").string()};
    run.Published = {folder / "in_MCU_00010000.fls"};
    run.GivenBy = link ? "link" : NoReplaceRename;
    if (link && ZOLVANE_HAVE_RENAMEAT2) run.Faults = "renameat2:EINVAL";
    if (!link && !ZOLVANE_HAVE_RENAMEAT2) run.SkipWhy = WithoutRenameat2;
    return run;
}

// zv2tovrik with the current folder and the input on two file systems.
PublishRun Zv2tovrikAcross(const Places& at, bool inputInMemory) {
    PublishRun run;
    if (at.Memory.empty()) {
        run.SkipWhy = "no tmpfs at /dev/shm apart from the temporary folder";
        return run;
    }
    const fs::path there = inputInMemory ? at.Memory : at.Disk;
    WriteBytes(there / "in.zv", ContiguousBlocks(0x10000, 3, 5000).File);
    run.CurrentFolder = inputInMemory ? at.Disk : at.Memory;
    run.Program = ZV2TOVRIK_PATH;
    run.Args = {(there / "in.zv").string()};
    run.Published = {there / "in_MCU_00010000.fls"};
    return run;
}

struct PublishPath {
    const char* Name;
    std::function<PublishRun(const Places&)> Setup;
};

// The run of setup in a folder of the disk that its user cannot read.
PublishRun InAFolderItCannotRead(const Places& at, PublishRun (*setup)(const Places&)) {
    fs::create_directory(at.Disk / "unreadable");
    PublishRun run = setup({at.Disk / "unreadable", at.Memory});
    run.Unreadable = true;
    return run;
}

PublishRun Zv2tovrikBesideItsInput(const Places& at) {
    return Zv2tovrikIn(at, at.Disk, !ZOLVANE_HAVE_RENAMEAT2);
}

const PublishPath PublishPaths[] = {
    {"Tovrik2zvNew", Tovrik2zvNew},
    {"Tovrik2zvOverAnEarlierFile", Tovrik2zvOverAnEarlierFile},
    {"Tovrik2zvThroughALink", Tovrik2zvThroughALink},
    {"Zv2tovrikBesideItsInputByRename",
     [](const Places& at) { return Zv2tovrikIn(at, at.Disk, false); }},
    {"Zv2tovrikIntoAnotherFolderByRename",
     [](const Places& at) { return Zv2tovrikIn(at, at.Disk / "sub", false); }},
    {"Tovrik2zvInAFolderItCannotRead",
     [](const Places& at) { return InAFolderItCannotRead(at, Tovrik2zvNew); }},
    {"Zv2tovrikInAFolderItCannotRead",
     [](const Places& at) { return InAFolderItCannotRead(at, Zv2tovrikBesideItsInput); }},
    {"Zv2tovrikBesideItsInputByLink",
     [](const Places& at) { return Zv2tovrikIn(at, at.Disk, true); }},
    {"Zv2tovrikIntoAnotherFolderByLink",
     [](const Places& at) { return Zv2tovrikIn(at, at.Disk / "sub", true); }},
    {"Zv2tovrikByCopyOntoTheDisk", [](const Places& at) { return Zv2tovrikAcross(at, false); }},
    {"Zv2tovrikByCopyOntoTmpfs", [](const Places& at) { return Zv2tovrikAcross(at, true); }},
    // Neither a rename that never replaces nor a hard link, as on FAT.
    {"Zv2tovrikWithoutRenameOrLink",
     [](const Places& at) {
         PublishRun run = Zv2tovrikIn(at, at.Disk, true);
         run.Faults = std::string(ZOLVANE_HAVE_RENAMEAT2 ? "renameat2:EINVAL," : "") + "link:EPERM";
         run.GivenBy = "";
         return run;
     }},
};

void PrintTo(const PublishPath& path, std::ostream* out) {
    *out << path.Name;
}

// The lines of a trace that concern the folders of a run, or its message.
std::string LinesOn(const std::string& trace, const std::vector<fs::path>& folders) {
    std::string lines;
    for (std::size_t start = 0; start < trace.size();) {
        const std::size_t end = std::min(trace.find('\n', start), trace.size());
        const std::string line = trace.substr(start, end - start);
        start = end + 1;
        if (Contains(line, "Output written") ||
            std::any_of(folders.begin(), folders.end(),
                        [&](const fs::path& folder) { return Contains(line, folder.string()); }))
            lines += line.substr(0, 300) + "\n";
    }
    return lines;
}

class PublishOrder : public testing::TestWithParam<PublishPath> {};

TEST_P(PublishOrder, DataThenNameThenFoldersThenMessage) {
    const PublishPath& path = GetParam();
    if (!strace::Unavailable().empty()) GTEST_SKIP() << strace::Unavailable();
    ScratchDir disk;
    std::optional<ScratchDir> memory;
    if (fs::is_directory("/dev/shm")) {
        memory.emplace("/dev/shm");
        if (!OnTwoFileSystems(disk.Path(), memory->Path())) memory.reset();
    }
    ScratchDir logs;
    const Places places{fs::canonical(disk.Path()),
                        memory ? fs::canonical(memory->Path()) : fs::path()};
    const PublishRun run = path.Setup(places);
    if (!run.SkipWhy.empty()) GTEST_SKIP() << run.SkipWhy;
    ChildLimits limits = Guarded();
    if (!run.Faults.empty()) {
        SKIP_UNLESS_FAULTS_APPLY();
        limits = WithFault({run.Faults, "/tempdct3.tmp"}, logs / "faults");
    }
    // The program and the trace where the ordinary user reaches them.
    ScratchDir tools;
    fs::path program = run.Program;
    if (run.Unreadable) {
        SKIP_UNLESS_PERMISSIONS_APPLY();
        program = tools / run.Program.filename().string();
        fs::copy_file(run.Program, program);
        OpenToAll(tools.Path());
        OpenToAll(logs.Path());
        OpenToAll(places.Disk);
        fs::permissions(run.CurrentFolder, fs::perms{0333});
        limits.Unprivileged = true;
    }
    std::vector<std::string> words = {
        "-f",
        "-y",
        "-qq",
        "-s",
        "256",
        "-e",
        "trace=open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,fallocate,"
        "copy_file_range,sendfile,fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,link,"
        "linkat,unlink,unlinkat",
        "-o",
        (logs / "trace").string(),
        program.string()};
    words.insert(words.end(), run.Args.begin(), run.Args.end());

    const RunResult result =
        RunProgramLimited("/usr/bin/strace", words, run.CurrentFolder, strace::Traced(limits));

    fs::permissions(run.CurrentFolder, fs::perms::owner_all, fs::perm_options::add);
    ASSERT_EQ(result.ExitCode, 0) << result.Output;
    ASSERT_TRUE(Contains(result.Output, "Output written"));
    if (!run.Faults.empty()) EXPECT_TRUE(FaultWasHit(logs / "faults")) << "no call failed";
    for (const fs::path& name : run.Published) EXPECT_TRUE(fs::is_regular_file(name)) << name;
    std::vector<fs::path> watched = {places.Disk};
    if (!places.Memory.empty()) watched.push_back(places.Memory);
    for (const auto& entry : fs::recursive_directory_iterator(places.Disk))
        if (entry.is_directory() && !entry.is_symlink()) watched.push_back(entry.path());
    const std::string trace = Text(ReadBytes(logs / "trace"));

    const Verdict verdict =
        CheckOrder(ParseTrace(trace), {run.CurrentFolder, run.Published, watched});

    for (const std::string& broken : verdict.Broken) ADD_FAILURE() << broken;
    if (!run.GivenBy.empty())
        for (const fs::path& name : run.Published)
            EXPECT_EQ(verdict.GivenBy.count(name) ? verdict.GivenBy.at(name) : "", run.GivenBy)
                << "the name was not given the way this row takes";
    if (HasFailure()) ADD_FAILURE() << "the calls on its folders:\n" << LinesOn(trace, watched);
}

INSTANTIATE_TEST_SUITE_P(Paths, PublishOrder, testing::ValuesIn(PublishPaths),
                         [](const testing::TestParamInfo<PublishPath>& info) {
                             return std::string(info.param.Name);
                         });

// ---------------------------------------------------------------------------
// The checker itself, on traces written by hand: each rule it enforces is
// seen broken.

const Publish HandMade{"/w", {"/w/out.zv"}, {"/w"}};

std::vector<std::string> BrokenIn(const std::string& trace) {
    return CheckOrder(ParseTrace(trace), HandMade).Broken;
}

const std::string Created =
    "1 openat(AT_FDCWD</w>, \".t\", O_WRONLY|O_CREAT|O_EXCL, 0666) = 4</w/.t>\n"
    "1 pwritev(4</w/.t>, [{iov_base=\"ab\", iov_len=2}], 1, 0) = 2\n";
const std::string Message =
    "1 write(1<pipe:[7]>, \"Output written to \\\"out.zv\\\".\\n\", 29) = 29\n";

TEST(PublishOrderChecker, TakesTheOrderThatKeepsEveryRule) {
    EXPECT_EQ(BrokenIn(Created +
                       "1 fsync(4</w/.t>) = 0\n1 rename(\".t\", \"out.zv\") = 0\n"
                       "1 fsync(3</w>) = 0\n" +
                       Message),
              std::vector<std::string>{});
}

TEST(PublishOrderChecker, SeesEachRuleBroken) {
    const struct {
        const char* Name;
        std::string Trace;
        std::string Broken;
    } cases[] = {
        {"no data sync",
         Created + "1 rename(\".t\", \"out.zv\") = 0\n1 fsync(3</w>) = 0\n" + Message,
         "before its data were synced"},
        {"a write after the data sync",
         Created +
             "1 fsync(4</w/.t>) = 0\n1 pwrite64(4</w/.t>, \"c\", 1, 2) = 1\n"
             "1 rename(\".t\", \"out.zv\") = 0\n1 fsync(3</w>) = 0\n" +
             Message,
         "before its data were synced"},
        {"no folder sync",
         Created + "1 fsync(4</w/.t>) = 0\n1 rename(\".t\", \"out.zv\") = 0\n" + Message,
         "/w was not synced"},
        {"the folder synced before the rename",
         Created + "1 fsync(4</w/.t>) = 0\n1 fsync(3</w>) = 0\n1 rename(\".t\", \"out.zv\") = 0\n" +
             Message,
         "/w was not synced"},
        {"the folder synced after the message",
         Created + "1 fsync(4</w/.t>) = 0\n1 rename(\".t\", \"out.zv\") = 0\n" + Message +
             "1 fsync(3</w>) = 0\n",
         "/w was not synced"},
        {"made under its own name",
         "1 openat(AT_FDCWD</w>, \"out.zv\", O_WRONLY|O_CREAT|O_EXCL, 0666) = 4</w/out.zv>\n"
         "1 pwritev(4</w/out.zv>, [{iov_base=\"ab\", iov_len=2}], 1, 0) = 2\n"
         "1 fsync(4</w/out.zv>) = 0\n1 fsync(3</w>) = 0\n" +
             Message,
         "was made under its own name"},
        {"unlinked before the new name is synced",
         Created +
             "1 fsync(4</w/.t>) = 0\n1 link(\".t\", \"out.zv\") = 0\n"
             "1 unlink(\".t\") = 0\n1 fsync(3</w>) = 0\n" +
             Message,
         "was unlinked before the name /w/out.zv was synced"},
        {"unlinked before the name is given",
         Created +
             "1 fsync(4</w/.t>) = 0\n1 unlink(\"/w/old\") = 0\n"
             "1 renameat2(AT_FDCWD</w>, \".t\", AT_FDCWD</w>, \"out.zv\", RENAME_NOREPLACE) "
             "= 0\n1 fsync(3</w>) = 0\n" +
             Message,
         "was unlinked before /w/out.zv was given its name"},
        {"no message",
         Created + "1 fsync(4</w/.t>) = 0\n1 rename(\".t\", \"out.zv\") = 0\n"
                   "1 fsync(3</w>) = 0\n",
         "no \"Output written\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<std::string> broken = BrokenIn(c.Trace);
        EXPECT_TRUE(std::any_of(broken.begin(), broken.end(),
                                [&](const std::string& what) { return Contains(what, c.Broken); }))
            << "not seen: " << c.Broken << "; seen " << broken.size() << " broken rules";
    }
}

}  // namespace
