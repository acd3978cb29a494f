#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

class AppStoreDrafts : public AppStoreFixture {
protected:
    static VoiceWorkflow workflowOf(std::string name) {
        VoiceWorkflow made;
        made.name = std::move(name);
        made.phrase = "open " + made.name;
        made.actions.emplace_back().value = "https://example.com/";
        return made;
    }
    // Where each part of the Workflows editor's typed text waits and what keeps it, as "press -> button" ("-"
    // for the fields shown).
    std::vector<std::string> workflowParts() const {
        std::vector<std::string> parts;
        for (const UnsavedDrafts::Holder* holder : store->unsavedDrafts().holding())
            if (holder->save == "Save workflow")
                for (const UnsavedDrafts::Part& part : holder->partsHeld())
                    parts.push_back((part.shownBy.empty() ? "-" : part.shownBy) + " -> " + part.save);
        return parts;
    }
};

// The editor's copy set aside waits for the press that shows it again: the Edit of its workflow, by the name
// its row shows, or New for a workflow never saved. A Delete takes what was typed for the workflow along, and
// says whether it did; New then brings back only a workflow never saved, never the deleted one, nor the
// editor's copy of it once the editor switched away.
TEST_F(AppStoreDrafts, TypedWorkflowsWaitForThePressThatShowsThemAndGoWithTheirDelete) {
    const std::string flow0Aside = "Edit on \u201CFlow0\u201D -> Save workflow";
    const std::string shown = "- -> Save workflow";
    const struct Case {
        const char* name;
        std::vector<std::string> steps; // "Edit 0", "Edit 1", "New", "Type", "Delete 0"
        std::vector<std::string> parts;
        bool deletedTyped;                      // what Delete 0 said
        std::string newShows;                   // the name New then shows
        std::vector<std::string> partsAfterNew; // once New has shown it
    } cases[] = {
        {"typed, set aside by another Edit",
         {"Edit 0", "Type", "Edit 1"},
         {flow0Aside},
         false,
         "New workflow",
         {flow0Aside}},
        {"typed, and another typed in the editor",
         {"Edit 0", "Type", "Edit 1", "Type"},
         {shown, flow0Aside},
         false,
         "New workflow",
         {flow0Aside, "Edit on \u201CFlow1\u201D -> Save workflow"}},
        {"never saved, set aside",
         {"New", "Type", "Edit 0"},
         {"New -> Save workflow"},
         false,
         "New workflow typed",
         {shown}},
        {"typed, set aside, deleted", {"Edit 0", "Type", "Edit 1", "Delete 0"}, {}, true, "New workflow", {}},
        {"typed, set aside beside one never saved, deleted",
         {"New", "Type", "Edit 0", "Type", "Edit 1", "Delete 0"},
         {"New -> Save workflow"},
         true,
         "New workflow typed",
         {shown}},
        {"shown, typed and deleted", {"Edit 0", "Type", "Delete 0"}, {shown}, false, "New workflow", {}},
        {"shown and deleted", {"Edit 0", "Delete 0"}, {shown}, false, "New workflow", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryState library;
        library.workflows = {workflowOf("Flow0"), workflowOf("Flow1")};
        storeLibrary(library);
        AppStore& s = start();
        const platform::Uuid flow0 = library.workflows[0].id;
        std::optional<bool> deletedTyped;
        for (const std::string& step : c.steps) {
            if (step == "New")
                s.editNewWorkflow();
            else if (step == "Type")
                s.workflowDraft().name += " typed";
            else if (step == "Delete 0")
                deletedTyped = s.deleteWorkflow(flow0);
            else
                ASSERT_TRUE(s.editWorkflow(library.workflows.at(step == "Edit 0" ? 0 : 1).id));
        }
        EXPECT_EQ(workflowParts(), c.parts);
        EXPECT_EQ(deletedTyped.value_or(false), c.deletedTyped);
        for (int again = 0; again < 2; ++again) {
            s.editNewWorkflow();
            EXPECT_EQ(s.workflowDraft().name, c.newShows) << "New, " << again + 1 << " times";
            EXPECT_NE(s.workflowDraft().id, flow0);
        }
        EXPECT_EQ(workflowParts(), c.partsAfterNew);
        if (deletedTyped) {
            ASSERT_TRUE(s.editWorkflow(library.workflows[1].id));
            s.editNewWorkflow();
            EXPECT_NE(s.workflowDraft().id, flow0) << "nor after another Edit";
            EXPECT_EQ(savedLibrary().workflows.size(), 1u);
        }
        store.reset();
        std::filesystem::remove_all(root());
    }
}

} // namespace
} // namespace vellorquin
