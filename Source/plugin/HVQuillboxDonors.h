#pragma once

// Registers the donor classes, the preferences module and the NSBundle
// category in the runtime.
void HVQuillboxRegisterDonors();
