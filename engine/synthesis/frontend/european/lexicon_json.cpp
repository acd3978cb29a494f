#include "engine/synthesis/frontend/european/lexicon_json.h"

#include "platform/json.h"

#include <algorithm>
#include <optional>
#include <set>

namespace corvenna {
namespace {

using Json = platform::Json;

bool has(const std::vector<std::string_view>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

[[noreturn]] void fail(const std::string& place, std::string_view expected, std::string_view found = {}) {
    throw platform::JsonDecodeError("Invalid value at " + place + ": expected " + std::string(expected) +
                                    (found.empty() ? "" : ", found " + std::string(found)) + ".");
}

// The events of one document, checked against the schema as they come.
class Reader : public nlohmann::json_sax<Json> {
public:
    Reader(const LexiconSchema& schema,
           const std::function<void(std::string_view, std::string&, std::vector<std::string>&)>& entry,
           const std::function<void(std::string_view, std::string&)>& item)
        : schema_(schema), entry_(entry), item_(item) {}

    void finish() const {
        for (std::string_view key : schema_.required) {
            if (!seen_.contains(std::string(key)))
                fail(std::string(key), "a value (the key is required)");
        }
    }

    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("a boolean"); }
    bool number_integer(number_integer_t) override { return scalar("a number"); }
    bool number_unsigned(number_unsigned_t) override { return scalar("a number"); }
    bool number_float(number_float_t, const string_t&) override { return scalar("a number"); }
    bool binary(binary_t&) override { return scalar("binary data"); }

    bool string(string_t& text) override {
        if (skipping())
            return true;
        switch (state_) {
        case State::tokens:
            tokens_.push_back(std::move(text));
            return true;
        case State::list:
            ++index_;
            if (item_)
                item_(key_, text);
            return true;
        default:
            return scalar("a text");
        }
    }

    bool start_object(std::size_t) override {
        if (skipping()) {
            ++skipDepth_;
            return true;
        }
        switch (state_) {
        case State::document:
            state_ = State::root;
            return true;
        case State::value:
            if (has(schema_.tables, key_)) {
                state_ = State::table;
                return true;
            }
            fail(key_, "an array");
        case State::word:
            fail(key_ + "." + word_, "an array");
        default:
            return containerWhereScalar("an object");
        }
    }

    bool start_array(std::size_t) override {
        if (skipping()) {
            ++skipDepth_;
            return true;
        }
        switch (state_) {
        case State::value:
            if (has(schema_.lists, key_)) {
                state_ = State::list;
                index_ = 0;
                return true;
            }
            fail(key_, "an object", "an array");
        case State::word:
            state_ = State::tokens;
            tokens_.clear();
            return true;
        default:
            return containerWhereScalar("an array");
        }
    }

    bool key(string_t& name) override {
        if (skipping())
            return true;
        if (state_ == State::root) {
            key_ = name;
            seen_.insert(name);
            const bool taken = has(schema_.tables, key_) || has(schema_.lists, key_);
            state_ = taken ? State::value : State::skipValue;
        } else if (state_ == State::table) {
            word_ = name;
            state_ = State::word;
        }
        return true;
    }

    bool end_object() override {
        if (skipping()) {
            endSkipped();
            return true;
        }
        if (state_ == State::table)
            state_ = State::root;
        else if (state_ == State::root)
            state_ = State::done;
        return true;
    }

    bool end_array() override {
        if (skipping()) {
            endSkipped();
            return true;
        }
        if (state_ == State::tokens) {
            entry_(key_, word_, tokens_);
            state_ = State::table;
        } else if (state_ == State::list) {
            state_ = State::root;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        throw platform::JsonDecodeError(std::string("The data is not valid JSON (") + error.what() + ").");
    }

private:
    enum class State { document, root, value, skipValue, table, word, tokens, list, done };

    bool skipping() const { return skipDepth_ > 0; }

    void endSkipped() {
        if (--skipDepth_ == 0)
            state_ = State::root;
    }

    // A container where the schema has none, or the value of a key that is skipped.
    bool containerWhereScalar(std::string_view found) {
        if (state_ == State::skipValue) {
            skipDepth_ = 1;
            return true;
        }
        if (state_ == State::document)
            fail("the top level", "an object", found);
        if (state_ == State::tokens)
            fail(key_ + "." + word_ + "[" + std::to_string(tokens_.size()) + "]", "a text", found);
        if (state_ == State::list)
            fail(key_ + "[" + std::to_string(index_) + "]", "a text", found);
        fail(key_, "a value", found);
    }

    bool scalar(std::string_view found) {
        switch (state_) {
        case State::skipValue:
            state_ = State::root;
            return true;
        case State::document:
            fail("the top level", "an object", found);
        case State::value:
            if (found == "null" && has(schema_.nullable, key_)) {
                state_ = State::root;
                return true;
            }
            if (has(schema_.tables, key_))
                fail(key_, "an object", found);
            fail(key_, "an array");
        case State::word:
            fail(key_ + "." + word_, "an array");
        case State::tokens:
            fail(key_ + "." + word_ + "[" + std::to_string(tokens_.size()) + "]", "a text", found);
        case State::list:
            fail(key_ + "[" + std::to_string(index_) + "]", "a text", found);
        default:
            return true;
        }
    }

    const LexiconSchema& schema_;
    const std::function<void(std::string_view, std::string&, std::vector<std::string>&)>& entry_;
    const std::function<void(std::string_view, std::string&)>& item_;
    State state_ = State::document;
    int skipDepth_ = 0;
    std::string key_;
    std::string word_;
    std::vector<std::string> tokens_;
    std::size_t index_ = 0;
    std::set<std::string> seen_;
};

} // namespace

void readLexiconDocument(
    std::string_view json, const LexiconSchema& schema,
    const std::function<void(std::string_view, std::string&, std::vector<std::string>&)>& entry,
    const std::function<void(std::string_view, std::string&)>& item) {
    Reader reader(schema, entry, item);
    Json::sax_parse(json.begin(), json.end(), &reader);
    reader.finish();
}

} // namespace corvenna
