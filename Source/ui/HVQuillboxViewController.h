#pragma once

// Shows the plug-in's note dialogs (from the "QuillboxNoteView" interface
// file) and hands finished note requests to the service controller: the note
// dialog with its editor, the quick-note dialog, dialog-less creation, tag
// completion and the tag cloud.

#include "CKEditor.h"
#include "HVQuillboxNote.h"
#include "M3TokenController.h"
#include "TFDatePicker.h"

#include "appkit/AppKit.h"
#include "evernote/EDAMTypes.h"
#include "objc/Runtime.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HVQuillboxViewController : public objc::Object {
public:
    static constexpr const char* kClassName = "HVQuillboxViewController";
    explicit HVQuillboxViewController(objc::Class* isa);

    // Made on first use; loads the dialogs' interface file.
    static HVQuillboxViewController& sharedController();

    // What became of a request for an e-mail, or why none was made.
    struct Outcome {
        enum class State { Submitted, Created, Delayed, Failed } state = State::Submitted;
        std::string title{};
        std::string notebook{};
        std::string noteLink{};
        std::string error{};
        std::string notice{}; // beside a note that was made: a fallback taken
    };

    // From the interface file.
    std::shared_ptr<appkit::NSWindow> noteWindow;
    std::shared_ptr<appkit::NSWindow> quickNoteWindow;
    std::shared_ptr<appkit::NSButton> saveButton;
    std::shared_ptr<appkit::NSButton> attachmentCheckbox;
    std::shared_ptr<appkit::NSTokenField> tagsTokenField;
    std::shared_ptr<appkit::NSTokenField> tagsTokenFieldQuick;
    std::shared_ptr<appkit::NSPopUpButton> quickNotebookPopUp;
    std::shared_ptr<appkit::NSTextField> titleField;
    std::shared_ptr<appkit::NSPopUpButton> notebookPopUp;
    std::shared_ptr<appkit::NSButton> reminderSwitch;
    std::shared_ptr<TFDatePicker> datePicker;
    std::shared_ptr<CKEditor> wysiwygEditor;
    std::shared_ptr<M3TokenController> tokenController;
    std::shared_ptr<appkit::NSPopover> popover;
    objc::Value delegate; // kept for whoever sets it; never read here

    [[nodiscard]] std::shared_ptr<HVQuillboxNote> currentNote() const { return currentNote_; }

    // How the notebook pop-ups are sorted: one descriptor, key "name",
    // ascending, compared as a file browser compares names (case-insensitive,
    // locale-aware, runs of digits by value).
    struct SortDescriptor {
        std::string key;
        bool ascending = true;
        int (*compare)(std::string_view, std::string_view) = nullptr;
    };
    std::vector<SortDescriptor> notebookSortDescriptors;

    // The notebooks in the pop-ups' order (by notebookSortDescriptors).
    [[nodiscard]] std::vector<std::shared_ptr<HVQuillboxSimpleNotebook>>
    sortedNotebooks(std::vector<std::shared_ptr<HVQuillboxSimpleNotebook>> notebooks) const;

    // Submits the request; the outcome is told later by a user notification
    // ("New note created", "Note creation delayed") or the failure alert.
    void createNoteForNote(const std::shared_ptr<HVQuillboxNote>& note);
    // The quick-note sheet on the window: 0 when confirmed, 1 when cancelled
    // (or when the dialog cannot be shown). currentNote then holds the chosen
    // notebook and the typed tags.
    int showQuickNoteDialogForWindow(const objc::Id& window,
                                     const std::shared_ptr<HVQuillboxSimpleNotebook>& notebook);
    void saveQuickNote();
    void cancelQuickNote();
    // The note dialog as a sheet on the window, holding the note; returns
    // when it has closed (saved, deferred or cancelled). The dialog submits
    // the note itself.
    void createNoteWithDialogForWindow(const objc::Id& window,
                                       const std::shared_ptr<HVQuillboxNote>& note);
    // Save: submits while the dialog stays up; it closes on success or
    // deferral, and stays with an alert on failure.
    void saveNote();
    void cancelNote();
    // The editor's reports.
    void editorDidChangeData();
    void instanceReadyInEditor();

    // The account's tag names, for completion and the cloud.
    [[nodiscard]] std::vector<std::string> tagsForTokenController() const;
    // Opens the tag cloud under the current tag field.
    void showTags();

    // The last outcome for the message ID, and all of them in the order the
    // e-mails were taken (two files may carry the same ID).
    [[nodiscard]] std::optional<Outcome> outcomeForMessageID(const std::string& messageID) const;
    [[nodiscard]] std::vector<Outcome> outcomesForMessageID(const std::string& messageID) const;
    // Said when a note went to the default notebook as the chosen one is gone.
    static std::string notebookGoneNotice(const std::string& name);
    // An e-mail the command could not make a note of, with the reason.
    void recordSkipped(const std::string& messageID, const std::string& title,
                       const std::string& reason);

    static void registerClass();

private:
    bool loadInterface();
    // Marks an outcome whose note went to another notebook than requested.
    static void noteFallback(Outcome& outcome,
                             const std::shared_ptr<HVQuillboxSimpleNotebook>& requested,
                             const evernote::EDAMNote& created);
    void fillNotebookPopUp(appkit::NSPopUpButton& popUp,
                           const std::shared_ptr<HVQuillboxSimpleNotebook>& chosen);
    // What the dialog's fields hold, into the note.
    void readNoteFields();
    // Submits; a dialog session (non-zero) is closed by success or deferral
    // and told of failure, as long as it is still the open one.
    void submit(const std::shared_ptr<HVQuillboxNote>& note, std::uint64_t dialogSession);

    bool interfaceLoaded_ = false;
    bool editorLoaded_ = false;
    std::vector<std::shared_ptr<HVQuillboxSimpleNotebook>> popUpNotebooks_;
    std::uint64_t dialogSession_ = 0; // the open note dialog's, 0 when none
    std::uint64_t dialogsShown_ = 0;
    std::shared_ptr<HVQuillboxNote> currentNote_;
    std::map<std::string, std::vector<Outcome>> outcomes_;
};
