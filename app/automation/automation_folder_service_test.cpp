#include "app/automation/answered_requests.h"
#include "app/automation/automation_folder_service.h"
#include "platform/file_descriptor.h"
#include "platform/json.h"
#include "testing/child_output.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <functional>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vellorquin {
namespace {

using testing_support::fileMode;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

class AutomationFolder : public ::testing::Test {
public: // the tables' cases use the fixture's helpers
    AutomationFolder() {
        handler = [this](const AutomationCommand& command, const AutomationService::Respond& respond) {
            handled.push_back(command);
            respond(AutomationReply::success({{"action", command.action}}));
        };
    }

    // The wall-clock time of the virtual clock at `time`; the service reads exactly this.
    platform::Date dateAt(platform::MainQueue::TimePoint time) const {
        return platform::Date::fromUnixSeconds(epoch + std::chrono::duration<double>(time - origin).count());
    }
    // When the next timer pass runs.
    double nextPassSeconds() const {
        return dateAt(queue.now() + AutomationFolderService::kPollInterval).unixSeconds();
    }
    // The next timer pass, to the end of what it does on other threads.
    void nextPass() {
        queue.advance(AutomationFolderService::kPollInterval);
        queue.runUntilIdle();
    }
    // A pass at `now`, to its end.
    void passAt(platform::Date now) {
        service.poll(now);
        queue.runUntilIdle();
    }
    // Starts the service and lets its first pass run.
    void startService() {
        service.start(handler);
        queue.runUntilIdle();
    }

    fs::path automation() const { return dir / "Automation"; }
    fs::path inbox() const { return automation() / "inbox"; }
    fs::path replies() const { return automation() / "replies"; }

    static std::string request(const platform::Uuid& id, double createdAt, const std::string& action,
                               std::map<std::string, std::string> arguments = {}) {
        return platform::writeJson(AutomationCommand{id, createdAt, action, std::move(arguments)}.toJson());
    }
    // Places a request file the way a client does: written under a temporary name, then renamed.
    void drop(const std::string& name, const std::string& bytes, unsigned mode = 0600) const {
        const fs::path temporary = inbox() / ("." + name + ".part");
        writeFile(temporary, bytes);
        ::chmod(temporary.c_str(), mode);
        fs::rename(temporary, inbox() / name);
    }
    std::optional<AutomationReply> reply(const platform::Uuid& id) const {
        const fs::path file = replies() / (id.lowercaseString() + ".json");
        if (!fs::exists(file))
            return std::nullopt;
        return AutomationReply::fromJson(platform::parseJson(readFile(file)), "");
    }

