#pragma once

// Note capture: the e-mails the user selected in the mail client become note
// requests, handed to the dialog controller as quick notes (or, for one
// e-mail and "Create note", to the note dialog). These are the bodies of the
// methods the start-up copies into the client's application class.

#include "objc/Runtime.h"

#include <cstdint>
#include <optional>
#include <string>

inline constexpr std::int64_t HVQBQuickNoteActionType = 4121;
inline constexpr std::int64_t HVQBNoteActionType = 4122;

// createNote: (a menu item or toolbar sender with its tag): the link check,
// then the capture.
void HVQBCreateNote(const objc::Id& application, const objc::Value& sender);
// createNoteWithActionType:
void HVQBCreateNoteWithActionType(const objc::Id& application, std::int64_t actionType);
// targetedEmails: what every viewer's reply would apply to, in order.
[[nodiscard]] objc::Array HVQBTargetedEmails(const objc::Id& application);
// The e-mail's message ID as the client of this system version gives it
// (nothing before 10.9, or when the e-mail has none).
[[nodiscard]] std::optional<std::string> HVQBMessageIDOf(const objc::Id& message);
