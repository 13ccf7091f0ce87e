#pragma once

// The service controller: account cache, association, queue and sync. So far
// what the start-up needs of it; the sync and queue come with their work.

#include "foundation/Error.h"

#include <functional>

class HVEverNoteController {
public:
    using Success = std::function<void()>;
    using Failure = std::function<void(const foundation::NSError&)>;

    static HVEverNoteController& sharedController();

    // Refreshes the account cache; with force, whatever the update count says.
    void updateWithForce(bool force, Success success, Failure failure);
    [[nodiscard]] int updateRequests() const { return updateRequests_; }

private:
    HVEverNoteController() = default;
    int updateRequests_ = 0;
};
