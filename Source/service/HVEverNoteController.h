#pragma once

// The service controller: account cache, association, queue and sync. A stub
// until the controller's own work lands: updateWithForce answers every
// request with a failure that says the sync is not built yet.

#include "foundation/Error.h"

#include <functional>

class HVEverNoteController {
public:
    using Success = std::function<void()>;
    using Failure = std::function<void(const foundation::NSError&)>;

    static HVEverNoteController& sharedController();

    // Refreshes the account cache; with force, whatever the update count says.
    void updateWithForce(bool force, Success success, Failure failure);

private:
    HVEverNoteController() = default;
};
