// The plug-in's menu and the message list as the mail client shows them:
// the menu as it opens, a menu item performed as a click does, each e-mail's
// indicator and notes, and a note opened through its link.

#include "MailViewCommands.h"

#include "appkit/AppKit.h"
#include "foundation/RunLoop.h"
#include "foundation/Text.h"
#include "foundation/Workspace.h"

#include <algorithm>
#include <array>
#include <iostream>

namespace cli {

namespace {

// Boots the host and selects the e-mails in a viewer; false (said) when
// nothing can be shown.
bool selectMails(const char* verb, const Mails& mails, const mail::HostOptions& options,
                 const std::vector<std::string>& folders) {
    // bundleFailed only fills boot's out-parameter. What decides is whether boot returned any
    // plug-in names: none means there is no menu to reach, so the verb stops.
    bool bundleFailed = false;
    if (mails.empty() || boot(verb, options, folders, &bundleFailed).empty()) {
        return false;
    }
    // Labels are dropped. The viewer gets only the messages, in read order, and that is the
    // selection the plug-in's menu validates.
    std::vector<std::shared_ptr<mail::MailMessage>> selection;
    for (const auto& [label, message] : mails) {
        selection.push_back(message);
    }
    auto& host = mail::MailHost::shared();
    // Closing earlier viewers first ensures the opened menu and the targeted e-mails belong to
    // this selection alone.
    host.closeViewers();
    host.openViewer(selection);
    return true;
}

// Builds modifiers plus key, with modifiers always in the order ctrl, alt, shift, cmd. For
// example, "n" with Command and Shift gives "shift+cmd+n". No key equivalent gives "" even when a
// mask is set.
std::string shortcutText(const appkit::NSMenuItem& item) {
    if (item.keyEquivalent.empty()) {
        return "";
    }
    std::string text;
    const std::pair<std::uint64_t, const char*> names[] = {
        {appkit::NSEventModifierFlagControl, "ctrl+"},
        {appkit::NSEventModifierFlagOption, "alt+"},
        {appkit::NSEventModifierFlagShift, "shift+"},
        {appkit::NSEventModifierFlagCommand, "cmd+"}};
    for (const auto& [flag, name] : names) {
        if (item.keyEquivalentModifierMask & flag) {
            text += name;
        }
    }
    return text + item.keyEquivalent;
}

// Note items are recognised only by their openNote: action and kept in menu order. openNote's
// 1-based which counts this order, and listMails joins titles in it.
std::vector<std::shared_ptr<appkit::NSMenuItem>> noteItems(const appkit::NSMenu& menu) {
    std::vector<std::shared_ptr<appkit::NSMenuItem>> items;
    for (const auto& item : menu.items) {
        if (item->action.name == "openNote:") {
            items.push_back(item);
        }
    }
    return items;
}

} // namespace

int showMenu(const Mails& mails, const mail::HostOptions& options,
             const std::vector<std::string>& folders) {
    if (!selectMails("menu", mails, options, folders)) {
        return 1;
    }
    const auto menu = openedMenu();
    if (!menu) {
        std::cerr << "quillbox menu: the plug-in has no menu\n";
        return 1;
    }
    // The index is the item's position in menu->items with separators counted, so rows line up
    // with the menu.
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        const auto& item = *menu->items[i];
        // The first test that holds decides the kind: separator, then the openNote: action, then
        // the tag, then an empty title as "face", else "command". So an untitled item with that
        // tag is a header.
        const char* kind = item.separator                    ? "separator"
                           : item.action.name == "openNote:" ? "note"
                           : item.tag == 541243              ? "header"
                           : item.title.empty()              ? "face"
                                                             : "command";
        // Indented items get two spaces inside the title column. The state column is empty for
        // separators.
        std::cout << i << '\t' << kind << '\t'
                  << foundation::terminalSafe((item.indentationLevel > 0 ? "  " : "") + item.title)
                  << '\t'
                  << (item.separator ? ""
                      : item.enabled ? "enabled"
                                     : "disabled")
                  << '\t' << shortcutText(item) << '\n';
    }
    return 0;
}

int chooseItem(const std::string& title, const Mails& mails, const mail::HostOptions& options,
               const std::vector<std::string>& folders) {
    if (!selectMails("choose", mails, options, folders)) {
        return 1;
    }
    const auto item = menuItemTitled(title);
    if (!item) {
        std::cerr << "quillbox choose: the menu has no item \"" << foundation::terminalSafe(title)
                  << "\" for these e-mails (quillbox menu MAIL... lists them)\n";
        return 1;
    }
    if (!item->enabled) {
        std::cerr << "quillbox choose: \"" << foundation::terminalSafe(title)
                  << "\" is disabled for " << mails.size() << " e-mail(s)"
                  << (item->title == kNoteItem ? " (it takes exactly one)" : "") << "\n";
        return 1;
    }
    // Cleared first, because the flag stays set from any earlier failed note link in this process.
    noteOpenFailed() = false;
    // The five-second settle lets the action run on the host before outcomes or the flag are read.
    perform(item, 5.0);
    // The capture commands report through printOutcomes with no problem text, so exit status is 1
    // when any e-mail failed.
    if (item->title == kQuickNoteItem || item->title == kNoteItem) {
        return printOutcomes(mails, "") ? 0 : 1;
    }
    // This reports "launched" whenever the workspace lists any launched application at all.
    if (item->action.name == "openEvernote:") {
        const auto& launched = foundation::Workspace::shared().launchedApplications();
        std::cout << (launched.empty() ? "not installed\tcom.evernote.Evernote"
                                       : "launched\tcom.evernote.Evernote")
                  << '\n';
    }
    return noteOpenFailed() ? 1 : 0;
}

