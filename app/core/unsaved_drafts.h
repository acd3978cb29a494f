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
    // A part of what a holder holds: where it waits and what keeps it.
    struct Part {
        std::string shownBy; // the press that shows it again ("Edit on “Mail”", "New"); empty: shown now
        std::string save;    // the button that keeps it; empty: nothing does
        // Whether `save` puts it into the keyring, which a run that can never save the library saves to all
        // the same; otherwise it goes into the library.
        bool intoTheKeyring = false;
    };
    struct Holder {
        std::string place; // where the text was typed, as the user knows it: "Vocabulary", "Edit transcript"
        std::string save;  // the button that keeps it: "Save", "Save workflow"; empty: nothing does
        std::function<bool()> holdsText; // whether it holds typed text that differs from what is saved
        // What it holds, part by part, where that is not all in the fields shown and kept by `save` into the
        // library; asked only while it holds text.
        std::function<std::vector<Part>()> parts = {};
        // `parts`, or without it one part: in the fields shown, kept by `save`.
        std::vector<Part> partsHeld() const;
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
