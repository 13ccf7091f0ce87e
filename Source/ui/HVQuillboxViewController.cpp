#include "HVQuillboxViewController.h"

#include "HVEverNoteController.h"
#include "HVQuillboxAlerts.h"
#include "HVQuillboxLocalization.h"

#include "appkit/Controls.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

HVQuillboxViewController& HVQuillboxViewController::sharedController() {
    static HVQuillboxViewController controller;
    return controller;
}

namespace {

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

void HVQuillboxViewController::createNoteForNote(const std::shared_ptr<HVQuillboxNote>& note) {
    currentNote_ = note;
    const std::string messageID = note->messageID;
    outcomes_[messageID] =
        Outcome{.title = note->title,
                .notebook = note->simpleNotebook ? note->simpleNotebook->name() : std::string()};
    auto& controller = HVEverNoteController::sharedController();
    controller.createNote(
        *note,
        [this, messageID](const std::optional<evernote::EDAMNote>& created) {
            Outcome& outcome = outcomes_[messageID];
            if (!created) {
                // Queued on the service's rate limit: the queue tells the rest.
                outcome.state = Outcome::State::Delayed;
                notify("Note creation delayed",
                       "Quillbox is currently unable to create a note for this email. It will "
                       "automatically try again later and notify you about the updated status.",
                       {});
                return;
            }
            outcome.state = Outcome::State::Created;
            outcome.title = created->title.value_or(outcome.title);
            const auto link =
                HVEverNoteController::sharedController().urlForNote(created->guid.value_or(""));
            outcome.noteLink = link.value_or("");
            if (link) {
                notify("New note created",
                       "Quillbox successfully created an Evernote note based on your email.",
                       {{"pluginSource", "Quillbox"}, {"noteURLString", *link}});
            }
        },
        [this, messageID](const std::optional<foundation::NSError>& error) {
            std::string text = error ? error->localizedDescription() : std::string();
            if (error) {
                if (const objc::Value parameter = error->userInfoValue("parameter");
                    parameter.string()) {
                    text += "\n" + *parameter.string();
                }
            }
            Outcome& outcome = outcomes_[messageID];
            outcome.state = Outcome::State::Failed;
            outcome.error = text.empty() ? "the note could not be made" : text;
            HVQBRunAlertPanel(
                HVQBLocalizedString("Quillbox Error"),
                HVQBFormat(HVQBLocalizedString("Quillbox failed to create a new note.\n\n%@"),
                           {text}),
                std::nullopt, std::nullopt, std::nullopt);
        });
}

int HVQuillboxViewController::showQuickNoteDialogForWindow(
    const objc::Id&, const std::shared_ptr<HVQuillboxSimpleNotebook>&) {
    foundation::NSLog("Quillbox: the quick-note dialog is not part of this build yet; nothing is "
                      "created (turn HVQBShowQuickNoteDialog off to create quick notes)");
    return 1;
}

void HVQuillboxViewController::createNoteWithDialogForWindow(
    const objc::Id&, const std::shared_ptr<HVQuillboxNote>&) {
    foundation::NSLog("Quillbox: the note dialog is not part of this build yet; use \"Create "
                      "quick note\"");
    appkit::NSApplication::sharedApplication().beep();
}

std::optional<HVQuillboxViewController::Outcome>
HVQuillboxViewController::outcomeForMessageID(const std::string& messageID) const {
    const auto it = outcomes_.find(messageID);
    return it == outcomes_.end() ? std::nullopt : std::optional(it->second);
}
