#pragma once

// Shows the plug-in's note dialogs and hands finished note requests to the
// service controller. Built: dialog-less creation, the quick-note dialog
// (notebook and tags, from the "QuillboxNoteView" interface file), tag
// completion and the tag cloud. Not built yet: the full note dialog with its
// editor — createNoteWithDialogForWindow says so, beeps and creates nothing.

#include "HVQuillboxNote.h"
#include "M3TokenController.h"

#include "appkit/AppKit.h"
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

    // What became of the last request for an e-mail (by message ID).
    struct Outcome {
        enum class State { Submitted, Created, Delayed, Failed } state = State::Submitted;
        std::string title{};
        std::string notebook{};
        std::string noteLink{};
        std::string error{};
    };

    // From the interface file.
    std::shared_ptr<appkit::NSWindow> noteWindow;
    std::shared_ptr<appkit::NSWindow> quickNoteWindow;
    std::shared_ptr<appkit::NSButton> saveButton;
    std::shared_ptr<appkit::NSButton> attachmentCheckbox;
    std::shared_ptr<appkit::NSTokenField> tagsTokenField;
    std::shared_ptr<appkit::NSTokenField> tagsTokenFieldQuick;
    std::shared_ptr<appkit::NSPopUpButton> quickNotebookPopUp;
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
    // Not built yet: logs so and beeps; creates nothing.
    void createNoteWithDialogForWindow(const objc::Id& window,
                                       const std::shared_ptr<HVQuillboxNote>& note);

    // The account's tag names, for completion and the cloud.
    [[nodiscard]] std::vector<std::string> tagsForTokenController() const;
    // Opens the tag cloud under the current tag field.
    void showTags();

    [[nodiscard]] std::optional<Outcome> outcomeForMessageID(const std::string& messageID) const;

    static void registerClass();

private:
    bool loadInterface();
    void fillNotebookPopUp(const std::shared_ptr<HVQuillboxSimpleNotebook>& chosen);

    bool interfaceLoaded_ = false;
    std::vector<std::shared_ptr<HVQuillboxSimpleNotebook>> popUpNotebooks_;
    std::shared_ptr<HVQuillboxNote> currentNote_;
    std::map<std::string, Outcome> outcomes_;
};