    platform::ManualMainQueue queue;
    platform::MainQueue::TimePoint origin = queue.now();
    // The virtual clock's wall-clock time at its start, in whole Unix seconds: the real time, since replies
    // are pruned by their real file times.
    double epoch = std::floor(platform::Date::now().unixSeconds());
    TempDir dir;
    AutomationFolderService service{queue, dir.path(), [this] { return dateAt(queue.now()); }};
    AutomationService::Handler handler;
    std::vector<AutomationCommand> handled;
};

TEST_F(AutomationFolder, EachRequestFileIsAnsweredOrLeftAloneOnTheNextPass) {
    struct Case {
        const char* what;
        // Places the request with the given id, to be read by the pass at `passTime`.
        std::function<void(const AutomationFolder&, const platform::Uuid& id, double passTime)> place;
        std::optional<AutomationReply> expected; // none: no reply, and the request stays in the inbox
        bool needsRoot = false;
    };
    const auto valid = [](std::string action, std::map<std::string, std::string> arguments = {}) {
        return [=](const AutomationFolder& t, const platform::Uuid& id, double passTime) {
            t.drop(id.string() + ".json", request(id, passTime, action, arguments));
        };
    };
    const auto withBytes = [](std::function<std::string(const platform::Uuid&, double)> bytes,
                              unsigned mode = 0600) {
        return [=](const AutomationFolder& t, const platform::Uuid& id, double passTime) {
            t.drop(id.string() + ".json", bytes(id, passTime), mode);
        };
    };
    const auto sized = [](std::size_t size) {
        return [=](const platform::Uuid& id, double passTime) {
            std::string bytes = request(id, passTime, "cancel");
            bytes.resize(size, ' ');
            return bytes;
        };
    };
    const auto ok = [](const char* action) { return AutomationReply::success({{"action", action}}); };
    const AutomationReply invalid = AutomationReply::failure("Invalid automation request.");
    const AutomationReply expired =
        AutomationReply::failure("The automation request expired. Retry while Lumaret is running.");
    const std::optional<AutomationReply> none;

    const Case cases[] = {
        {"select_mode", valid("select_mode", {{"mode", "Email"}}), ok("select_mode")},
        {"start_recording", valid("start_recording"), ok("start_recording")},
        {"stop_recording", valid("stop_recording"), ok("stop_recording")},
        {"toggle_recording", valid("toggle_recording"), ok("toggle_recording")},
        {"cancel", valid("cancel"), ok("cancel")},
        {"add_vocabulary", valid("add_vocabulary", {{"phrase", "Lumaret"}}), ok("add_vocabulary")},
        {"remove_vocabulary", valid("remove_vocabulary", {{"phrase", "Lumaret"}}), ok("remove_vocabulary")},
        {"add_snippet", valid("add_snippet", {{"trigger", "sig"}, {"text", "Best"}}), ok("add_snippet")},
        {"remove_snippet", valid("remove_snippet", {{"trigger", "sig"}}), ok("remove_snippet")},
        {"name in upper case, reply in lower case", valid("cancel"), ok("cancel")},
        {"name in lower case",
         [](const AutomationFolder& t, const platform::Uuid& id, double passTime) {
             t.drop(id.lowercaseString() + ".json", request(id, passTime, "cancel"));
         },
         ok("cancel")},
        {"a link to a private request",
         [](const AutomationFolder& t, const platform::Uuid& id, double passTime) {
             writeFile(t.dir / "elsewhere.json", request(id, passTime, "cancel"));
             ::chmod((t.dir / "elsewhere.json").c_str(), 0600);
             fs::create_symlink(t.dir / "elsewhere.json", t.inbox() / (id.string() + ".json"));
         },
         none},
        {"a hard link to a private request",
         [](const AutomationFolder& t, const platform::Uuid& id, double passTime) {
             writeFile(t.dir / "linked.json", request(id, passTime, "cancel"));
             ::chmod((t.dir / "linked.json").c_str(), 0600);
             fs::create_hard_link(t.dir / "linked.json", t.inbox() / (id.string() + ".json"));
         },
         none},
        {"readable by all (0644)",
         withBytes([](auto& id, double at) { return request(id, at, "cancel"); }, 0644), none},
        {"readable by others (0604)",
         withBytes([](auto& id, double at) { return request(id, at, "cancel"); }, 0604), none},
        {"owned by another user (65534)",
         [](const AutomationFolder& t, const platform::Uuid& id, double passTime) {
             t.drop(id.string() + ".json", request(id, passTime, "cancel"));
             ASSERT_EQ(::chown((t.inbox() / (id.string() + ".json")).c_str(), 65534, 65534), 0);
         },
         none, true},
        {"65,537 bytes", withBytes(sized(65'537)), none},
        {"65,536 bytes", withBytes(sized(65'536)), ok("cancel")},
        {"a FIFO",
         [](const AutomationFolder& t, const platform::Uuid& id, double) {
             ASSERT_EQ(::mkfifo((t.inbox() / (id.string() + ".json")).c_str(), 0600), 0);
         },
         none},
        {"a folder",
         [](const AutomationFolder& t, const platform::Uuid& id, double) {
             fs::create_directory(t.inbox() / (id.string() + ".json"));
             fs::permissions(t.inbox() / (id.string() + ".json"), fs::perms::owner_all);
         },
         none},
        {"a name that is not a UUID",
         [](const AutomationFolder& t, const platform::Uuid& id, double passTime) {
             t.drop("request-" + id.string().substr(0, 8) + ".json", request(id, passTime, "cancel"));
         },
         none},
        {"the extension in capitals",
         [](const AutomationFolder& t, const platform::Uuid& id, double passTime) {
             t.drop(id.string() + ".JSON", request(id, passTime, "cancel"));
         },
         none},
        {"malformed JSON", withBytes([](auto&, double) { return std::string("{\"id\": "); }), invalid},
        {"65,536 bytes of nested arrays",
         withBytes([](auto&, double) { return std::string(32'768, '[') + std::string(32'768, ']'); }),
         invalid},
        {"no arguments key", withBytes([](const platform::Uuid& id, double at) {
             platform::Json json = platform::parseJson(request(id, at, "cancel"));
             json.erase("arguments");
             return platform::writeJson(json);
         }),
         invalid},
        {"an argument that is not a text", withBytes([](const platform::Uuid& id, double at) {
             platform::Json json = platform::parseJson(request(id, at, "cancel"));
             json["arguments"]["mode"] = 3;
             return platform::writeJson(json);
         }),
         invalid},
        {"an id other than the file's",
         [](const AutomationFolder& t, const platform::Uuid& id, double passTime) {
             t.drop(id.string() + ".json", request(platform::Uuid::random(), passTime, "cancel"));
         },
         invalid},
        {"made 30 s before the pass",
         withBytes([](auto& id, double at) { return request(id, at - 30, "cancel"); }), ok("cancel")},
        {"made 30.001 s before the pass",
         withBytes([](auto& id, double at) { return request(id, at - 30.001, "cancel"); }), expired},
        {"made 5 s after the pass",
         withBytes([](auto& id, double at) { return request(id, at + 5, "cancel"); }), ok("cancel")},
        {"made 5.001 s after the pass",
         withBytes([](auto& id, double at) { return request(id, at + 5.001, "cancel"); }), expired},
        {"an action in other letter case", valid("Start_recording"),
         AutomationReply::failure("Unsupported local automation action.")},
        {"an unknown action", valid("open_settings"),
         AutomationReply::failure("Unsupported local automation action.")},
    };

    startService();
    ASSERT_EQ(service.error(), std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped \"" << c.what << "\": changing a file's owner needs root\n";
            continue;
        }
        const platform::Uuid id = platform::Uuid::random();
        const std::size_t before = testing_support::entryCount(inbox());
        handled.clear();
        c.place(*this, id, nextPassSeconds());
        nextPass();
        EXPECT_EQ(reply(id), c.expected);
        if (c.expected) {
            EXPECT_EQ(fileMode(replies() / (id.lowercaseString() + ".json")), 0600u);
            EXPECT_EQ(testing_support::entryCount(inbox()), before);
            const bool reachesHandler = c.expected->ok;
            ASSERT_EQ(handled.size(), reachesHandler ? 1u : 0u);
            if (reachesHandler) {
                EXPECT_EQ(handled.front().id, id);
            }
        } else {
            EXPECT_EQ(testing_support::entryCount(inbox()), before + 1);
            EXPECT_TRUE(handled.empty());
        }
    }
    EXPECT_EQ(service.error(), std::nullopt);
    // Nothing but answers: no temporary file is left beside them.
    for (const auto& entry : fs::directory_iterator(replies()))
        EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
}

TEST_F(AutomationFolder, StatusFileCarriesThePidAndTheTimeOfEachPass) {
    service.start(handler);
    EXPECT_FALSE(fs::exists(automation() / "status.json")) << "the first pass runs from the queue";
    queue.runUntilIdle();
    const platform::Json first = platform::parseJson(readFile(automation() / "status.json"));
    EXPECT_EQ(first.at("updatedAt").get<double>(), dateAt(origin).unixSeconds());
    EXPECT_EQ(fileMode(automation()), 0700u);
    EXPECT_EQ(fileMode(inbox()), 0700u);
    EXPECT_EQ(fileMode(replies()), 0700u);
    const double passTime = nextPassSeconds();
    nextPass();
    const platform::Json status = platform::parseJson(readFile(automation() / "status.json"));
    EXPECT_EQ(status.at("pid").get<double>(), static_cast<double>(::getpid()));
    EXPECT_EQ(status.at("updatedAt").get<double>(), passTime);
    EXPECT_EQ(fileMode(automation() / "status.json"), 0600u);
    EXPECT_EQ(testing_support::entryCount(automation()), 3u); // inbox, replies, status.json
}

TEST_F(AutomationFolder, TwentyFiveRequestsAreAnsweredTwentyThenFiveInNameOrder) {
    startService();
    std::vector<platform::Uuid> ids;
    for (int i = 0; i < 25; ++i)
        ids.push_back(platform::Uuid::random());
    const double passTime = nextPassSeconds();
    for (const platform::Uuid& id : ids)
        drop(id.string() + ".json", request(id, passTime, "cancel"));
    std::sort(ids.begin(), ids.end(), [](auto& a, auto& b) { return a.string() < b.string(); });

    nextPass();
    ASSERT_EQ(handled.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(handled[i].id, ids[i]);
    EXPECT_EQ(testing_support::entryCount(inbox()), 5u);
    EXPECT_FALSE(reply(ids[20]));

    nextPass();
    ASSERT_EQ(handled.size(), 25u);
    for (std::size_t i = 20; i < 25; ++i)
        EXPECT_EQ(handled[i].id, ids[i]);
    EXPECT_EQ(testing_support::entryCount(inbox()), 0u);
    EXPECT_EQ(testing_support::entryCount(replies()), 25u);
}

TEST_F(AutomationFolder, AStoppedServiceWritesNothingAndStopLeavesRequestsAndReplies) {
    service.poll(dateAt(queue.now()));
    EXPECT_FALSE(fs::exists(automation()));

    startService();
    const platform::Uuid answered = platform::Uuid::random();
    drop(answered.string() + ".json", request(answered, nextPassSeconds(), "cancel"));
    nextPass();
    ASSERT_TRUE(reply(answered));
    service.stop();
    EXPECT_FALSE(fs::exists(automation() / "status.json"));

    const platform::Uuid waiting = platform::Uuid::random();
    drop(waiting.string() + ".json", request(waiting, nextPassSeconds(), "cancel"));
    queue.advance(std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(automation() / "status.json"));
    EXPECT_TRUE(fs::exists(inbox() / (waiting.string() + ".json")));
    EXPECT_TRUE(reply(answered));
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_EQ(queue.pendingTimers(), 0u);
}

TEST_F(AutomationFolder, ARequestWaitingWhenTheServiceStopsIsNotTakenUp) {
    fs::create_directories(inbox());
    const platform::Uuid id = platform::Uuid::random();
    drop(id.string() + ".json", request(id, dateAt(queue.now()).unixSeconds(), "cancel"));
    service.start(handler);
    // Step by step, so that the stop comes at one instant whatever the threads' speed: the first pass writes
    // the status and hands its requests to a task, which begins by reading what earlier runs answered, on
    // another thread; nothing of the queue runs on this one until the stop.
    queue.runOne();
    queue.runOne();
    ASSERT_TRUE(fs::exists(automation() / "status.json")) << "the first pass ran";
    service.stop();
    queue.runUntilIdle();
    EXPECT_TRUE(handled.empty());
    EXPECT_FALSE(reply(id));
    EXPECT_TRUE(fs::exists(inbox() / (id.string() + ".json")));

    startService(); // never taken up, it runs once the service runs again
    EXPECT_EQ(reply(id), AutomationReply::success({{"action", "cancel"}}));
    EXPECT_EQ(handled.size(), 1u);
}

TEST_F(AutomationFolder, AStatusFileThatIsNotPrivateIsLeftInPlaceByStop) {
    startService();
    service.stop();
    writeFile(automation() / "status.json", "{}");
    ::chmod((automation() / "status.json").c_str(), 0644);
    service.stop();
    EXPECT_TRUE(fs::exists(automation() / "status.json"));
}

TEST_F(AutomationFolder, StartingAgainRewritesTheStatusAndKeepsOneTimer) {
    startService();
    queue.advance(std::chrono::milliseconds(100));
    startService();
    queue.runUntilIdle();
    const platform::Json status = platform::parseJson(readFile(automation() / "status.json"));
    EXPECT_EQ(status.at("updatedAt").get<double>(), dateAt(queue.now()).unixSeconds());
    nextPass(); // the first timer's last firing finds it stopped
    EXPECT_EQ(queue.pendingTimers(), 1u);
}

TEST_F(AutomationFolder, AProtocolFolderThatIsALinkAFileOrAnotherUsersIsRefusedAtStart) {
    const std::string refusal = "Local automation could not start: The automation directory must be a real "
                                "directory owned by the current user.";
    struct Case {
        const char* what;
        std::function<void(const AutomationFolder&)> make;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"Automation is a link to a real folder",
         [](const AutomationFolder& t) {
             fs::create_directory(t.dir / "real");
             fs::create_directory_symlink(t.dir / "real", t.automation());
         }},
        {"Automation is a file", [](const AutomationFolder& t) { writeFile(t.automation(), "x"); }},
        {"inbox is a link",
         [](const AutomationFolder& t) {
             fs::create_directory(t.automation());
             fs::create_directory(t.dir / "real");
             fs::create_directory_symlink(t.dir / "real", t.inbox());
         }},
        {"replies belongs to another user",
         [](const AutomationFolder& t) {
             fs::create_directories(t.replies());
             ASSERT_EQ(::chown(t.replies().c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        fs::remove_all(automation());
        fs::remove_all(dir / "real");
        c.make(*this);
        startService();
        EXPECT_EQ(service.error(), refusal);
        EXPECT_FALSE(service.running());
        EXPECT_EQ(queue.pendingTimers(), 0u);
    }
    // A successful start clears the failure.
    fs::remove_all(automation());
    startService();
    EXPECT_EQ(service.error(), std::nullopt);
    EXPECT_TRUE(service.running());
}

// The library folder itself refused as the library's saves refuse it (a link in its place, to an empty
// folder or to one holding a whole automation folder with a request; another user's folder), at the start or
// while running: nothing is made, written, read or answered through it, and automation says why; once the
// folder is back, automation goes on there.
TEST_F(AutomationFolder, ALibraryFolderThatTheLibraryWouldRefuseIsNeverWrittenThrough) {
    const fs::path library = dir / "Library";
    const fs::path elsewhere = dir / "elsewhere";
    const platform::Uuid id = platform::Uuid::random();
    struct Case {
        const char* what;
        std::function<void()> make; // puts it in the library folder's place, which is moved aside
        std::string sentence;
        bool needsRoot = false;
    };
    const auto linkTo = [&](bool withRequest) {
        return [&, withRequest] {
            fs::create_directory(elsewhere);
            if (withRequest) {
                fs::create_directories(elsewhere / "Automation" / "inbox");
                fs::create_directories(elsewhere / "Automation" / "replies");
                writeFile(elsewhere / "Automation" / "inbox" / (id.string() + ".json"),
                          request(id, nextPassSeconds(), "cancel"));
                ::chmod((elsewhere / "Automation" / "inbox" / (id.string() + ".json")).c_str(), 0600);
            }
            fs::create_directory_symlink(elsewhere, library);
        };
    };
    const Case cases[] = {
        {"a link to an empty folder", linkTo(false), "The library location must be a real directory."},
        {"a link to a folder holding a request", linkTo(true),
         "The library location must be a real directory."},
        {"another user's folder",
         [&] {
             fs::create_directory(library);
             ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0);
         },
         "The library location must be a real directory owned by this user.", true},
    };
    const auto listing = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.push_back(fs::relative(entry.path(), folder).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        for (const bool running : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (running ? ", while running" : ", at the start"));
            fs::remove_all(library);
            fs::remove_all(elsewhere);
            fs::remove_all(dir / "Moved");
            fs::create_directory(library);
            AutomationFolderService inLibrary(queue, library, [this] { return dateAt(queue.now()); });
            if (running) {
                inLibrary.start(handler);
                queue.runUntilIdle();
                ASSERT_EQ(inLibrary.error(), std::nullopt);
            }
            fs::rename(library, dir / "Moved");
            c.make();
            const std::vector<std::string> before =
                fs::exists(elsewhere) ? listing(elsewhere) : std::vector<std::string>{};
            if (running) {
                nextPass();
                EXPECT_EQ(inLibrary.error(), "Local automation: " + c.sentence);
            } else {
                inLibrary.start(handler);
                queue.runUntilIdle();
                EXPECT_EQ(inLibrary.error(), "Local automation could not start: " + c.sentence);
                EXPECT_FALSE(inLibrary.running());
            }
            if (fs::exists(elsewhere)) {
                EXPECT_EQ(listing(elsewhere), before) << "nothing made, written or removed there";
            }
            EXPECT_TRUE(handled.empty());
            inLibrary.stop();
            if (fs::exists(elsewhere)) {
                EXPECT_EQ(listing(elsewhere), before) << "nor by the stop";
            }
            if (running) {
                fs::remove(library);
                fs::rename(dir / "Moved", library);
                inLibrary.start(handler);
                queue.runUntilIdle();
                EXPECT_EQ(inLibrary.error(), std::nullopt) << "back in its folder";
                inLibrary.stop();
            }
        }
    }
}

// Automation on a FAT file system through FUSE, which shows every file 0700 and refuses every chmod with
// ENOSYS: its folders are private as they show, and a request there is run once and answered.
TEST_F(AutomationFolder, OnFatThroughFuseARequestIsRunOnceAndAnswered) {
    const testing_support::FatDisk disk(8 << 20);
    fs::create_directory(disk / "Library");
    AutomationFolderService onFat(queue, disk / "Library", [this] { return dateAt(queue.now()); });
    onFat.start(handler);
    queue.runUntilIdle();
    ASSERT_EQ(onFat.error(), std::nullopt);
    const platform::Uuid id = platform::Uuid::random();
    writeFile(disk / "Library" / "Automation" / "inbox" / (id.string() + ".json"),
              request(id, nextPassSeconds(), "cancel"));
    // fusefat writes no file past its first write: the reply's line of "answered.json" is refused, said, and
    // the file rewritten whole by the next pass, which then gives the reply.
    nextPass();
    nextPass();
    EXPECT_EQ(onFat.error(), std::nullopt);
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_TRUE(fs::exists(disk / "Library" / "Automation" / "replies" / (id.lowercaseString() + ".json")));
    onFat.stop();
}

// A folder of automation that cannot be made private (every chmod refused with EPERM or ENOSYS, or answered
// as done and not kept, as exFAT answers it): a request there could be another user's, so automation does not
// start, and says where and why. The start runs in a child process whose chmods the system answers so.
TEST_F(AutomationFolder, AProtocolFolderThatCannotBeMadePrivateKeepsAutomationOffAndSaysWhereAndWhy) {
    struct Case {
        const char* what;
        int error; // 0: answered as done
        std::string reason;
    };
    const Case cases[] = {
        {"refused with EPERM", EPERM, "Operation not permitted"},
        {"refused with ENOSYS", ENOSYS, "Function not implemented"},
        {"answered and not kept", 0, "its file system keeps no permissions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(automation());
        fs::create_directory(automation());
        ::chmod(automation().c_str(), 0755);
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            // Every fchmod answered with the error (0: as done) without running.
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(c.error)),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                ::_exit(2);
            service.start(handler);
            const std::string error = service.error().value_or("(none)");
            const bool written =
                ::write(channel[1], error.data(), error.size()) == static_cast<ssize_t>(error.size());
            ::_exit(written ? 0 : 3);
        }
        ::close(channel[1]);
        const std::optional<std::string> error = testing_support::readFromChild(channel[0]);
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(error, "Local automation could not start: The automation directory " +
                             automation().string() + " cannot be made private (" + c.reason +
                             "), so a request there could be another user's; automation is off there.");
    }
}

TEST_F(AutomationFolder, AFolderMissingItsParentCannotStart) {
    AutomationFolderService elsewhere(queue, dir / "missing", [this] { return dateAt(queue.now()); });
    elsewhere.start(handler);
    ASSERT_TRUE(elsewhere.error());
    EXPECT_TRUE(elsewhere.error()->starts_with("Local automation could not start: ")) << *elsewhere.error();
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(AutomationFolder, AnInboxSwappedForALinkWhileRunningIsNotFollowed) {
    startService();
    fs::create_directory(dir / "other");
    const platform::Uuid id = platform::Uuid::random();
    writeFile(dir / "other" / (id.string() + ".json"), request(id, nextPassSeconds(), "cancel"));
    ::chmod((dir / "other" / (id.string() + ".json")).c_str(), 0600);
    fs::remove(inbox());
    fs::create_directory_symlink(dir / "other", inbox());
    nextPass();
    EXPECT_EQ(service.error(), "Local automation: The automation directory must be a real directory owned by "
                               "the current user.");
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(fs::exists(dir / "other" / (id.string() + ".json")));
}

// A reply that cannot be written (its name taken, as a full disk refuses any) waits in the inbox for as long
// as that lasts, minutes past the time replies are kept, and is then written as the action gave it, without
// running it again; the requests behind it are answered meanwhile.
TEST_F(AutomationFolder, AReplyThatCannotBeWrittenIsWrittenByALaterPassWithoutRunningTheActionAgain) {
    // The service's clock a minute behind the files' clock: past the time replies are kept by the service's
    // clock, the reply it writes then is not yet old enough by the files' to be pruned at once.
    epoch -= 60;
    startService();
    // Named so that the refused one comes first in the inbox.
    const platform::Uuid refused = *platform::Uuid::parse("00000000-0000-4000-8000-000000000001");
    const platform::Uuid behind = *platform::Uuid::parse("00000000-0000-4000-8000-000000000002");
    const fs::path blocked = replies() / (refused.lowercaseString() + ".json");
    fs::create_directory(blocked); // a reply cannot replace a folder
    drop(refused.string() + ".json", request(refused, nextPassSeconds(), "cancel"));
    drop(behind.string() + ".json", request(behind, nextPassSeconds(), "toggle_recording"));
    nextPass();
    ASSERT_TRUE(service.error());
    EXPECT_TRUE(service.error()->starts_with("Local automation: ")) << *service.error();
    EXPECT_TRUE(fs::exists(inbox() / (refused.string() + ".json")));
    EXPECT_EQ(reply(behind), AutomationReply::success({{"action", "toggle_recording"}}));
    EXPECT_FALSE(fs::exists(inbox() / (behind.string() + ".json")));

    queue.advance(std::chrono::seconds(static_cast<int>(AutomationFolderService::kReplyLifetime) + 10));
    nextPass();
    EXPECT_TRUE(fs::exists(inbox() / (refused.string() + ".json"))) << "still owed";
    EXPECT_EQ(testing_support::entryCount(replies()), 2u); // no temporary left behind

    fs::remove(blocked);
    nextPass();
    EXPECT_EQ(reply(refused), AutomationReply::success({{"action", "cancel"}}))
        << "its own reply, not expired";
    EXPECT_EQ(handled.size(), 2u) << "the reply it got is written; the action does not run twice";
    EXPECT_FALSE(fs::exists(inbox() / (refused.string() + ".json")));
}

TEST_F(AutomationFolder, ARequestWrittenAgainIsAnsweredWithItsFirstReplyWithoutRunningAgain) {
    startService();
    const platform::Uuid id = platform::Uuid::random();
    const std::string bytes = request(id, nextPassSeconds(), "toggle_recording");
    // The same request, written again while it is still valid: at once, 10 s later and 29 s later.
    for (const auto wait : {std::chrono::seconds(0), std::chrono::seconds(10), std::chrono::seconds(19)}) {
        queue.advance(wait);
        drop(id.string() + ".json", bytes);
        nextPass();
        EXPECT_FALSE(fs::exists(inbox() / (id.string() + ".json")));
        EXPECT_EQ(reply(id), AutomationReply::success({{"action", "toggle_recording"}}));
    }
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_EQ(service.error(), std::nullopt);
}

TEST_F(AutomationFolder, TheNextRunOfTheProgramAnswersAReplayWithTheFirstReplyWithoutRunningIt) {
    startService();
    const platform::Uuid id = platform::Uuid::random();
    const std::string bytes = request(id, nextPassSeconds(), "add_vocabulary", {{"phrase", "Corvenna"}});
    drop(id.string() + ".json", bytes);
    nextPass();
    const std::optional<AutomationReply> first = reply(id);
    ASSERT_EQ(first, AutomationReply::success({{"action", "add_vocabulary"}}));
    EXPECT_EQ(fileMode(automation() / "answered.json"), 0600u);
    const double ranAt = dateAt(queue.now()).unixSeconds();
    service.stop();

    // A new program over the same folder; the client puts the same request back 3.6 s after it was made.
    AutomationFolderService restarted(queue, dir.path(), [this] { return dateAt(queue.now()); });
    std::vector<AutomationCommand> ranAgain;
    restarted.start([&](const AutomationCommand& command, const AutomationService::Respond& respond) {
        ranAgain.push_back(command);
        respond(AutomationReply::success({{"action", "ran again"}}));
    });
    queue.advance(std::chrono::milliseconds(3'600) - AutomationFolderService::kPollInterval);
    fs::remove(replies() / (id.lowercaseString() + ".json"));
    drop(id.string() + ".json", bytes);
    nextPass();
    EXPECT_TRUE(ranAgain.empty());
    EXPECT_EQ(reply(id), first);
    EXPECT_EQ(testing_support::entryCount(inbox()), 0u);
    EXPECT_EQ(restarted.error(), std::nullopt);

    // Past the time its reply is kept, long after the request could be valid, the id is forgotten on disk
    // too.
    restarted.poll(platform::Date::fromUnixSeconds(ranAt + AutomationFolderService::kReplyLifetime - 1));
    queue.runUntilIdle();
    EXPECT_TRUE(fs::exists(automation() / "answered.json"));
    restarted.poll(platform::Date::fromUnixSeconds(ranAt + AutomationFolderService::kReplyLifetime + 1));
    queue.runUntilIdle();
    EXPECT_FALSE(fs::exists(automation() / "answered.json"));
    EXPECT_EQ(restarted.error(), std::nullopt);
}

TEST_F(AutomationFolder, AReplyGivenLaterIsWrittenAndNoOtherRequestRunsMeanwhile) {
    std::vector<AutomationService::Respond> waiting;
    handler = [&](const AutomationCommand& command, AutomationService::Respond respond) {
        handled.push_back(command);
        waiting.push_back(std::move(respond));
    };
    startService();
    platform::Uuid first = platform::Uuid::random();
    platform::Uuid second = platform::Uuid::random();
    if (second.string() < first.string())
        std::swap(first, second); // the first in name order runs first
    drop(first.string() + ".json", request(first, nextPassSeconds(), "add_vocabulary"));
    nextPass();
    drop(second.string() + ".json", request(second, nextPassSeconds(), "remove_vocabulary"));
    nextPass();
    service.start(handler); // a restart while the reply is awaited does not run the request again
    queue.advance(std::chrono::seconds(2));
    ASSERT_EQ(handled.size(), 1u) << "nothing else runs while a reply is awaited";
    EXPECT_FALSE(reply(first));
    EXPECT_TRUE(fs::exists(inbox() / (first.string() + ".json")));

    waiting.front()(AutomationReply::failure("Could not save your changes."));
    waiting.front()(AutomationReply::success({})); // a second answer is ignored
    queue.runUntilIdle();                          // written without waiting for the timer
    EXPECT_EQ(reply(first), AutomationReply::failure("Could not save your changes."));
    EXPECT_FALSE(fs::exists(inbox() / (first.string() + ".json")));
    EXPECT_EQ(handled.size(), 1u);
    nextPass(); // the request that waited runs in the next pass
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(handled[1].id, second);
    waiting.back()(AutomationReply::success({{"status", "Configuration updated"}}));
    queue.runUntilIdle();
    EXPECT_EQ(reply(second), AutomationReply::success({{"status", "Configuration updated"}}));
    EXPECT_EQ(testing_support::entryCount(inbox()), 0u);
    EXPECT_EQ(handled.size(), 2u);
}

TEST_F(AutomationFolder, ARequestBehindAnActionThatTookLongIsJudgedAtTheTimeItIsTakenUp) {
    std::vector<AutomationService::Respond> waiting;
    handler = [&](const AutomationCommand& command, AutomationService::Respond respond) {
        handled.push_back(command);
        waiting.push_back(std::move(respond));
    };
    startService();
    platform::Uuid slow = platform::Uuid::random();
    platform::Uuid behind = platform::Uuid::random();
    if (behind.string() < slow.string())
        std::swap(slow, behind);
    const double passTime = nextPassSeconds();
    drop(slow.string() + ".json", request(slow, passTime, "add_vocabulary"));
    drop(behind.string() + ".json", request(behind, passTime - 28, "cancel")); // valid for 2 s more
    nextPass();
    ASSERT_EQ(handled.size(), 1u);
    queue.advance(std::chrono::seconds(5)); // the save takes 5 s
    waiting.front()(AutomationReply::success({{"status", "Configuration updated"}}));
    queue.runUntilIdle();
    EXPECT_EQ(reply(behind),
              AutomationReply::failure("The automation request expired. Retry while Lumaret is running."));
    EXPECT_EQ(handled.size(), 1u);
}

TEST_F(AutomationFolder, AProtocolFolderRemovedWhileRunningIsMadeAgain) {
    for (const char* folder : {"replies", "inbox", ""}) {
        SCOPED_TRACE(folder);
        startService();
        fs::remove_all(automation() / folder);
        nextPass();
        const platform::Uuid id = platform::Uuid::random();
        drop(id.string() + ".json", request(id, nextPassSeconds(), "cancel"));
        nextPass();
        EXPECT_EQ(reply(id), AutomationReply::success({{"action", "cancel"}}));
        EXPECT_EQ(service.error(), std::nullopt);
        for (const fs::path& made : {automation(), inbox(), replies()})
            EXPECT_EQ(fileMode(made), 0700u) << made;
    }
}

TEST_F(AutomationFolder, RepliesOlderThanTwoMinutesArePrunedUnlessSomeoneSharedThem) {
    startService();
    const platform::Uuid pruned = platform::Uuid::random();
    const platform::Uuid shared = platform::Uuid::random();
    for (const platform::Uuid& id : {pruned, shared})
        drop(id.string() + ".json", request(id, nextPassSeconds(), "cancel"));
    nextPass();
    ::chmod((replies() / (shared.lowercaseString() + ".json")).c_str(), 0640);

    // File times are the real clock's: the passes below are held at times measured from them.
    struct stat st {};
    ASSERT_EQ(::stat((replies() / (pruned.lowercaseString() + ".json")).c_str(), &st), 0);
    const double written = static_cast<double>(st.st_mtim.tv_sec); // at most a second before the write
    passAt(platform::Date::fromUnixSeconds(written + 120));
    EXPECT_TRUE(reply(pruned)) << "not more than 120 s old";
    passAt(platform::Date::fromUnixSeconds(written + 122));
    EXPECT_FALSE(reply(pruned));
    EXPECT_TRUE(fs::exists(replies() / (shared.lowercaseString() + ".json")));
    EXPECT_EQ(service.error(), std::nullopt);
}

const AutomationReply kInterruptedReply = AutomationReply::failure(
    "The automation request was interrupted and may have run. Check Lumaret before you send it again.");

TEST_F(AutomationFolder, AnActionCutOffByAKillIsNotRunAgainByTheNextRun) {
    fs::create_directories(inbox());
    const platform::Uuid id = platform::Uuid::random();
    const double madeAt = dateAt(queue.now()).unixSeconds();
    const std::string bytes = request(id, madeAt, "toggle_recording");
    drop(id.string() + ".json", bytes);

    // A program whose action is under way when it is killed: the action says what "answered.json" held when
    // it began, then waits for the kill.
    int acting[2];
    ASSERT_EQ(::pipe(acting), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(acting[0]);
        platform::ManualMainQueue childQueue;
        AutomationFolderService running(childQueue, dir.path(),
                                        [madeAt] { return platform::Date::fromUnixSeconds(madeAt); });
        running.start([&](const AutomationCommand&, const AutomationService::Respond&) {
            const fs::path record = automation() / "answered.json";
            platform::writeAll(acting[1], fs::exists(record) ? readFile(record) : std::string("(none)"));
            ::close(acting[1]);
            for (;;)
                ::pause();
        });
        childQueue.runUntilIdle();
        ::_exit(1); // the action never began
    }
    ::close(acting[1]);
    const std::optional<std::string> recordWhenActing = testing_support::readFromChild(acting[0]);
    ::close(acting[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(recordWhenActing) << "the child hung before its action began";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the action never began";
    EXPECT_NE(recordWhenActing->find(id.lowercaseString()), std::string::npos)
        << "the id was not on the disk when the action began: " << *recordWhenActing;
    EXPECT_FALSE(reply(id));

    // The next run finds the request still there, and the client writes it again: it may have run, so it is
    // answered so, and never run a second time.
    startService();
    EXPECT_EQ(reply(id), kInterruptedReply);
    drop(id.string() + ".json", bytes);
    nextPass();
    EXPECT_EQ(reply(id), kInterruptedReply);
    EXPECT_EQ(testing_support::entryCount(inbox()), 0u);
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(service.error(), std::nullopt);
}

TEST_F(AutomationFolder, NoActionRunsWhileItsClaimCannotBeWritten) {
    startService();
    fs::create_directory(automation() / "answered.json"); // nothing can be written in its place
    const platform::Uuid id = platform::Uuid::random();
    drop(id.string() + ".json", request(id, nextPassSeconds(), "cancel"));
    nextPass();
    EXPECT_TRUE(handled.empty());
    EXPECT_FALSE(reply(id));
    EXPECT_TRUE(fs::exists(inbox() / (id.string() + ".json")));
    ASSERT_TRUE(service.error());
    EXPECT_TRUE(service.error()->starts_with("Local automation: ")) << *service.error();

    fs::remove(automation() / "answered.json");
    nextPass();
    ASSERT_EQ(handled.size(), 1u) << "once it can be claimed, the request runs";
    EXPECT_EQ(reply(id), AutomationReply::success({{"action", "cancel"}}));
    EXPECT_NE(readFile(automation() / "answered.json").find(id.lowercaseString()), std::string::npos);
}

TEST_F(AutomationFolder, TheIdsAnEarlierRunLeftAreRememberedAsFarAsTheyRead) {
    struct Probe {
        platform::Uuid id;
        std::optional<AutomationReply> reply; // the reply it is answered with; none: it runs
    };
    struct Made {
        std::string text; // "answered.json"
        std::vector<Probe> probes;
    };
    struct Case {
        const char* what;
        std::function<Made(double at)> make; // the ids were taken up at `at`, or a little before
    };
    const auto saved = [](std::size_t errorBytes) {
        return AutomationReply::failure("Could not save " + std::string(errorBytes, 'x'));
    };
    // An earlier version's file: one object of ids, `count` of them, with replies of about `replyBytes`.
    const auto object = [saved](std::size_t count, std::size_t replyBytes, double at,
                                std::vector<platform::Uuid>& ids) {
        platform::Json json = platform::Json::object();
        for (std::size_t i = 0; i < count; ++i) {
            ids.push_back(platform::Uuid::random());
            json[ids.back().lowercaseString()] = {{"at", at}, {"reply", saved(replyBytes).toJson()}};
        }
        std::sort(ids.begin(), ids.end(),
                  [](auto& a, auto& b) { return a.lowercaseString() < b.lowercaseString(); });
        return platform::writeJson(json);
    };
    // This version's lines: a claim, with its reply when `replyBytes` is not zero, taken up in this order.
    const auto lines = [saved](std::size_t count, std::size_t replyBytes, double at,
                               std::vector<platform::Uuid>& ids) {
        AnsweredRequests record;
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            ids.push_back(platform::Uuid::random());
            const double taken = at - 60 + static_cast<double>(i) * 1e-3;
            record.claim(ids.back(), taken);
            if (replyBytes > 0)
                record.answer(ids.back(), taken, saved(replyBytes));
            text += record.line(ids.back());
            record.forget(ids.back());
        }
        return text;
    };
    const Case cases[] = {
        {"an earlier version's object",
         [&](double at) {
             std::vector<platform::Uuid> ids;
             Made made{object(3, 10, at, ids), {}};
             for (const platform::Uuid& id : ids)
                 made.probes.push_back({id, saved(10)});
             return made;
         }},
        {"an earlier version's object above 8 MiB",
         [&](double at) {
             std::vector<platform::Uuid> ids;
             Made made{object(4'000, 2'200, at, ids), {}};
             EXPECT_GT(made.text.size(), std::size_t{8} << 20);
             made.probes = {{ids.front(), saved(2'200)}, {ids.back(), saved(2'200)}};
             return made;
         }},
        {"an earlier version's object above the bound read: its start",
         [&](double at) {
             std::vector<platform::Uuid> ids;
             Made made{object(8'000, 2'200, at, ids), {}};
             EXPECT_GT(made.text.size(), AutomationFolderService::kMaximumAnsweredBytes);
             made.probes = {{ids.front(), saved(2'200)}, {ids.back(), std::nullopt}};
             return made;
         }},
        {"more ids than are kept: the oldest go",
         [&](double at) {
             std::vector<platform::Uuid> ids;
             Made made{lines(AnsweredRequests::kMaximumEntries + 1, 0, at, ids), {}};
             made.probes = {
                 {ids[0], std::nullopt}, {ids[1], kInterruptedReply}, {ids.back(), kInterruptedReply}};
             return made;
         }},
        {"lines above the bound read: the newest",
         [&](double at) {
             std::vector<platform::Uuid> ids;
             Made made{lines(5'000, 3'500, at, ids), {}};
             EXPECT_GT(made.text.size(), AutomationFolderService::kMaximumAnsweredBytes);
             made.probes = {{ids.front(), std::nullopt}, {ids.back(), saved(3'500)}};
             return made;
         }},
        {"a last line cut short, as by a kill during its write",
         [&](double at) {
             std::vector<platform::Uuid> ids;
             Made made{lines(3, 10, at, ids), {}};
             made.text.resize(made.text.size() - 20);
             made.probes = {{ids[0], saved(10)}, {ids[1], saved(10)}, {ids[2], std::nullopt}};
             return made;
         }},
        {"a line that does not read among them",
         [&](double at) {
             std::vector<platform::Uuid> ids;
             std::string first = lines(1, 10, at, ids);
             std::string last = lines(1, 10, at, ids);
             return Made{first + "{\"at\": \"yesterday\", \"id\": 3}\n" + "not JSON\n" + last,
                         {{ids[0], saved(10)}, {ids[1], saved(10)}}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(automation());
        fs::create_directories(automation());
        fs::permissions(automation(), fs::perms::owner_all);
        Made made = c.make(dateAt(queue.now()).unixSeconds());
        writeFile(automation() / "answered.json", made.text);
        ::chmod((automation() / "answered.json").c_str(), 0600);
        made.text = {};

        AutomationFolderService next(queue, dir.path(), [this] { return dateAt(queue.now()); });
        next.start(handler);
        queue.runUntilIdle();
        // The ids remembered first: an id that runs is remembered in turn, which may push out the oldest.
        for (const bool remembered : {true, false}) {
            handled.clear();
            for (const Probe& probe : made.probes)
                if (probe.reply.has_value() == remembered)
                    drop(probe.id.string() + ".json", request(probe.id, nextPassSeconds(), "cancel"));
            nextPass();
            for (const Probe& probe : made.probes) {
                if (probe.reply.has_value() != remembered)
                    continue;
                SCOPED_TRACE(probe.id.string());
                const bool ran =
                    std::any_of(handled.begin(), handled.end(),
                                [&](const AutomationCommand& command) { return command.id == probe.id; });
                EXPECT_EQ(ran, !remembered);
                EXPECT_EQ(reply(probe.id),
                          remembered ? *probe.reply : AutomationReply::success({{"action", "cancel"}}));
            }
        }
        EXPECT_EQ(next.error(), std::nullopt);
        next.stop();
    }
}

TEST_F(AutomationFolder, AnsweredJsonHoldsAboutTwiceTheIdsRememberedAsTheyComeAndGo) {
    startService();
    const std::size_t perPass = 10;
    const auto between = std::chrono::seconds(10);
    std::size_t lastLines = 0;
    for (int batch = 0; batch < 30; ++batch) {
        for (std::size_t i = 0; i < perPass; ++i) {
            const platform::Uuid id = platform::Uuid::random();
            drop(id.string() + ".json", request(id, nextPassSeconds(), "cancel"));
        }
        nextPass();
        queue.advance(between - AutomationFolderService::kPollInterval);
        queue.runUntilIdle();
        const std::string record = readFile(automation() / "answered.json");
        lastLines = static_cast<std::size_t>(std::count(record.begin(), record.end(), '\n'));
    }
    ASSERT_EQ(handled.size(), 30 * perPass);
    // Remembered: the ids of the last two minutes; written since the file was last rewritten: at most a pass
    // of requests beyond the spare lines.
    const std::size_t remembered = perPass * (120 / 10 + 1);
    EXPECT_LE(lastLines, 2 * remembered + 64 + 2 * AutomationFolderService::kRequestsPerPass)
        << "of " << 2 * handled.size() << " lines written";
    EXPECT_EQ(service.error(), std::nullopt);
}

} // namespace
} // namespace vellorquin
