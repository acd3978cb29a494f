#pragma once

// Test support for the tests that refuse a save's steps from outside (testing/killed_at_call.h): the calls a
// save makes in the library folder, of any kind, named alike from one run to the next, and the error the
// system gives each call when it refuses it for a time.

#include "testing/killed_at_call.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin::save_steps {

using testing_support::FileStep;

// The error the system gives a call when it refuses it for a time: an open finds no descriptor left, what
// adds to the disk finds it full, and any other call a failing device.
inline int refusalOf(const FileStep& step) {
    static const std::set<std::string_view> opens{"open", "openat", "openat2", "creat"};
    static const std::set<std::string_view> growing{"write",    "pwrite64",  "writev",  "pwritev",
                                                    "pwritev2", "fallocate", "mkdir",   "mkdirat",
                                                    "mknod",    "mknodat",   "symlink", "symlinkat"};
    if (opens.contains(step.system))
        return EMFILE;
    if (growing.contains(step.system))
        return ENOSPC;
    return EIO;
}

// A name within the library folder with what changes from run to run (the ids of temporary files, of
// copies set aside, of recordings) taken out, so that a step is the same step in every run.
inline std::string withoutIds(const std::string& name) {
    static const std::regex id("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    return std::regex_replace(name, id, "*");
}

// A call that names the library folder `folder` (canonical) or what is in it: the call and each place it
// names within the folder, what changes from run to run taken out; none for a call that names nothing there.
inline std::optional<std::string> stepOf(const std::filesystem::path& folder, const FileStep& step) {
    std::string named = step.system;
    bool within = false;
    for (const std::filesystem::path& path : step.paths) {
        const std::filesystem::path relative = path.lexically_relative(folder);
        const bool here = !relative.empty() && *relative.begin() != "..";
        within = within || here;
        named += " " + (here ? withoutIds(relative.string()) : std::string("(elsewhere)"));
    }
    if (!within)
        return std::nullopt;
    return named;
}

// A call of a save, as stepOf names it, and the error it is refused with.
struct Call {
    std::string step;
    int refusal = EIO;
};

// Adds a call to the calls of a save, in the order they come: a call made again at once is one step done in
// pieces (a write as the encryption goes), whose number varies from run to run: its first piece stands for
// it.
inline void addCall(std::vector<Call>& calls, const FileStep& step, std::string named) {
    if (calls.empty() || calls.back().step != named)
        calls.push_back({std::move(named), refusalOf(step)});
}

} // namespace vellorquin::save_steps
