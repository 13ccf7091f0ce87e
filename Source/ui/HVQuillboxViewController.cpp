/*
 * Runs the quick-note and full note dialogs and submits their requests to the service. Both
 * dialogs run as modal sheets on the shared controller. The quick-note buttons stop the loop
 * directly, while saving a full note submits the request and lets the service's success callback
 * stop the loop. Each submission appends an Outcome under its message ID, which the service
 * callbacks fill in later; outcomeForMessageID and outcomesForMessageID read these back.
 * dialogSession_ ties callbacks to the dialog that saved, and temporary copies are removed once a
 * request has ended.
 */
#include "HVQuillboxViewController.h"

#include "HVEverNoteController.h"
#include "HVQBNoteAssembly.h"
#include "HVQBTemporaryCopies.h"
#include "HVQuillboxAlerts.h"
#include "HVQuillboxLocalization.h"
#include "HVQuillboxNibLocalization.h"
#include "HVQuillboxSettings.h"

#include "appkit/Controls.h"
#include "appkit/InterfaceLoader.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/StringSearch.h"
#include "objc/Bridge.h"

#include <algorithm>
#include <mutex>

// Notebooks sort by name, ascending, with the localized standard comparison, which orders numbers
// by value: "Trip 2" comes before "Trip 10".
HVQuillboxViewController::HVQuillboxViewController(objc::Class* isa)
    : Object(isa)
    , notebookSortDescriptors{{"name", true, &foundation::localizedStandardCompare}} {}

HVQuillboxViewController& HVQuillboxViewController::sharedController() {
    // registerClass must run first so objc::make can instantiate kClassName.
    registerClass();
    // Lives to the end of the process and is never destroyed: its observers
    // and views belong to centres that static destruction may already have taken down.
    static const auto* shared = [] {
        auto* made = new std::shared_ptr(objc::make<HVQuillboxViewController>(kClassName));
        (*made)->loadInterface();
        return made;
    }();
    return **shared;
}

bool HVQuillboxViewController::loadInterface() {
    // A failed load is tried again on the next call, because interfaceLoaded_ becomes true only on
    // success.
    if (interfaceLoaded_) {
        return true;
    }
    const auto bundle = HVQBPluginBundle();
    if (!bundle || !HVQBLoadInterface("QuillboxNoteView", shared_from_this())) {
        foundation::NSLog("Quillbox: the note dialogs' interface file \"QuillboxNoteView\" "
                          "could not be loaded");
        return false;
    }
    // Only the quick-note outlets are required here; the note dialog's outlets are checked in
    // createNoteWithDialogForWindow.
    interfaceLoaded_ = quickNoteWindow && tagsTokenFieldQuick && quickNotebookPopUp;
    if (!interfaceLoaded_) {
        foundation::NSLog("Quillbox: \"QuillboxNoteView\" lacks the quick-note window, its "
                          "notebook pop-up or its tag field");
    }
    return interfaceLoaded_;
}

std::vector<std::shared_ptr<HVQuillboxSimpleNotebook>> HVQuillboxViewController::sortedNotebooks(
    std::vector<std::shared_ptr<HVQuillboxSimpleNotebook>> notebooks) const {
    // Null entries are dropped first. The stable sort keeps the incoming order among notebooks the
    // descriptors find equal, such as a business and a personal notebook with the same name.
    std::erase(notebooks, nullptr);
    std::ranges::stable_sort(notebooks, [this](const auto& a, const auto& b) {
        for (const auto& descriptor : notebookSortDescriptors) {
            // Notebooks have one sortable key, their name.
            const int order = descriptor.key == "name" && descriptor.compare
                                  ? descriptor.compare(a->name(), b->name())
                                  : 0;
            if (order != 0) {
                // A descending descriptor flips the test, so an order of 1 (a after b) puts a
                // first.
                return descriptor.ascending ? order < 0 : order > 0;
            }
        }
        return false;
    });
    return notebooks;
}

