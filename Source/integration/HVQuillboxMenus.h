#pragma once

// The plug-in's commands inside the mail client: the pop-up menu (shown from
// each viewer's toolbar item and, on older systems, from the message header)
// with its shortcuts and the list of notes already made from the selected
// e-mails; menu and toolbar validation; opening the note application and a
// note. These are the bodies of the methods the start-up copies into the
// client's application and viewer classes.

#include "objc/Runtime.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace appkit {
class NSMenu;
}

inline constexpr std::int64_t HVQBAssociatedNotesHeaderTag = 541243;
inline constexpr const char* HVQBToolbarItemIdentifier = "Quillbox";
inline constexpr const char* HVQBEvernoteBundleIdentifier = "com.evernote.Evernote";

// The host's own implementation of a replaced method, for what the plug-in
// leaves to it.
using HVQBHostCall = std::function<objc::Value()>;

// The client's application object (for the viewer's and header's methods).
[[nodiscard]] objc::Id HVQBHostApplication();

// quillboxMenu: built on first use and kept for the process.
[[nodiscard]] std::shared_ptr<appkit::NSMenu> HVQBQuillboxMenu(const objc::Id& application);
// validateMenuItem_Quillbox:
[[nodiscard]] bool HVQBValidateMenuItem(const objc::Id& application, const objc::Value& item,
                                        const HVQBHostCall& host);
// The associated-notes section for the targeted e-mails, rebuilt.
void HVQBRebuildAssociatedNotes(const objc::Id& application);
// openEvernote: and openNote:
void HVQBOpenEvernote();
void HVQBOpenNote(const objc::Value& item);

// The viewer's toolbar: the host's identifiers with "Quillbox" appended, the
// item for it, and its validation.
[[nodiscard]] objc::Value HVQBToolbarIdentifiers(const HVQBHostCall& host);
[[nodiscard]] objc::Value HVQBToolbarItem(const objc::Id& viewer, const std::string& identifier,
                                          const HVQBHostCall& host);
[[nodiscard]] bool HVQBValidateToolbarItem(const objc::Id& item, const HVQBHostCall& host);
