#include "HVEverNoteController.h"

HVEverNoteController& HVEverNoteController::sharedController() {
    static HVEverNoteController controller;
    return controller;
}

void HVEverNoteController::updateWithForce(bool /*force*/, Success /*success*/,
                                           Failure /*failure*/) {
    ++updateRequests_;
}