namespace {

// Both strings go through localization, so callers pass the untranslated keys. Delivery is
// immediate, with the default sound.
void notify(const std::string& title, const std::string& text, const objc::Dictionary& info) {
    appkit::NSUserNotification notification;
    notification.title = HVQBLocalizedString(title);
    notification.informativeText = HVQBLocalizedString(text);
    notification.soundName = "NSUserNotificationDefaultSoundName";
    notification.deliveryDate = foundation::RunLoop::main().now();
    notification.userInfo = info;
    appkit::NSUserNotificationCenter::defaultUserNotificationCenter().deliverNotification(
        notification);
}

} // namespace

// This request has no dialog and uses session 0, so its callbacks never stop a modal loop and a
// failure always removes the copies.
void HVQuillboxViewController::createNoteForNote(const std::shared_ptr<HVQuillboxNote>& note) {
    currentNote_ = note;
    submit(note, 0);
}

void HVQuillboxViewController::submit(const std::shared_ptr<HVQuillboxNote>& note,
                                      std::uint64_t dialogSession) {
    const std::string messageID = note->messageID;
    const auto requested = note->simpleNotebook;
    // Each submission for a message takes the next index in that message's list, and the callbacks
    // find their entry by that index.
    auto& requests = outcomes_[messageID];
    const std::size_t request = requests.size();
    // Recorded before the service answers, with the request's title, its notebook name (empty when
    // there is none) and its notice; the callbacks fill in the state.
    requests.push_back(
        Outcome{.title = note->title,
                .notebook = note->simpleNotebook ? note->simpleNotebook->name() : std::string(),
                .notice = note->notice});
    // A dialog is closed or told only while it is still the one that saved.
    const auto dialogOpen = [this, dialogSession] {
        // Compares the saving dialog's number with the current one. If dialog 3 saved and dialog 4
        // is now open, a late answer for 3 leaves 4 alone.
        return dialogSession != 0 && dialogSession_ == dialogSession;
    };
    auto& controller = HVEverNoteController::sharedController();
    // The success callback receives the made note, or nothing when the service queued the request;
    // the failure callback receives an optional error.
    controller.createNote(
        *note,
        [this, note, messageID, request, requested,
         dialogOpen](const std::optional<evernote::EDAMNote>& created) {
            // Made, or queued with its files read into it: the copies go.
            HVQBTemporaryCopies::removeTemporaryFiles(*note);
            // Looked up again rather than captured by reference, because later submissions may
            // have grown this vector by the time the service answers.
            Outcome& outcome = outcomes_[messageID][request];
            if (created) {
                // Only a made note can reveal that the service fell back to another notebook.
                noteFallback(outcome, requested, *created);
            }
            if (!created) {
                // Queued on the service's rate limit: the queue tells the rest.
                outcome.state = Outcome::State::Delayed;
                notify("Note creation delayed",
                       "Quillbox is currently unable to create a note for this email. It will "
                       "automatically try again later and notify you about the updated status.",
                       {});
            } else {
                outcome.state = Outcome::State::Created;
                // The service's title wins when it sends one.
                outcome.title = created->title.value_or(outcome.title);
                const auto link =
                    HVEverNoteController::sharedController().urlForNote(created->guid.value_or(""));
                // Without a link, noteLink stays empty and no notification is sent.
                outcome.noteLink = link.value_or("");
                if (link) {
                    notify("New note created",
                           "Quillbox successfully created an Evernote note based on your email.",
                           {{"pluginSource", "Quillbox"}, {"noteURLString", *link}});
                }
            }
            if (dialogOpen()) {
                // Stopping the loop with code 0 lets createNoteWithDialogForWindow return and
                // close the sheet.
                appkit::NSApplication::sharedApplication().stopModalWithCode(0);
            }
        },
        [this, note, messageID, request,
         dialogOpen](const std::optional<foundation::NSError>& error) {
            // An open dialog may save again; else the request has ended.
            if (!dialogOpen()) {
                HVQBTemporaryCopies::removeTemporaryFiles(*note);
            }
            // The message is the error's description, followed by its "parameter" entry and its
            // failure reason, each on its own line when present.
            std::string text = error ? error->localizedDescription() : std::string();
            if (error) {
                if (const objc::Value parameter = error->userInfoValue("parameter");
                    parameter.string()) {
                    text += "\n" + *parameter.string();
                }
                if (const objc::Value reason =
                        error->userInfoValue(foundation::NSLocalizedFailureReasonErrorKey);
                    reason.string()) {
                    text += "\n" + *reason.string();
                }
            }
            Outcome& outcome = outcomes_[messageID][request];
            outcome.state = Outcome::State::Failed;
            // A failure without any text still records a reason.
            outcome.error = text.empty() ? "the note could not be made" : text;
            if (dialogOpen() && saveButton) {
                // The dialog stays up with the user's edits: save again or cancel.
                saveButton->enabled = true;
                saveButton->title = HVQBLocalizedString("Save");
            }
            // The alert appears whether or not a dialog is open.
            HVQBRunAlertPanel(
                HVQBLocalizedString("Quillbox Error"),
                HVQBFormat(HVQBLocalizedString("Quillbox failed to create a new note.\n\n%@"),
                           {text}),
                std::nullopt, std::nullopt, std::nullopt);
        });
}

