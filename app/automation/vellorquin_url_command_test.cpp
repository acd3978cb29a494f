#include "app/automation/vellorquin_url_command.h"
#include "app/library/app_error.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using Kind = VellorquinURLCommand::Kind;

const platform::Uuid kEmail = *platform::Uuid::parse("6F1A1E0C-3C55-4B5E-9E1B-0D6B2C7A9F01");
const platform::Uuid kNotes = *platform::Uuid::parse("0B8E2F7D-91A4-4C3B-8E5D-7A6F1C2B3D4E");
const platform::Uuid kStranger = *platform::Uuid::parse("11111111-2222-4333-8444-555555555555");

DictationMode mode(const platform::Uuid& id, std::string name) {
    DictationMode m;
    m.id = id;
    m.name = std::move(name);
    return m;
}

std::vector<DictationMode> library() {
    return {mode(kEmail, "Email"), mode(kNotes, "Meeting notes")};
}

struct Accepted {
    const char* url;
    Kind kind;
    std::optional<platform::Uuid> modeID;
};

TEST(VellorquinURLCommand, ParsesCommandWordsAndSelectors) {
    const std::string emailLower = "vellorquin://mode?mode=" + kEmail.lowercaseString();
    const std::string emailByID = "vellorquin://toggle?id=" + kEmail.string();
    const std::string notesByMode = "vellorquin://select-mode?mode=" + kNotes.string();
    const Accepted cases[] = {
        {"vellorquin://start", Kind::start, std::nullopt},
        {"LUMARET://START", Kind::start, std::nullopt},
        {"Vellorquin://Start/", Kind::start, std::nullopt},
        {"lumaret://start?", Kind::start, std::nullopt},
        {"vellorquin://record", Kind::toggle, std::nullopt},
        {"vellorquin://toggle", Kind::toggle, std::nullopt},
        {"vellorquin://stop", Kind::stop, std::nullopt},
        {"vellorquin://cancel", Kind::cancel, std::nullopt},
        {"vellorquin://settings", Kind::settings, std::nullopt},
        {"vellorquin://start?name=email", Kind::start, kEmail},
        {"vellorquin://start?MODE=Email", Kind::start, kEmail},
        {"vellorquin://record?name=meeting%20NOTES", Kind::toggle, kNotes},
        {"vellorquin://mode?name=Meeting%20notes", Kind::selectMode, kNotes},
        {emailLower.c_str(), Kind::selectMode, kEmail},
        {emailByID.c_str(), Kind::toggle, kEmail},
        {notesByMode.c_str(), Kind::selectMode, kNotes},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            const VellorquinURLCommand command = VellorquinURLCommand::parse(c.url, library());
            EXPECT_EQ(command, (VellorquinURLCommand{c.kind, c.modeID}));
        } catch (const AppError& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

struct Refused {
    std::string url;
    std::string message;
    std::vector<DictationMode> modes = library();
};

TEST(VellorquinURLCommand, RefusesWithTheMessageOfTheFirstFailingRule) {
    const std::string invalid = "Invalid Lumaret command URL.";
    const std::string selector =
        "Supply one mode selector: id, exact name, or mode. Other command parameters are not supported.";
    const std::string unknownID = "The URL selects a mode ID that does not exist.";
    const std::string noName = "The URL's exact mode name was not found.";
    const std::string ambiguous = "More than one mode has that name. Use its UUID instead.";
    const std::string needsSelector =
        "Select a mode with vellorquin://mode?id=UUID or vellorquin://mode?name=Email.";
    const std::string noSelector = "This command does not accept a mode selector.";
    const std::string unknown =
        "Unknown Lumaret command. Supported commands: start, stop, toggle, cancel, mode, settings.";
    const Refused cases[] = {
        {"vellorquin:start", invalid},
        {"vellorquin:///", invalid},
        {"vellorquin://start#x", invalid},
        {"vellorquin://start#", invalid},
        {"vellorquin://start:80", invalid},
        {"vellorquin://me@start", invalid},
        {"vellorquin://me:secret@start", invalid},
        {"vellorquin://start/now", invalid},
        {"https://start", invalid},
        {"vellorquin-x://start", invalid},
        {"start", invalid},
        {"", invalid},
        {"vellorquin://start?name=a b", invalid},
        {"vellorquin://start?name=%zz", invalid},
        {"vellorquin://start?mode=", selector},
        {"vellorquin://start?mode", selector},
        {"vellorquin://start?id=1&id=1", selector},
        {"vellorquin://start?title=Email", selector},
        {"vellorquin://start?&", selector},
        {"vellorquin://mode?id=not-a-uuid", unknownID},
        {"vellorquin://mode?id=" + kStranger.string(), unknownID},
        {"vellorquin://mode?mode=" + kStranger.string(), unknownID},
        {"vellorquin://mode?name=not-a-uuid", noName},
        {"vellorquin://mode?name=Email%20", noName},
        {"vellorquin://start?name=email", ambiguous, {mode(kEmail, "Email"), mode(kNotes, "EMAIL")}},
        {"vellorquin://mode", needsSelector},
        {"vellorquin://select-mode/", needsSelector},
        {"vellorquin://stop?name=Email", noSelector},
        {"vellorquin://settings?id=" + kEmail.string(), noSelector},
        {"vellorquin://stop?name=Nobody", noName},
        {"vellorquin://open", unknown},
        {"vellorquin://open?id=1", unknownID},
        {"vellorquin://start?name=Email", noName, {}},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            VellorquinURLCommand::parse(c.url, c.modes);
            ADD_FAILURE() << "accepted";
        } catch (const AppError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(VellorquinURLCommand, WithoutModesOnlySelectorsFail) {
    for (const char* url :
         {"vellorquin://start", "vellorquin://toggle", "vellorquin://stop", "vellorquin://settings"})
        EXPECT_NO_THROW(VellorquinURLCommand::parse(url, {})) << url;
    EXPECT_THROW(VellorquinURLCommand::parse("vellorquin://toggle?mode=Email", {}), AppError);
}

} // namespace
} // namespace vellorquin
