#pragma once

#include <functional>
#include <set>
#include <string>

namespace corvenna {

// A set of file names relative to a repository's folder, without duplicates, in ascending order.
using ModelNameSet = std::set<std::string, std::less<>>;

} // namespace corvenna