namespace {

// The dialogs' tag text as tags: split at every comma, nothing trimmed or dropped.
std::vector<std::string> tagsOfText(const std::string& text) {
    // For example, "a,,b," gives "a", "", "b" and "". At npos, the final substr takes the rest,
    // because npos - start is larger than what remains.
    std::vector<std::string> tags;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(',', start);
        tags.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            return tags;
        }
        start = at + 1;
    }
}

} // namespace

void HVQuillboxViewController::fillNotebookPopUp(
    appkit::NSPopUpButton& popUp, const std::shared_ptr<HVQuillboxSimpleNotebook>& chosen) {
    // popUpNotebooks_ keeps the menu's order, so a selected index maps straight back to a
    // notebook. Both pop-ups share it and it is refilled on each call, so only the most recently
    // filled pop-up's indices are valid.
    popUpNotebooks_ = sortedNotebooks(HVEverNoteController::sharedController().simpleNotebooks());
    popUp.menu->removeAllItems();
    // Cleared so that nothing is selected when the chosen notebook is no longer listed.
    popUp.selectedIndex.reset();
    for (std::size_t i = 0; i < popUpNotebooks_.size(); ++i) {
        const auto& notebook = popUpNotebooks_[i];
        auto item = appkit::NSMenuItem::make(notebook->description());
        // What scripts pick a notebook by, as the title carries marks.
        item->representedObject =
            objc::Dictionary{{"name", notebook->name()}, {"business", notebook->isBusiness()}};
        popUp.menu->addItem(item);
        // When names repeat, a later match overrides an earlier one.
        if (chosen && notebook->name() == chosen->name() &&
            notebook->isBusiness() == chosen->isBusiness()) {
            popUp.selectedIndex = i;
        }
    }
}

int HVQuillboxViewController::showQuickNoteDialogForWindow(
    const objc::Id& window, const std::shared_ptr<HVQuillboxSimpleNotebook>& notebook) {
    // A fresh request each time, so fields from an earlier dialog never carry over.
    currentNote_ = HVQuillboxNote::note();
    currentNote_->simpleNotebook = notebook;
    // Without the interface, a beep stands in for the dialog and 1 reports cancellation.
    if (!loadInterface()) {
        appkit::NSApplication::sharedApplication().beep();
        return 1;
    }
    if (tokenController) {
        tokenController->setTokenField(tagsTokenFieldQuick);
        tokenController->reloadTokens();
    }
    fillNotebookPopUp(*quickNotebookPopUp, notebook);

    auto& application = appkit::NSApplication::sharedApplication();
    application.beginSheet(quickNoteWindow, window, nullptr);
    const std::int64_t code = application.runModalForWindow(quickNoteWindow);
    // The fields are read after the loop ends, whatever the code. An empty tag field keeps the
    // tags that note() set.
    if (!tagsTokenFieldQuick->stringValue.empty()) {
        currentNote_->tags = tagsOfText(tagsTokenFieldQuick->stringValue);
    }
    // The pop-up edits the note's notebook.
    if (const auto index = quickNotebookPopUp->indexOfSelectedItem();
        index >= 0 && static_cast<std::size_t>(index) < popUpNotebooks_.size()) {
        currentNote_->simpleNotebook = popUpNotebooks_[static_cast<std::size_t>(index)];
    }
    application.endSheet(quickNoteWindow, code);
    quickNoteWindow->visible = false;
    // Only an explicit confirmation creates anything; an aborted session counts as cancelled.
    return code == 0 ? 0 : 1;
}

