#include "HVEverNoteController.h"

HVEverNoteController& HVEverNoteController::sharedController() {
    static HVEverNoteController controller;
    return controller;
}

void HVEverNoteController::updateWithForce(bool /*force*/, Success /*success*/, Failure failure) {
    if (failure) {
        failure(foundation::NSError{"HVQuillboxErrorDomain",
                                    -1,
                                    {{foundation::NSLocalizedDescriptionKey,
                                      "The account sync is not part of this build yet."}}});
    }
}
