#include "HVQuillboxEntryPoints.h"

#include "ENHTMLtoENMLConverter.h"
#include "ENResources.h"
#include "HVEverNoteController.h"
#include "HVQuillboxBundle.h"
#include "HVQuillboxViewController.h"

#include "evernote/EvernoteSession.h"

#include "objc/Bridge.h"

#include <array>
#include <mutex>

namespace {

// The bundle's own resources, also when the host has not started the plug-in.
void useBundleResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (auto bundle = HVQuillboxBundle::pluginBundle()) {
            ENResources::setResourceDirectory(bundle->resourcePath());
        }
    });
}

// HTML text in, the note handed to the block in pieces as it is made (a
// large page is never held whole); answers whether the conversion finished.
objc::Value enmlFromHTMLInPieces(std::string_view html, const objc::Block& sink,
                                 objc::Out<objc::Value> error) {
    useBundleResources();
    struct Forwarder : ENHTMLtoENMLConverterDelegate {
        const objc::Block* sink = nullptr;
        void htmlConverterDidGenerateString(ENHTMLtoENMLConverter&,
                                            std::string_view enml) override {
            (*sink)(std::array{objc::Value(std::string(enml))});
        }
    };
    try {
        const auto forwarder = std::make_shared<Forwarder>();
        forwarder->sink = &sink;
        const auto converter = ENHTMLtoENMLConverter::create();
        converter->setDelegate(forwarder);
        (void)converter->enmlFromHTMLContent(html);
        return objc::Value(true);
    } catch (const objc::Exception& e) {
        error.set(objc::Value(e.name() + ": " + e.what()));
    } catch (const std::exception& e) {
        error.set(objc::Value(std::string(e.what())));
    }
    return objc::Value(false);
}

// What became of a note request for the e-mail: "state" (submitted,
// created, delayed, failed), "title", "notebook", "noteLink", "error".
objc::Dictionary outcomeRecord(const HVQuillboxViewController::Outcome* outcome) {
    using State = HVQuillboxViewController::Outcome::State;
    const char* state = outcome->state == State::Created   ? "created"
                        : outcome->state == State::Delayed ? "delayed"
                        : outcome->state == State::Failed  ? "failed"
                                                           : "submitted";
    return objc::Dictionary{{"state", state},
                            {"title", outcome->title},
                            {"notebook", outcome->notebook},
                            {"noteLink", outcome->noteLink},
                            {"error", outcome->error},
                            {"notice", outcome->notice}};
}

// The last request's outcome; nil when none was made.
objc::Value noteOutcome(const std::string& messageID) {
    const auto outcome =
        HVQuillboxViewController::sharedController().outcomeForMessageID(messageID);
    return outcome ? objc::Value(outcomeRecord(&*outcome)) : objc::Value();
}

// Every request's outcome, in the order the e-mails were taken.
objc::Value noteOutcomes(const std::string& messageID) {
    objc::Array list;
    for (const auto& outcome :
         HVQuillboxViewController::sharedController().outcomesForMessageID(messageID)) {
        list.emplace_back(outcomeRecord(&outcome));
    }
    return objc::Value(std::move(list));
}

// What the plug-in knows of the account: "linked", "account", "notebooks"
// (as the pop-ups show them), "tags", "associations" (notes made from
// e-mails), "queue" (each waiting note: "messageID", "title", "retries",
// "nextAttempt" in seconds since 1970, "kept" on disk), "nextQueuePass", and
// "resumed": what became of notes earlier runs queued, in this run
// ("messageID", "title", "state" created or failed, "noteLink", "error").
objc::Value accountStatus() {
    const auto& controller = HVEverNoteController::sharedController();
    objc::Array notebooks;
    for (const auto& notebook : controller.simpleNotebooks()) {
        if (notebook) {
            notebooks.emplace_back(notebook->description());
        }
    }
    objc::Array tags;
    for (const auto& tag : controller.tags()) {
        tags.emplace_back(tag.name.value_or(""));
    }
    objc::Array queue;
    for (const auto& entry : controller.noteCreationQueue()) {
        queue.emplace_back(objc::Dictionary{{"messageID", entry.messageID},
                                            {"title", entry.note.title.value_or("")},
                                            {"retries", static_cast<std::int64_t>(entry.retries)},
                                            {"nextAttempt", entry.nextAttempt},
                                            {"kept", entry.stored}});
    }
    objc::Array resumed;
    for (const auto& outcome : controller.resumedOutcomes()) {
        resumed.emplace_back(objc::Dictionary{{"messageID", outcome.messageID},
                                              {"title", outcome.title},
                                              {"state", outcome.created ? "created" : "failed"},
                                              {"noteLink", outcome.noteLink},
                                              {"error", outcome.error}});
    }
    const auto& user = controller.user();
    return objc::Dictionary{
        {"linked", evernote::EvernoteSession::sharedSession().isAuthenticated()},
        {"account", user && user->username ? *user->username : std::string()},
        {"notebooks", notebooks},
        {"tags", tags},
        {"associations", static_cast<std::int64_t>(controller.associationCount())},
        {"queue", queue},
        {"nextQueuePass", controller.nextQueuePass()},
        {"resumed", resumed}};
}

// The notes made from the e-mail: each "guid", "title", "link".
objc::Value notesForMessageID(const std::string& messageID) {
    auto& controller = HVEverNoteController::sharedController();
    objc::Array list;
    if (const auto notes = controller.notesForMessageID(messageID)) {
        for (const auto& note : *notes) {
            list.emplace_back(
                objc::Dictionary{{"guid", note.guid},
                                 {"title", note.title.value_or("")},
                                 {"link", controller.urlForNote(note.guid).value_or("")}});
        }
    }
    return list;
}

// Starts the account sync; lastSync then says "running", "done" or
// "failed" with "error".
objc::Dictionary gLastSync{{"state", "none"}};

void startSync(bool force) {
    gLastSync = {{"state", "running"}};
    HVEverNoteController::sharedController().updateWithForce(
        force,
        [] {
            gLastSync = {{"state", "done"}};
        },
        [](const foundation::NSError& error) {
            gLastSync = {{"state", "failed"}, {"error", error.localizedDescription()}};
        });
}

} // namespace

void HVQuillboxRegisterEntryPoints() {
    objc::bridge<objc::Object>("HVQuillboxEntryPoints")
        .classMethod("ENMLFromHTML:inPiecesTo:error:", enmlFromHTMLInPieces)
        .classMethod("noteOutcomeForMessageID:", noteOutcome)
        .classMethod("noteOutcomesForMessageID:", noteOutcomes)
        .classMethod("status", accountStatus)
        .classMethod("notesForMessageID:", notesForMessageID)
        .classMethod("syncWithForce:", startSync)
        .classMethod("lastSync", [] { return objc::Value(gLastSync); });
}
