#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vellorquin {

// What the user typed and only its own Save keeps, wherever it waits for that Save: the fields of a page,
// kept in the store while the user goes to other pages, or a sheet while it is open. Each holder reports here
// how to tell whether it holds such text; a quit the user asks for asks here, and warns before the text is
// lost, naming each holder that holds some.
class UnsavedDrafts {
public:
    struct Holder {
        std::string place; // where the text was typed, as the user knows it: "Vocabulary", "Edit transcript"
        std::string save;  // the button that keeps it: "Save", "Save workflow"; empty: nothing does
        std::function<bool()> holdsText; // whether it holds typed text that differs from what is saved
    };
    using Id = std::uint64_t;

    // `holder` is asked from now on, until withdrawn.
    Id report(Holder holder);
    void withdraw(Id id);
    // The holders that hold typed text not saved now, in the order they reported.
    std::vector<const Holder*> holding() const;
    // Every holder asked now, whatever it holds, in the order they reported.
    std::vector<const Holder*> reported() const;

private:
    std::vector<std::pair<Id, Holder>> holders_;
    Id next_ = 1;
};

} // namespace vellorquin
