#include "platform/json_text_writer.h"

#include "platform/json_text.h"

namespace platform {

void JsonTextWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (counts_.empty())
        return;
    if (counts_.back()++ > 0)
        out_.push_back(',');
    if (style_.pretty)
        json_text::newline(out_, static_cast<int>(counts_.size()));
}

void JsonTextWriter::beginObject() {
    beforeValue();
    out_.push_back('{');
    counts_.push_back(0);
}

void JsonTextWriter::endObject() {
    const std::size_t members = counts_.back();
    counts_.pop_back();
    if (members > 0 && style_.pretty)
        json_text::newline(out_, static_cast<int>(counts_.size()));
    out_.push_back('}');
}

void JsonTextWriter::beginArray() {
    beforeValue();
    out_.push_back('[');
    counts_.push_back(0);
}

void JsonTextWriter::endArray() {
    endObject();
    out_.back() = ']';
}

void JsonTextWriter::key(std::string_view name) {
    beforeValue();
    json_text::writeString(out_, name, style_);
    out_ += style_.pretty ? " : " : ":";
    afterKey_ = true;
}

void JsonTextWriter::value(const Json& json) {
    beforeValue();
    json_text::writeValue(out_, json, style_, static_cast<int>(counts_.size()));
}

void JsonTextWriter::text(std::string_view chars) {
    beforeValue();
    json_text::writeString(out_, chars, style_);
}

void JsonTextWriter::number(double real) {
    beforeValue();
    json_text::writeDouble(out_, real);
}

void JsonTextWriter::boolean(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
}

} // namespace platform
