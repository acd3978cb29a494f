#pragma once

// The person in front of the keyring of testing/with-secret-service, for tests that lock it. GNOME Keyring
// shows its unlock prompt ("Unlock Login Keyring") through the desktop's prompter, which it finds by its name
// on the session bus; the prompter here takes that name on the private bus, counts every prompt the keyring
// asks it to show, and dismisses each one, or leaves it open until the keyring withdraws it. The keyring's
// default collection is locked and unlocked over D-Bus, as a screen lock and a login do.

#include <memory>
#include <string>

namespace testing_support {

class KeyringPrompter {
public:
    enum class Answer { dismiss, leaveOpen };

    explicit KeyringPrompter(Answer answer = Answer::dismiss);
    ~KeyringPrompter();
    KeyringPrompter(const KeyringPrompter&) = delete;
    KeyringPrompter& operator=(const KeyringPrompter&) = delete;

    // Prompts the keyring asked to show so far.
    int shown() const;
    // Whether a prompt is shown that was neither answered nor withdrawn.
    bool open() const;
    // The title of the last prompt shown ("Unlock Login Keyring").
    std::string lastTitle() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Locks the keyring's default collection; unlocks it with its password, without a prompt. Both throw
// std::runtime_error with D-Bus's message when the keyring refuses.
void lockKeyring();
void unlockKeyring();
// Whether the default collection is locked.
bool keyringLocked();

} // namespace testing_support
