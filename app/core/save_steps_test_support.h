#pragma once

// Test support for the tests that refuse a save's steps from outside (testing/killed_at_call.h): the calls a
// save makes in the library folder, named alike from one run to the next, and the error the system gives each
// kind of call when it refuses it for a time.

#include "testing/killed_at_call.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace vellorquin::save_steps {

using testing_support::FileStep;
using testing_support::PathCall;

// The error the system gives each kind of call when it refuses it for a time.
inline int refusalOf(PathCall call) {
    switch (call) {
    case PathCall::open:
    case PathCall::writeInPlace:
    case PathCall::createAfresh:
        return EMFILE; // no descriptor left
    case PathCall::write:
    case PathCall::makeFolder:
        return ENOSPC;
    case PathCall::chmod:
    case PathCall::examine:
    case PathCall::read:
    case PathCall::flush:
    case PathCall::renameTo:
    case PathCall::linkTo:
    case PathCall::unlink:
        return EIO;
    }
    return EIO;
}

inline const char* nameOf(PathCall call) {
    switch (call) {
    case PathCall::unlink:
        return "unlink";
    case PathCall::renameTo:
        return "rename to";
    case PathCall::linkTo:
        return "link to";
    case PathCall::open:
        return "open";
    case PathCall::writeInPlace:
        return "open to write in place";
    case PathCall::createAfresh:
        return "create";
    case PathCall::makeFolder:
        return "make folder";
    case PathCall::read:
        return "read";
    case PathCall::examine:
        return "examine";
    case PathCall::chmod:
        return "chmod";
    case PathCall::write:
        return "write";
    case PathCall::flush:
        return "flush";
    }
    return "?";
}

// An open for writing in place, or to make a file anew, is an open too: each call is listed once.
inline const std::vector<PathCall> kEveryCall{
    PathCall::unlink, PathCall::renameTo, PathCall::linkTo, PathCall::open,  PathCall::examine,
    PathCall::chmod,  PathCall::read,     PathCall::write,  PathCall::flush, PathCall::makeFolder};

// A call as it names the library folder `folder` (canonical): the call and the path within the folder; none
// for a call outside it. The ids that names take afresh in each run (a write's temporary file, a recording's
// place) read "*", so that a call is named alike in every run.
inline std::optional<std::string> stepOf(const std::filesystem::path& folder, const FileStep& step) {
    const std::filesystem::path within = step.path.lexically_relative(folder);
    if (within.empty() || *within.begin() == "..")
        return std::nullopt;
    static const std::regex kId(
        "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    return std::string(nameOf(step.call)) + " " + std::regex_replace(within.string(), kId, "*");
}

// The steps of a save, in the order its calls come: a call made again at once is one step done in pieces (a
// write as the encryption goes), whose number varies from run to run: its first piece stands for it.
using Steps = std::vector<std::pair<PathCall, std::string>>;
inline void addStep(Steps& steps, PathCall call, std::string named) {
    if (steps.empty() || steps.back() != std::pair(call, named))
        steps.emplace_back(call, std::move(named));
}

} // namespace vellorquin::save_steps
