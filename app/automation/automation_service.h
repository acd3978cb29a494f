#pragma once

#include "app/automation/automation_command.h"

#include <functional>
#include <optional>
#include <string>

namespace vellorquin {

// Lets local programs of the same user drive the application through request files in the "Automation"
// folder of the library folder. Constructed over the library folder; touches nothing until started.
class AutomationService {
public:
    // Gives the reply of one request, once: at once, or later on the main queue (when the request's change
    // must be on disk first).
    using Respond = std::function<void(AutomationReply)>;
    using Handler = std::function<void(const AutomationCommand&, Respond)>;

    virtual ~AutomationService() = default;

    // (Re)starts polling with the handler that executes each valid request; a failure is shown by error().
    // Requests run one at a time: none runs while an earlier one waits for its reply.
    virtual void start(Handler handler) = 0;
    // Stops polling, forgets the handler and removes "status.json".
    virtual void stop() = 0;
    // The last failure of a start or of a polling pass, for display; cleared by a successful start, and by a
    // pass that answered every request it could.
    virtual const std::optional<std::string>& error() const = 0;
    // Told on the main thread whenever error() changes.
    using ErrorHandler = std::function<void(const std::optional<std::string>&)>;
    virtual void setErrorHandler(ErrorHandler handler) { (void)handler; }
};

} // namespace vellorquin
