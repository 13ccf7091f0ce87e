#pragma once

// The note service the verbs talk to: the embedded local service, or the
// service a `link --service` named, over the wire; and the stand-in for the
// user's browser that answers the service's sign-in page.

#include "evernote/EDAMTypes.h"
#include "evernote/NoteServiceBackend.h"

#include <memory>
#include <string>

namespace cli {

// The service of the current link (the embedded one without a link).
std::shared_ptr<evernote::NoteServiceBackend> currentNoteService(std::string* error);

// Makes http(s) addresses open in the sign-in browser: it loads the page,
// submits its form as the user answers (signInAllowed, or decline), and
// opens the address the service sends it on to (the sign-in callback).
void installSignInBrowser();
bool& signInAllowed();

// A note with its content and resources, from whichever service holds it.
evernote::ServiceResult<evernote::EDAMNote> noteForPage(const std::string& guid);

} // namespace cli
