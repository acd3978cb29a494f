#pragma once

#include "platform/uuid.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vellorquin {

// One request of the automation folder: an action with its text arguments.
struct AutomationCommand {
    platform::Uuid id;
    double createdAt = 0; // seconds since 1970
    std::string action;
    std::map<std::string, std::string> arguments;

    friend bool operator==(const AutomationCommand&, const AutomationCommand&) = default;
};

// The answer written back for one request.
struct AutomationReply {
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::map<std::string, std::string>> result;

    friend bool operator==(const AutomationReply&, const AutomationReply&) = default;
};

// Lets local programs of the same user drive the application through request files in the "Automation"
// folder of the library folder. Constructed over the library folder; touches nothing until started.
class AutomationService {
public:
    using Handler = std::function<AutomationReply(const AutomationCommand&)>;

    virtual ~AutomationService() = default;

    // (Re)starts polling with the handler that executes each valid request; a failure is shown by the
    // service itself.
    virtual void start(Handler handler) = 0;
    // Stops polling, forgets the handler and removes "status.json".
    virtual void stop() = 0;
};

} // namespace vellorquin
