/*
 * Draws the plug-in's own views and dialogs into PNG files. screenshot first checks the argument
 * count for the requested kind, optionally sets the locale, and boots the host with the plug-in.
 * It then draws one of three things: a view built by class name, the preferences page, or a dialog
 * opened through the menu. Views are found and messaged through the Objective-C runtime by class
 * name. Every image goes through write, which saves the file atomically and prints the written
 * path and pixel size. Exit status is 0 when drawn, 1 on failure, 2 on wrong usage.
 */
#include "ScreenshotCommand.h"

#include "appkit/AppKit.h"
#include "appkit/Drawing.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "webkit/WebView.h"

#include <array>
#include <cstdlib>
#include <functional>
#include <iostream>

namespace cli {

namespace {

// Returns nil when the runtime has no class of that name, so callers can check the result before
// messaging it.
objc::Id make(const char* className) {
    objc::Class* cls = objc::lookUpClass(className);
    return cls ? objc::createInstance(cls) : nullptr;
}

// Returns the class itself as an object, for sending class methods such as sharedInstance; nil
// when the class is not loaded.
objc::Id classObject(const char* className) {
    objc::Class* cls = objc::lookUpClass(className);
    return cls ? objc::Id(objc::classHandle(cls)) : nullptr;
}

// A missing PNG is reported as what having nothing to draw. The file is written with mode 0644.
// The wrote line is printed only when the PNG decodes again, but success depends only on the
// write.
bool write(const std::optional<std::string>& png, const std::string& out, const char* what) {
    std::string why;
    if (!png) {
        std::cerr << "quillbox screenshot: " << what << " has nothing to draw\n";
        return false;
    }
    if (!foundation::writeFileAtomically(out, *png, 0644, &why)) {
        std::cerr << "quillbox screenshot: " << why << "\n";
        return false;
    }
    if (const auto pixels = appkit::decodePNG(*png)) {
        std::cout << "wrote\t" << out << "\t" << pixels->width << "x" << pixels->height << "\n";
    }
    return true;
}

// One of the plug-in's views, made by class name at the size and set up.
int drawn(const char* className, const char* what, const appkit::NSRect& frame,
          const std::string& out, const std::function<void(const objc::Id&)>& setUp) {
    // make gives nil for an unknown class, and the cast gives nil for an object that is not a
    // view; both are reported as the class missing.
    const auto view = std::dynamic_pointer_cast<appkit::NSView>(make(className));
    if (!view) {
        std::cerr << "quillbox screenshot: the plug-in has no " << className << "\n";
        return 1;
    }
    // The frame is set before setUp runs, so the view is configured at the requested size.
    view->frame = frame;
    setUp(view);
    return write(appkit::renderPNG(*view), out, what) ? 0 : 1;
}

// The dialog that a menu command opens for the e-mail, drawn once it is up
// (and its editor has loaded), then cancelled.
int dialog(const ScreenshotRequest& request, bool quick) {
    bool failed = false;
    // Only the first argument is read. It may still be an mbox or a Maildir holding several
    // e-mails: that gives exit status 2, while none gives 1.
    const auto mails = readMails({request.arguments.front()}, &failed);
    if (mails.size() != 1) {
        std::cerr << "quillbox screenshot: " << request.what << " takes one e-mail\n";
        return mails.empty() ? 1 : 2;
    }
    const objc::Id module =
        objc::send(classObject("HVQuillboxPreferenceModule"), "sharedInstance").object();
    // A missing module class gives nil from send, which gets the same not-linked message as an
    // unlinked module.
    if (!module || !objc::send(module, "linked").boolValue()) {
        std::cerr << "quillbox screenshot: the dialogs come up only once Quillbox is linked "
                     "(quillbox link)\n";
        return 1;
    }
    auto& defaults = foundation::UserDefaults::standard();
    // The current value, possibly nil, is kept so it can be put back after being forced on for the
    // quick dialog; the note dialog leaves the default untouched.
    const objc::Value asked = defaults.objectForKey("HVQBShowQuickNoteDialog");
    if (quick) {
        defaults.setBool(true, "HVQBShowQuickNoteDialog");
    }
    bool drawn = false;
    // The responder runs when the command brings up a modal window. It waits up to 30 seconds for
    // the editor's isReady, then half a second more, and draws the window's content view. It then
    // ends the modal session, so the command never waits for a user.
    appkit::NSApplication::sharedApplication().setModalResponder([&](const objc::Id& shown) {
        const auto window = std::dynamic_pointer_cast<appkit::NSWindow>(shown);
        const auto editor =
            window ? std::dynamic_pointer_cast<webkit::WebView>(
                         window->contentView->firstView([](const appkit::NSView& view) {
                             return dynamic_cast<const webkit::WebView*>(&view) != nullptr;
                         }))
                   : nullptr;
        if (editor &&
            !editor->runUntil([&] { return objc::send(editor, "isReady").boolValue(); }, 30)) {
            std::cerr << "quillbox screenshot: the note editor did not load\n";
        }
        if (editor) {
            // Let the editor settle with the e-mail's text in it.
            editor->runUntil([] { return false; }, 0.5);
        }
        // drawn stays false when the shown object is not a window or the PNG could not be written.
        drawn = window &&
                write(appkit::renderPNG(*window->contentView), request.out, request.what.c_str());
        appkit::NSApplication::sharedApplication().stopModalWithCode(1);
    });
    auto& host = mail::MailHost::shared();
    // Unlike selectMails, this does not close existing viewers before opening the e-mail.
    host.openViewer({mails.front().second});
    performTitled("screenshot", quick ? kQuickNoteItem : kNoteItem, 1.0);
    // The responder is cleared before anything else can open a modal window, and before the
    // default is restored.
    appkit::NSApplication::sharedApplication().setModalResponder(nullptr);
    if (quick) {
        defaults.setObject(asked, "HVQBShowQuickNoteDialog");
    }
    if (!drawn) {
        std::cerr << "quillbox screenshot: the " << request.what << " did not come up\n";
    }
    return drawn ? 0 : 1;
}

} // namespace

int screenshot(const ScreenshotRequest& request, const mail::HostOptions& options,
               const std::vector<std::string>& folders) {
    const std::string& what = request.what;
    const auto takes = [&](std::size_t least, std::size_t most, const char* usage) {
        if (request.arguments.size() < least || request.arguments.size() > most) {
            std::cerr << "quillbox screenshot: usage: quillbox screenshot " << what << " " << usage
                      << " --out FILE.png\n";
            return false;
        }
        return true;
    };
    // Each kind takes a fixed number of arguments: preferences none, the two dialogs one e-mail
    // each, tag-cloud 1 to 1000 tags, switch one state word. Anything else returns 2 before the
    // host boots.
    if (what == "preferences" || what == "quick-dialog") {
        if (!takes(what == "preferences" ? 0 : 1, what == "preferences" ? 0 : 1,
                   what == "preferences" ? "" : "MAIL")) {
            return 2;
        }
    } else if (what == "note-dialog") {
        if (!takes(1, 1, "MAIL")) {
            return 2;
        }
    } else if (what == "tag-cloud") {
        if (!takes(1, 1000, "TAG...")) {
            return 2;
        }
    } else if (what == "switch") {
        if (!takes(1, 1, "on|off|disabled")) {
            return 2;
        }
        const std::string& state = request.arguments.front();
        if (state != "on" && state != "off" && state != "disabled") {
            std::cerr << "quillbox screenshot: the switch is on, off or disabled, not \"" << state
                      << "\"\n";
            return 2;
        }
    } else {
        std::cerr << "quillbox screenshot: nothing called \"" << what
                  << "\": preferences, quick-dialog, note-dialog, tag-cloud or switch\n";
        return 2;
    }
    // Set before boot, so the plug-in is already loaded under the requested language.
    if (request.language) {
        // The plug-in follows these, in this order.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", request.language->c_str(), 1);
    }
    bool bundleFailed = false;
    if (boot("screenshot", options, folders, &bundleFailed).empty()) {
        return 1;
    }

    if (what == "switch") {
        const std::string& state = request.arguments.front();
        // The switch is drawn at 52 by 32. Both "off" and "disabled" turn it off; only "disabled"
        // also disables it.
        return drawn("TGSwitch", "the switch", {0, 0, 52, 32}, request.out,
                     [&](const objc::Id& control) {
                         objc::send(control, "setOn:", objc::Value(state == "on"));
                         objc::send(control, "setEnabled:", objc::Value(state != "disabled"));
                     });
    }
    if (what == "tag-cloud") {
        // Each argument becomes one token, in argument order.
        return drawn("M3TokenCloud", "the tag cloud", {0, 0, 300, 120}, request.out,
                     [&](const objc::Id& cloud) {
                         objc::send(cloud, "setTokens:",
                                    objc::Value(objc::Array(request.arguments.begin(),
                                                            request.arguments.end())));
                     });
    }
    if (what == "preferences") {
        // A nil module or a nil page both end with the page-did-not-load message and exit status
        // 1.
        const objc::Id module =
            objc::send(classObject("HVQuillboxPreferenceModule"), "sharedInstance").object();
        const auto page = std::dynamic_pointer_cast<appkit::NSView>(
            objc::send(module, "viewForPreferenceNamed:", objc::Value(std::string("Quillbox")))
                .object());
        if (!page) {
            std::cerr << "quillbox screenshot: the preferences page did not load\n";
            return 1;
        }
        // As the preferences window shows it: the link state and the version filled in.
        objc::send(module, "willBeDisplayed");
        return write(appkit::renderPNG(*page), request.out, "the preferences page") ? 0 : 1;
    }
    // Only the two dialogs remain: quick-dialog performs the quick note command and note-dialog
    // the note command.
    return dialog(request, what == "quick-dialog");
}

} // namespace cli
