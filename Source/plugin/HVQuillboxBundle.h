#pragma once

// The plug-in's principal class and its start-up: re-parenting under the
// client's bundle class, method copying and exchange into the client's
// classes, the singletons, fallback settings, timers and the first sync.

#include "foundation/Bundle.h"

#include <memory>

class HVQuillboxBundle {
public:
    // Registers the plug-in's classes in the runtime (once): the principal
    // class, the donor classes, the preferences module, the NSBundle category.
    static void registerClasses();

    // The start-up sequence; runs once even when sent again.
    static void initialize();

    static bool hasPreferencesPanel() { return true; }
    static const char* preferencesOwnerClassName() { return "HVQuillboxPreferenceModule"; }
    static const char* preferencesPanelName() { return "Quillbox"; }

    // The bundle this code was loaded from (null when it was not loaded from
    // one, as in unit tests).
    static std::shared_ptr<foundation::Bundle> pluginBundle();
};
