#pragma once

// A note request: everything the submission needs to know about one e-mail
// and about the user's choices in the note dialog.

#include "HVQuillboxSimpleNotebook.h"

#include "foundation/RunLoop.h"

#include "objc/Value.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HVQuillboxNote {
public:
    // A new request: no reminder, attachments added, no attachments yet, and
    // the tag "Quillbox" when HVQBAlwaysAddQuillboxTag is on now.
    static std::shared_ptr<HVQuillboxNote> note();

    // Empty text and absent text mean the same for every text field.
    std::string title;
    std::shared_ptr<HVQuillboxSimpleNotebook> simpleNotebook;
    std::vector<std::string> tags;
    bool useReminder = false;
    std::optional<foundation::TimeInterval> reminderDate;
    std::string noteText; // HTML
    bool addAttachments = true;
    std::vector<std::string> attachments; // absolute paths, in resource order
    // The parts the HTML shows in place ("cid:" + content ID), each one of
    // the attachments' paths.
    std::map<std::string, std::string> inlineParts;
    std::string messageID; // as the host gives it, angle brackets included
    std::string emailSubject;
    std::string emailSender;
    std::string emailRecipients;
    std::string emailCcRecipients;
    std::string emailDateString;
    // The e-mail as it came, shared with the host's message (never copied).
    std::shared_ptr<const objc::Data> emailRawSource;
    // Where submission wrote the raw e-mail file, so that submitting the
    // request again attaches that one file, not a second.
    std::string rawEmailFile;
    // Said with the outcome, beside the note's line (a fallback taken).
    std::string notice;
    // Files of the e-mail that could not be written (an attachment, with
    // the folder and the reason): the note is not made without them.
    std::vector<std::string> fileProblems;
};
