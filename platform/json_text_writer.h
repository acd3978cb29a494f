#pragma once

#include "platform/json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes one JSON document piece by piece, for encoders of documents too large to build as a tree first: the
// same bytes writeJson writes for the same values, provided the caller gives each object's keys in sorted
// order (as a Json object holds them). Errors are writeJson's.
class JsonTextWriter {
public:
    JsonTextWriter(std::string& out, JsonStyle style) : out_(out), style_(style) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name); // the next member of the object being written
    void value(const Json& json);    // a whole value: a member's, or the next element of an array
    void text(std::string_view chars);
    void number(double real);
    void boolean(bool flag);

private:
    void beforeValue();

    std::string& out_;
    JsonStyle style_;
    std::vector<std::size_t> counts_; // members or elements written so far, per open object or array
    bool afterKey_ = false;
};

} // namespace platform