// The message list as the host draws it: per e-mail its indicator and notes.
int listMails(const Mails& mails, const mail::HostOptions& options,
              const std::vector<std::string>& folders) {
    // Only the first e-mail goes through selectMails, to boot and check something can be shown.
    // Each e-mail is then shown alone, so its indicator and notes are read for it only.
    if (mails.empty() || !selectMails("list", {mails.front()}, options, folders)) {
        return 1;
    }
    auto& host = mail::MailHost::shared();
    for (const auto& [label, message] : mails) {
        host.closeViewers();
        host.openViewer({message});
        // The e-mail the host targets is read back and used for the row. An empty or non-array
        // answer leaves shown nil.
        const objc::Value targeted = objc::sendFromHost(host.application(), "targetedEmails");
        const objc::Id shown = targeted.array() && !targeted.array()->empty()
                                   ? targeted.array()->front().object()
                                   : nullptr;
        std::string indicator = "none";
        // Only these two image names change the indicator, so with several images the last
        // matching one wins.
        const auto mark = [&](const std::string& image) {
            if (image == "evernote_green") {
                indicator = "noted";
            } else if (image == "evernote_gray") {
                indicator = "pending";
            }
        };
        // The client's own row object is built for its version: from minor version 10 a
        // message-list proxy with named flag images, at 9 a table cell whose subviews tagged
        // 125423 carry the name as identifier.
        if (options.osMinorVersion >= 10) {
            const objc::Id proxy = objc::createInstance(
                objc::lookUpClass((options.classPrefix + "MessageListObjectProxy").c_str()));
            objc::setValueForKey(proxy, objc::Value(shown), "message");
            const objc::Value images = objc::sendFromHost(proxy, "flagImages");
            if (images.array()) {
                for (const auto& image : *images.array()) {
                    mark(objc::sendFromHost(image.object(), "name").stringValue());
                }
            }
        } else if (options.osMinorVersion == 9) {
            const objc::Id cell = objc::createInstance(
                objc::lookUpClass((options.classPrefix + "RichTableCellView").c_str()));
            objc::sendFromHost(cell, "setObjectValue:", std::array{objc::Value(shown)});
            if (const auto view = std::dynamic_pointer_cast<appkit::NSView>(cell)) {
                for (const auto& subview : view->subviews()) {
                    if (subview->tag == 125423) {
                        mark(subview->identifier);
                    }
                }
            }
        } else {
            indicator = "-"; // the client of that version shows none
        }
        std::string notes;
        // Note titles are joined with ", " in menu order; the column is empty when no menu opens.
        if (const auto menu = openedMenu()) {
            for (const auto& item : noteItems(*menu)) {
                notes += (notes.empty() ? "" : ", ") + item->title;
            }
        }
        std::cout << foundation::terminalSafe(message->subject()) << '\t' << indicator << '\t'
                  << foundation::terminalSafe(notes) << '\t' << foundation::terminalSafe(label)
                  << '\n';
    }
    return 0;
}

int openNote(const Mails& mails, int which, const mail::HostOptions& options,
             const std::vector<std::string>& folders) {
    if (!selectMails("open", mails, options, folders)) {
        return 1;
    }
    const auto menu = openedMenu();
    // decltype is unevaluated, so a nil menu is not dereferenced; notes is just empty.
    const auto notes = menu ? noteItems(*menu) : decltype(noteItems(*menu)){};
    if (notes.empty()) {
        std::cerr
            << "quillbox open: no note was made from this e-mail (quillbox quick makes one)\n";
        return 1;
    }
    // which is 1-based: with three notes, 0 or 4 give usage status 2, while 1 performs notes[0].
    if (which < 1 || static_cast<std::size_t>(which) > notes.size()) {
        std::cerr << "quillbox open: the e-mail has " << notes.size() << " note(s); choose 1 to "
                  << notes.size() << "\n";
        return 2;
    }
    noteOpenFailed() = false;
    perform(notes[static_cast<std::size_t>(which - 1)], 5.0);
    return noteOpenFailed() ? 1 : 0;
}

int notesOf(const Mails& mails, const mail::HostOptions& options,
            const std::vector<std::string>& folders) {
    bool bundleFailed = false;
    // No viewer is opened: notes are asked of the plug-in by Message-ID alone.
    if (mails.empty() || boot("notes", options, folders, &bundleFailed).empty()) {
        return 1;
    }
    using foundation::terminalSafe;
    for (const auto& [label, message] : mails) {
        // Only the first Message-ID header is used. Without one, the plug-in is not asked and the
        // row says so.
        const auto messageID = message->firstMessageIDForKey("Message-ID");
        const objc::Value notes =
            messageID ? entryPoint("notesForMessageID:", std::array{objc::Value(*messageID)})
                      : objc::Value();
        // A nil, non-array or empty answer gives one row with an empty title column; otherwise
        // there is one row per note with its title and link.
        if (!notes.array() || notes.array()->empty()) {
            std::cout << terminalSafe(label) << "\t\t"
                      << (messageID ? "(no notes)" : "(no Message-ID)") << '\n';
            continue;
        }
        for (const auto& note : *notes.array()) {
            std::cout << terminalSafe(label) << '\t' << terminalSafe(note["title"].stringValue())
                      << '\t' << terminalSafe(note["link"].stringValue()) << '\n';
        }
    }
    return 0;
}

} // namespace cli
