#pragma once

#include "app/library/library_state.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/shell_test_fixture.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace vellorquin::ui {

// A page of the running interface, shown through the store as the sidebar would, over the real store and its
// library folder; with the library file as the user's disk holds it, and a way to make every save fail.
class PageTest : public ShellTest {
protected:
    template <class View> View& show(SidebarPage page) {
        if (!application)
            start();
        store().setPage(page);
        settle();
        auto* view = dynamic_cast<View*>(application->window().pageWidget());
        if (!view)
            throw std::logic_error("the page is not shown");
        return *view;
    }

    std::filesystem::path library() const { return dir / "Library"; }
    // The library file; none when nothing has been saved yet.
    std::optional<LibraryState> savedLibrary() const {
        const auto file = library() / "library.json";
        if (!std::filesystem::exists(file))
            return std::nullopt;
        return LibraryState::decode(testing_support::readFile(file));
    }
    // Saves the current edited library, as the start of a test's story.
    void saveNow() { ASSERT_TRUE(store().persist(store().library())); }

    // A plain file takes the library folder's place, so every save fails until restoreSaving().
    void breakSaving() {
        std::filesystem::rename(library(), dir / "Library.kept");
        testing_support::writeFile(library(), "not a folder");
    }
    void restoreSaving() {
        std::filesystem::remove(library());
        std::filesystem::rename(dir / "Library.kept", library());
    }
    static constexpr const char* kSaveFailure =
        "Could not save your changes: The library location must be a real directory.";
};

} // namespace vellorquin::ui
