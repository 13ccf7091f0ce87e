#pragma once

// Shows the plug-in's note dialogs and hands finished note requests to the
// service controller. So far dialog-less creation is built; the note dialog
// and the quick-note dialog are not: createNoteWithDialogForWindow says so
// and creates nothing, and showQuickNoteDialogForWindow answers "cancelled"
// (1), so nothing is ever created that the user did not confirm.

#include "HVQuillboxNote.h"

#include "objc/Runtime.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

class HVQuillboxViewController {
public:
    static HVQuillboxViewController& sharedController();

    // What became of the last request for an e-mail (by message ID).
    struct Outcome {
        enum class State { Submitted, Created, Delayed, Failed } state = State::Submitted;
        std::string title{};
        std::string notebook{};
        std::string noteLink{};
        std::string error{};
    };

    [[nodiscard]] std::shared_ptr<HVQuillboxNote> currentNote() const { return currentNote_; }

    // Submits the request; the outcome is told later by a user notification
    // ("New note created", "Note creation delayed") or the failure alert.
    void createNoteForNote(const std::shared_ptr<HVQuillboxNote>& note);
    // Not built yet: logs so and returns 1 (cancelled).
    int showQuickNoteDialogForWindow(const objc::Id& window,
                                     const std::shared_ptr<HVQuillboxSimpleNotebook>& notebook);
    // Not built yet: logs so and beeps; creates nothing.
    void createNoteWithDialogForWindow(const objc::Id& window,
                                       const std::shared_ptr<HVQuillboxNote>& note);

    [[nodiscard]] std::optional<Outcome> outcomeForMessageID(const std::string& messageID) const;

private:
    HVQuillboxViewController() = default;
    std::shared_ptr<HVQuillboxNote> currentNote_;
    std::map<std::string, Outcome> outcomes_;
};
