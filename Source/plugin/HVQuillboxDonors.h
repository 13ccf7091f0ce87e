#pragma once

// Registers the donor classes, the preferences module and the NSBundle
// category in the runtime.
void HVQuillboxRegisterDonors();
// True once the plug-in's pane is known to be in the preferences window.
bool HVQuillboxPreferencesAdded();