// Code 0 makes showQuickNoteDialogForWindow report confirmation.
void HVQuillboxViewController::saveQuickNote() {
    appkit::NSApplication::sharedApplication().stopModalWithCode(0);
}

void HVQuillboxViewController::cancelQuickNote() {
    appkit::NSApplication::sharedApplication().stopModalWithCode(1);
}

std::vector<std::string> HVQuillboxViewController::tagsForTokenController() const {
    std::set<std::string> names;
    // The set sorts the names and drops duplicates; tags without a name are skipped.
    for (const auto& tag : HVEverNoteController::sharedController().tags()) {
        if (tag.name) {
            names.insert(*tag.name);
        }
    }
    return {names.begin(), names.end()};
}

void HVQuillboxViewController::showTags() {
    if (!popover) {
        return;
    }
    // Without a token field, the popover is anchored to an empty rect and no view.
    const auto field = tokenController ? tokenController->tokenField() : nullptr;
    popover->showRelativeToRect(field ? field->bounds() : appkit::NSRect{}, field,
                                appkit::NSPopover::NSMaxYEdge);
}

void HVQuillboxViewController::createNoteWithDialogForWindow(
    const objc::Id& window, const std::shared_ptr<HVQuillboxNote>& note) {
    currentNote_ = note;
    // Every outlet the dialog needs must be present. A missing one records a failed outcome, so
    // the message's status still says why.
    if (!loadInterface() || !noteWindow || !wysiwygEditor || !saveButton || !datePicker) {
        foundation::NSLog("Quillbox: \"QuillboxNoteView\" lacks the note dialog or its editor");
        appkit::NSApplication::sharedApplication().beep();
        recordSkipped(note->messageID, note->title, "the note dialog could not be shown");
        return;
    }
    // The editor's page loads with the first note dialog, so that quick notes
    // never start a browser; until it is ready, readiness puts the text in.
    if (!editorLoaded_) {
        // The flag is set before loading, so later dialogs never reload the page.
        editorLoaded_ = true;
        wysiwygEditor->replaceEditor();
    }
    // The editor loads the pictures shown in place from their files.
    wysiwygEditor->setData(HVQBNoteAssembly::editorHTML(note->noteText, note->inlineParts));
    // A reminder cannot be set earlier than the moment the dialog opens.
    datePicker->minDate = objc::Value(foundation::RunLoop::main().now());
    if (attachmentCheckbox) {
        if (!note->attachments.empty()) {
            attachmentCheckbox->enabled = true;
            // Three attachments give "Include email attachments (3)".
            attachmentCheckbox->title =
                HVQBFormat(HVQBLocalizedString("Include email attachments (%ld)"),
                           {std::to_string(note->attachments.size())});
            attachmentCheckbox->state = note->addAttachments ? 1 : 0;
        } else {
            attachmentCheckbox->state = 0;
            attachmentCheckbox->enabled = false;
            attachmentCheckbox->title =
                HVQBLocalizedString("Include email attachments (No attachments)");
        }
    }
    // Reset because an earlier save left the button disabled and reading "Saving...".
    saveButton->enabled = true;
    saveButton->title = HVQBLocalizedString("Save");
    if (tokenController && tagsTokenField) {
        tokenController->setTokenField(tagsTokenField);
        tokenController->reloadTokens();
    }
    // The fields show the note they edit.
    if (titleField) {
        titleField->stringValue = note->title;
    }
    if (notebookPopUp) {
        fillNotebookPopUp(*notebookPopUp, note->simpleNotebook);
    }
    if (reminderSwitch) {
        reminderSwitch->state = note->useReminder ? 1 : 0;
    }
    datePicker->dateValue = note->reminderDate ? objc::Value(*note->reminderDate) : objc::Value();
    if (tagsTokenField) {
        // Tags are joined with commas, the separator tagsOfText splits on, so tags without commas
        // survive an unedited field.
        std::string joined;
        for (const auto& tag : note->tags) {
            joined += (joined.empty() ? "" : ",") + tag;
        }
        tagsTokenField->stringValue = joined;
    }

    auto& application = appkit::NSApplication::sharedApplication();
    // The count taken before the dialog tells afterwards whether any save happened; if no outcome
    // was added, the dialog closed unsaved.
    const std::size_t requestsBefore = outcomes_[note->messageID].size();
    // Each dialog gets a new nonzero number, and dialogsShown_ only grows, so no two dialogs share
    // one.
    dialogSession_ = ++dialogsShown_;
    application.beginSheet(noteWindow, window, nullptr);
    application.runModalForWindow(noteWindow);
    if (outcomes_[note->messageID].size() == requestsBefore) {
        recordSkipped(note->messageID, note->title, "the note dialog was closed without saving");
    }
    // The copies go once the dialog ends, saved or not; a service call still pending also removes
    // them when it answers.
    HVQBTemporaryCopies::removeTemporaryFiles(*note);
    // From here on, no callback treats the dialog as open.
    dialogSession_ = 0;
    // The fields are read back after the dialog closes, so the request keeps the last edits.
    readNoteFields();
    application.endSheet(noteWindow, 0);
    noteWindow->visible = false;
}

