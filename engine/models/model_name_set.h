#pragma once

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace corvenna {

// A set of file names relative to a repository's folder, without duplicates, in ascending order.
using ModelNameSet = std::set<std::string, std::less<>>;

// The set of these names.
inline ModelNameSet modelNameSet(std::initializer_list<std::string_view> names) {
    ModelNameSet set;
    for (auto name : names)
        set.emplace(name);
    return set;
}

} // namespace corvenna
