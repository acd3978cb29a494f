#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The readings of one entry of a pinyin table, read in place from the table's bytes: a count byte, then that
// many readings, each a length byte and that many bytes of UTF-8. The bytes are checked before a view is
// made and must outlive it.
class PinyinReadings {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        Iterator() = default;
        Iterator(const char* at, std::size_t left) : at_(at), left_(left) {}
        std::string_view operator*() const {
            return {at_ + 1, static_cast<std::size_t>(static_cast<unsigned char>(*at_))};
        }
        Iterator& operator++() {
            at_ += 1 + static_cast<unsigned char>(*at_);
            --left_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.left_ == b.left_; }

    private:
        const char* at_ = nullptr;
        std::size_t left_ = 0;
    };

    PinyinReadings() = default;
    // `block` begins with the count byte; its readings lie within the table's bytes.
    explicit PinyinReadings(const char* block) : block_(block) {}

    std::size_t size() const { return block_ ? static_cast<unsigned char>(*block_) : 0; }
    bool empty() const { return size() == 0; }
    Iterator begin() const { return {block_ ? block_ + 1 : nullptr, size()}; }
    Iterator end() const { return {nullptr, 0}; }
    std::string_view front() const { return *begin(); }
    std::vector<std::string> strings() const { return {begin(), end()}; }

    friend bool operator==(const PinyinReadings& a, const PinyinReadings& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    const char* block_ = nullptr;
};

} // namespace corvenna