void HVQuillboxViewController::readNoteFields() {
    if (!currentNote_) {
        return;
    }
    if (titleField) {
        currentNote_->title = titleField->stringValue;
    }
    if (notebookPopUp) {
        if (const auto index = notebookPopUp->indexOfSelectedItem();
            index >= 0 && static_cast<std::size_t>(index) < popUpNotebooks_.size()) {
            currentNote_->simpleNotebook = popUpNotebooks_[static_cast<std::size_t>(index)];
        }
    }
    if (reminderSwitch) {
        currentNote_->useReminder = reminderSwitch->state != 0;
    }
    if (datePicker) {
        // A picker showing no date clears the reminder date.
        currentNote_->reminderDate = datePicker->dateValue.isNumber()
                                         ? std::optional(datePicker->dateValue.doubleValue())
                                         : std::nullopt;
    }
    if (attachmentCheckbox) {
        currentNote_->addAttachments = attachmentCheckbox->state != 0;
    }
}

void HVQuillboxViewController::saveNote() {
    if (!saveButton || !currentNote_) {
        return; // no note dialog to save from
    }
    // Disabled during submission so a second click cannot send the request twice; the failure
    // callback enables it again for an open dialog.
    saveButton->enabled = false;
    saveButton->title = HVQBLocalizedString("Saving...");
    readNoteFields();
    // An empty tag field keeps the existing tags.
    if (tagsTokenField && !tagsTokenField->stringValue.empty()) {
        currentNote_->tags = tagsOfText(tagsTokenField->stringValue);
    }
    // The modal loop keeps running here; the success callback ends it, while a failure leaves the
    // dialog up.
    submit(currentNote_, dialogSession_);
}

void HVQuillboxViewController::cancelNote() {
    // Code 1 ends the loop. The dialog counts as unsaved unless a save has already added an
    // outcome.
    appkit::NSApplication::sharedApplication().stopModalWithCode(1);
}

void HVQuillboxViewController::editorDidChangeData() {
    if (currentNote_ && wysiwygEditor) {
        // Read again: the report may be older than the editor's content.
        currentNote_->noteText =
            HVQBNoteAssembly::htmlFromEditor(wysiwygEditor->data(), currentNote_->inlineParts);
    }
}

void HVQuillboxViewController::instanceReadyInEditor() {
    if (!wysiwygEditor) {
        return;
    }
    // A text set before the page was ready was lost.
    if (currentNote_) {
        wysiwygEditor->setData(
            HVQBNoteAssembly::editorHTML(currentNote_->noteText, currentNote_->inlineParts));
    }
    // Forcing the change check reports the editor's first content to the delegate, so noteText
    // holds the editor's form of the text.
    wysiwygEditor->dataDidChange();
}

