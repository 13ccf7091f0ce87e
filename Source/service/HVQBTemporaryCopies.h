#pragma once

// The private copies a capture writes for its note (attachments, the raw
// e-mail) in the private temporary folder, and their removal once the
// note's submission has ended: they are the user's mail.

#include "HVQuillboxNote.h"

#include "evernote/EDAMTypes.h"

#include <string>
#include <vector>

namespace HVQBTemporaryCopies {

// The raw e-mail, attached once however often the request is submitted, in a
// folder of its own. A failure to write it goes to *problems.
void attachRawEmail(HVQuillboxNote& request, std::vector<std::string>* problems);
// The request's files as resources, with the bytes the capture holds where
// it does; one that cannot be read is said in *problems.
[[nodiscard]] std::vector<evernote::EDAMResource>
resourcesOfFiles(const HVQuillboxNote& request, std::vector<std::string>* problems);
// The request's copies and their folders; only files inside the private
// temporary folder go.
void removeTemporaryFiles(HVQuillboxNote& request);
// Copies left by captures that ended without removing them (a killed
// process), older than the age in seconds.
void removeStaleTemporaryFiles(double age);

} // namespace HVQBTemporaryCopies
