#pragma once

// The verbs that answer the plug-in's note dialogs as a user would: "quick"
// (the quick-note dialog over any number of e-mails) and "note" (the note
// dialog with its editor, over one e-mail).

#include "HostSession.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

// What the user answers in the quick-note dialog, when it comes up.
struct QuickAnswers {
    std::optional<std::string> notebook;
    bool business = false;
    std::vector<std::string> tags;
    [[nodiscard]] bool given() const { return notebook || !tags.empty(); }
};

// Selects the e-mails in a viewer and chooses "Create quick note"; one line
// per e-mail: created, delayed or failed.
int quick(const std::vector<std::string>& arguments, const QuickAnswers& answers,
          const mail::HostOptions& options, const std::vector<std::string>& folders);

// What the user does in the note dialog before pressing Save.
struct NoteAnswers {
    std::optional<std::string> title;
    std::optional<std::string> notebook;
    bool business = false;
    std::vector<std::string> tags;
    std::optional<std::string> reminder;   // "YYYY-MM-DD HH:MM", local time
    std::optional<std::string> htmlFile;   // replaces the editor's content
    std::optional<std::string> editScript; // runs in the editor's page
    std::optional<std::string> screenshot; // the editor area as PNG, after loading
    bool noAttachments = false;
};

// Chooses "Create note" on one e-mail, fills the dialog and saves; prints
// the e-mail's line as quick does.
int note(const std::string& mail, const NoteAnswers& answers, const mail::HostOptions& options,
         const std::vector<std::string>& folders);

// A reminder date as seconds since 1970 (local time); none when it does not read.
[[nodiscard]] std::optional<double> parseReminderDate(const std::string& text);

} // namespace cli