std::optional<HVQuillboxViewController::Outcome>
HVQuillboxViewController::outcomeForMessageID(const std::string& messageID) const {
    const auto it = outcomes_.find(messageID);
    // The latest outcome for the message, or none when the message has neither submissions nor
    // skips.
    return it == outcomes_.end() || it->second.empty() ? std::nullopt
                                                       : std::optional(it->second.back());
}

std::string HVQuillboxViewController::notebookGoneNotice(const std::string& name) {
    return "the notebook \"" + name + "\" no longer exists; the note went to the default notebook";
}

void HVQuillboxViewController::noteFallback(
    Outcome& outcome, const std::shared_ptr<HVQuillboxSimpleNotebook>& requested,
    const evernote::EDAMNote& created) {
    // The service put it elsewhere than asked: the chosen notebook went away
    // after it was chosen (renamed or deleted in the account).
    if (!requested || requested->isBusiness() || !created.notebookGuid) {
        return;
    }
    // The note's notebook is found by GUID in the cached list; only a name that differs from the
    // requested one counts as a fallback.
    for (const auto& notebook : HVEverNoteController::sharedController().notebooks()) {
        if (notebook.guid == created.notebookGuid && notebook.name &&
            *notebook.name != requested->name()) {
            outcome.notebook = *notebook.name;
            outcome.notice = notebookGoneNotice(requested->name());
            HVQuillboxSettings::forgetLastUsedNotebook(requested->name(), false);
            foundation::NSLog("Quillbox: " + outcome.notice);
        }
    }
}

std::vector<HVQuillboxViewController::Outcome>
HVQuillboxViewController::outcomesForMessageID(const std::string& messageID) const {
    const auto it = outcomes_.find(messageID);
    // A copy of all outcomes for the message, oldest first.
    return it == outcomes_.end() ? std::vector<Outcome>{} : it->second;
}

void HVQuillboxViewController::recordSkipped(const std::string& messageID, const std::string& title,
                                             const std::string& reason) {
    // Recorded as a failure with no notebook, so a skip reads like a failed submission.
    outcomes_[messageID].push_back(
        Outcome{.state = Outcome::State::Failed, .title = title, .error = reason});
}

void HVQuillboxViewController::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The token controller, editor and date picker classes are registered first, because the
        // interface file instantiates them.
        M3TokenController::registerClass();
        CKEditor::registerClass();
        TFDatePicker::registerClass();
        using Self = HVQuillboxViewController;
        objc::bridge<Self>(kClassName)
            .property("noteWindow", &Self::noteWindow)
            .property("quickNoteWindow", &Self::quickNoteWindow)
            .property("saveButton", &Self::saveButton)
            .property("attachmentCheckbox", &Self::attachmentCheckbox)
            .property("tagsTokenField", &Self::tagsTokenField)
            .property("tagsTokenFieldQuick", &Self::tagsTokenFieldQuick)
            .property("quickNotebookPopUp", &Self::quickNotebookPopUp)
            .property("titleField", &Self::titleField)
            .property("notebookPopUp", &Self::notebookPopUp)
            .property("reminderSwitch", &Self::reminderSwitch)
            .property("datePicker", &Self::datePicker)
            .property("wysiwygEditor", &Self::wysiwygEditor)
            .property("tokenController", &Self::tokenController)
            .property("popover", &Self::popover)
            .property("delegate", &Self::delegate)
            .method("saveQuickNote:", [](Self& self, const objc::Value&) { self.saveQuickNote(); })
            .method("cancelQuickNote:",
                    [](Self& self, const objc::Value&) { self.cancelQuickNote(); })
            .method("showTags:", [](Self& self, const objc::Value&) { self.showTags(); })
            .method("saveNote:", [](Self& self, const objc::Value&) { self.saveNote(); })
            .method("cancelNote:", [](Self& self, const objc::Value&) { self.cancelNote(); })
            .method("editor:didChangeData:", [](Self& self, const objc::Value&,
                                                const objc::Value&) { self.editorDidChangeData(); })
            .method("instanceReadyInEditor:",
                    [](Self& self, const objc::Value&) { self.instanceReadyInEditor(); })
            .method("tagsForTokenController:",
                    [](Self& self, const objc::Value&) { return self.tagsForTokenController(); });
    });
}
