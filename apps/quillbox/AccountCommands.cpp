/*
 * Adds the link, unlink and prefs subcommands. prefs reads and writes the plug-in's settings in
 * the standard defaults, each listed in kSettings with a kind that decides how a value is parsed
 * and shown, beside the fallbacks from the plug-in bundle's Defaults resource. link and unlink
 * boot the host, open the plug-in's preferences page and click its link switch; before that, link
 * may record and check a remote note service or set how the local service answers the sign-in. The
 * returned closure runs after parsing and gives no status when none of these subcommands was
 * chosen.
 */
#include "AccountCommands.h"

#include "EDAMWireClient.h"
#include "LocalNoteService.h"
#include "ServiceWire.h"
#include "evernote/EDAMErrors.h"
#include "evernote/ServiceLink.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/Text.h"
#include "foundation/URL.h"
#include "foundation/UserDefaults.h"
#include "objc/Runtime.h"

#include <charconv>
#include <iostream>
#include <memory>

namespace {

// The kind decides how a value is shown and what prefs accepts when writing; Notebook and Data are
// read-only.
enum class Kind { Bool, Integer, String, Shortcut, Notebook, Data };

struct Setting {
    const char* key;
    Kind kind;
};

// Every setting and piece of persisted state the plug-in keeps.
constexpr Setting kSettings[] = {
    {"HVQBNoteShortcut", Kind::Shortcut},         {"HVQBQuickNoteShortcut", Kind::Shortcut},
    {"HVQBRememberNotebook", Kind::Bool},         {"HVQBRememberPerAccount", Kind::Bool},
    {"HVQBShowQuickNoteDialog", Kind::Bool},      {"HVQBAddAttachmentsToQuickNotes", Kind::Bool},
    {"HVQBIncludeCompleteEmail", Kind::Bool},     {"HVQBAlwaysAddQuillboxTag", Kind::Bool},
    {"HVQBAlwaysAddEmailSource", Kind::Bool},     {"HVQBAlwaysAddEmailHeaders", Kind::Bool},
    {"HVQBUseEmailDateForNotes", Kind::Bool},     {"HVDownloadBetaUpdates", Kind::Bool},
    {"HVQBLastUsedNotebookDict", Kind::Notebook}, {"QuillboxShowedWelcome", Kind::Bool},
    {"HalvornDontAskForPlugins", Kind::Bool},     {"MPTSuppressMissingMPMAlert", Kind::Bool},
    {"HVQuillboxVersion", Kind::String},          {"HVQuillboxUser", Kind::Data},
    {"HVQuillboxDefaultNotebook", Kind::Data},    {"HVQuillboxNotes", Kind::Data},
    {"HVQuillboxMessageIDs", Kind::Data},         {"HVQuillboxTags", Kind::Data},
    {"HVQuillboxNotebooks", Kind::Data},          {"HVQuillboxBusinessNotebooks", Kind::Data},
    {"HVQuillboxLastUpdateCount", Kind::Integer},
};

// The name printed in the type column and in parse errors.
const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Bool:
        return "boolean";
    case Kind::Integer:
        return "integer";
    case Kind::String:
        return "string";
    case Kind::Shortcut:
        return "shortcut";
    case Kind::Notebook:
        return "notebook";
    case Kind::Data:
        return "data";
    }
    return "?";
}

// A Data setting shows its byte count, so a 512-byte value prints "512 bytes"; booleans print YES
// or NO, strings as they are, other values by their description.
std::string shown(const objc::Value& value, Kind kind) {
    if (value.isNil()) {
        return "-";
    }
    if (kind == Kind::Data && value.data()) {
        return std::to_string(value.data()->size()) + " bytes";
    }
    if (value.kind() == objc::Value::Kind::Bool) {
        return value.boolValue() ? "YES" : "NO";
    }
    if (value.string()) {
        return *value.string();
    }
    return value.description();
}

// The fallbacks: the plug-in bundle's "Defaults" resource.
objc::Dictionary fallbacks(const std::vector<std::string>& folders) {
    // The first folder whose bundle holds a readable Defaults.plist with a dictionary wins; with
    // none, every fallback shows as "-".
    for (const std::string& folder : folders) {
        const auto file =
            foundation::fs::path(folder) / "Quillbox.mailbundle/Contents/Resources/Defaults.plist";
        if (const auto bytes = foundation::readFile(file)) {
            if (const auto value = foundation::parsePropertyList(*bytes);
                value && value->dictionary()) {
                return *value->dictionary();
            }
        }
    }
    return {};
}

// Returns the value to store, or nothing with the reason written to why.
std::optional<objc::Value> parseValue(Kind kind, const std::string& text, std::string* why) {
    switch (kind) {
    case Kind::Bool: {
        // Case is ignored: "Yes", "TRUE" and "1" all give true.
        const std::string lower = foundation::asciiLowercase(text);
        if (lower == "yes" || lower == "true" || lower == "1") {
            return objc::Value(true);
        }
        if (lower == "no" || lower == "false" || lower == "0") {
            return objc::Value(false);
        }
        *why = "expected yes or no";
        return std::nullopt;
    }
    case Kind::Integer: {
        std::int64_t number = 0;
        // The whole text must be the number: "12x", " 12" and "+12" are refused, and so is a
        // number beyond the 64-bit range.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size()) {
            *why = "expected a whole number";
            return std::nullopt;
        }
        return objc::Value(number);
    }
    case Kind::String:
        if (!foundation::isValidUtf8(text)) {
            *why = "expected UTF-8 text";
            return std::nullopt;
        }
        return objc::Value(text);
    case Kind::Shortcut: {
        // "cmd+shift+B" style: modifiers, then one key.
        std::int64_t flags = 0;
        std::string rest = text;
        for (;;) {
            const auto plus = rest.find('+');
            if (plus == std::string::npos) {
                break;
            }
            // Only modifiers are lowercased; the key keeps its case. An empty part, as in "cmd++",
            // counts as an unknown modifier.
            const std::string modifier = foundation::asciiLowercase(rest.substr(0, plus));
            rest = rest.substr(plus + 1);
            if (modifier == "cmd" || modifier == "command") {
                flags |= 1 << 20;
            } else if (modifier == "opt" || modifier == "option" || modifier == "alt") {
                flags |= 1 << 19;
            } else if (modifier == "ctrl" || modifier == "control") {
                flags |= 1 << 18;
            } else if (modifier == "shift") {
                flags |= 1 << 17;
            } else {
                *why = "unknown modifier " + modifier + " (cmd, opt, ctrl, shift)";
                return std::nullopt;
            }
        }
        // One key: one character (which may take several bytes in UTF-8).
        if (rest.empty() || !foundation::isValidUtf8(rest) ||
            foundation::utf8CharacterAt(rest, 0).second != rest.size()) {
            *why = "a shortcut is modifiers and one key, such as cmd+shift+B";
            return std::nullopt;
        }
        // Stored as a dictionary of the key's characters and the modifier flags.
        return objc::Value(objc::Dictionary{{"characters", rest}, {"modifierFlags", flags}});
    }
    case Kind::Notebook:
    case Kind::Data:
        *why = "this value is kept by Quillbox itself and cannot be set here";
        return std::nullopt;
    }
    return std::nullopt;
}

// Exit status: 0 on success, 2 for an unknown key or an unparsable value, 1 when saving fails. No
// arguments lists every setting; a key alone shows its value; a key and value write it.
int prefs(const std::vector<std::string>& arguments, const std::vector<std::string>& folders) {
    auto& store = foundation::UserDefaults::standard();
    const objc::Dictionary defaults = fallbacks(folders);
    // A missing fallback is a nil value, which shows as "-".
    auto fallbackOf = [&](const char* key) {
        const auto it = defaults.find(key);
        return it == defaults.end() ? objc::Value() : it->second;
    };
    if (arguments.empty()) {
        std::cout << "key\ttype\tvalue\tfallback\n";
        for (const Setting& setting : kSettings) {
            std::cout << setting.key << '\t' << kindName(setting.kind) << '\t'
                      << foundation::terminalSafe(
                             shown(store.objectForKey(setting.key), setting.kind))
                      << '\t' << shown(fallbackOf(setting.key), setting.kind) << '\n';
        }
        return 0;
    }
    const Setting* setting = nullptr;
    for (const Setting& candidate : kSettings) {
        if (arguments[0] == candidate.key) {
            setting = &candidate;
        }
    }
    if (!setting) {
        std::cerr << "quillbox prefs: unknown setting " << foundation::terminalSafe(arguments[0])
                  << " (quillbox prefs lists them)\n";
        return 2;
    }
    // An unset key prints its fallback here, so it reads the same as one stored with that value;
    // the listing tells them apart.
    if (arguments.size() == 1) {
        const objc::Value value = store.objectForKey(setting->key);
        std::cout << foundation::terminalSafe(
                         shown(value.isNil() ? fallbackOf(setting->key) : value, setting->kind))
                  << '\n';
        return 0;
    }
    std::string why;
    const auto value = parseValue(setting->kind, arguments[1], &why);
    // A value that does not parse leaves the store as it was.
    if (!value) {
        std::cerr << "quillbox prefs: " << setting->key << " is a " << kindName(setting->kind)
                  << ": " << why << "; nothing was changed\n";
        return 2;
    }
    // The value is set and then synchronized; a failure at either step is reported as not saved.
    if (!store.setObject(*value, setting->key) || !store.synchronize()) {
        std::cerr << "quillbox prefs: could not save " << setting->key << "\n";
        return 1;
    }
    std::cout << setting->key << '\t' << foundation::terminalSafe(shown(*value, setting->kind))
              << '\n';
    return 0;
}

// Null when the plug-in's preference class is not loaded, which callers report as no preferences
// page.
objc::Id preferenceModule() {
    objc::Class* module = objc::lookUpClass("HVQuillboxPreferenceModule");
    return module ? objc::send(objc::classHandle(module), "sharedInstance").object() : nullptr;
}

bool isLinked(const objc::Id& module) {
    return module && objc::send(module, "linked").boolValue();
}

// Opens the plug-in's page in the preferences window and flips its switch
// with a click; runs until the sign-in (if one started) has ended.
int flipSwitch(const char* verb, bool wantLinked) {
    // Returns 0 when the account ends in the wanted state, 1 otherwise or when the page cannot be
    // shown.
    const objc::Id module = preferenceModule();
    objc::Class* preferences = objc::lookUpClass("NSPreferences");
    if (!module || !preferences) {
        std::cerr << "quillbox " << verb << ": the loaded plug-in has no preferences page\n";
        return 1;
    }
    const objc::Value shared = objc::send(objc::classHandle(preferences), "sharedPreferences");
    // The page must be shown before linkSwitch is read; a null switch afterwards means the page
    // did not come up.
    objc::send(shared.object(), "showPreferencesPanelForOwner:", objc::Value(module));
    const objc::Id linkSwitch = objc::valueForKey(module, "linkSwitch").object();
    if (!linkSwitch) {
        std::cerr << "quillbox " << verb << ": the preferences page could not be shown\n";
        return 1;
    }
    // Already in the wanted state: no click is made, so no sign-in or sync starts.
    if (isLinked(module) == wantLinked) {
        std::cout << (wantLinked ? "linked (already)\n" : "not linked (already)\n");
        return 0;
    }
    // A press then a release make one click, which toggles the switch; both are sent without an
    // event.
    objc::send(linkSwitch, "mouseDown:", objc::Value());
    objc::send(linkSwitch, "mouseUp:", objc::Value());
    // The sign-in and the forced sync that follows end in the loop.
    for (int i = 0; i < 100 && !objc::send(linkSwitch, "isEnabled").boolValue(); ++i) {
        foundation::RunLoop::main().runFor(1.0);
    }
    foundation::RunLoop::main().runFor(1.0);
    const bool linked = isLinked(module);
    std::cout << (linked ? "linked\n" : "not linked\n");
    return linked == wantLinked ? 0 : 1;
}

} // namespace

std::function<std::optional<int>()>
addAccountCommands(CLI::App& app, BootHost boot, const std::vector<std::string>* bundleFolders) {
    // Options sits in a shared_ptr because CLI11 fills its fields during parsing and the returned
    // closure reads them after this function has returned.
    struct Options {
        std::optional<std::string> refusal;
        bool cancel = false;
        std::vector<std::string> prefs;
        std::string service;
        std::string token;
        std::string ca;
        bool deny = false;
    };
    auto options = std::make_shared<Options>();
    CLI::App* link = app.add_subcommand(
        "link", "Link the account: flip the switch on the preferences page, sign in on the "
                "local service, then sync\nExample: quillbox link");
    // --refuse, --cancel and --service exclude one another; --token, --ca and --deny each need
    // --service.
    auto* refuse = link->add_option("--refuse", options->refusal,
                                    "Have the service refuse the sign-in with this message");
    auto* cancel =
        link->add_flag("--cancel", options->cancel, "Cancel the sign-in")->excludes(refuse);
    auto* service = link->add_option(
        "--service", options->service,
        "The note service at this address (http or https) instead of the embedded one: sign-in "
        "on its authorisation page, or with --token");
    service->excludes(refuse)->excludes(cancel);
    link->add_option("--token", options->token,
                     "A developer token of that service (kept owner-only, never printed)")
        ->needs(service);
    link->add_option("--ca", options->ca,
                     "A certificate (PEM) to trust for that service beside the system's")
        ->needs(service)
        ->check(CLI::ExistingFile);
    link->add_flag("--deny", options->deny, "Decline on the service's authorisation page")
        ->needs(service);
    CLI::App* unlink = app.add_subcommand(
        "unlink", "Unlink the account (no confirmation)\nExample: quillbox unlink");
    CLI::App* prefsVerb = app.add_subcommand(
        "prefs", "Show every setting (type, value, fallback), one (KEY) or write one (KEY VALUE)\n"
                 "Example: quillbox prefs HVQBShowQuickNoteDialog yes");
    // None lists, KEY alone reads, KEY VALUE writes.
    prefsVerb->add_option("KEY VALUE", options->prefs, "A setting and its new value")
        ->expected(0, 2);

    // bundleFolders is dereferenced only when the closure runs, so the vector it points to must
    // still live then.
    return [=]() -> std::optional<int> {
        // prefs needs no booted host; nullopt means neither link nor unlink was chosen either.
        if (*prefsVerb) {
            return prefs(options->prefs, *bundleFolders);
        }
        if (!*link && !*unlink) {
            return std::nullopt;
        }
        const char* verb = *link ? "link" : "unlink";
        if (*link && !options->service.empty()) {
            const auto url = foundation::URL::fromString(options->service);
            // The address needs an http or https scheme and a non-empty host; anything else is
            // status 2 before anything is written.
            if (!url || !url->scheme() || (*url->scheme() != "http" && *url->scheme() != "https") ||
                !url->host() || url->host()->empty()) {
                std::cerr << "quillbox link: --service takes an http or https address, such as "
                             "https://127.0.0.1:8443\n";
                return 2;
            }
            evernote::ServiceLink wire;
            wire.serviceURL = options->service;
            if (!options->ca.empty()) {
                // Made absolute so the kept path still names the same file from another working
                // directory.
                wire.caFile = foundation::fs::absolute(options->ca).string();
            }
            wire.presetToken = options->token;
            // A kept link to another address, or one with no token, contributes nothing; the new
            // link then starts without a token.
            if (const auto kept = evernote::readServiceLink();
                kept && !kept->token.empty() && kept->serviceURL == wire.serviceURL) {
                wire.token = kept->token; // linked there already
                wire.noteStoreURL = kept->noteStoreURL;
            }
            // Asked first, so that a wrong address, certificate or token is said
            // now, in the service's words, not later as a note that failed.
            {
                // The token is checked only when given with --token; an invalid or expired one is
                // reported plainly, other errors in the service's own words.
                evernote::wire::EDAMWireBackend probe(wire, "quillbox", "");
                const auto version = probe.checkVersion("Quillbox/" QUILLBOX_VERSION);
                std::string refusal;
                if (evernote::failed(version)) {
                    refusal = evernote::errorOf(version).localizedDescription();
                } else if (!evernote::valueOf(version)) {
                    refusal = "the service does not speak this version of the protocol";
                } else if (!wire.presetToken.empty()) {
                    if (const auto user = probe.getUser(wire.presetToken); evernote::failed(user)) {
                        const auto& error = evernote::errorOf(user);
                        refusal = error.code == evernote::EDAMErrorCode_INVALID_AUTH ||
                                          error.code == evernote::EDAMErrorCode_AUTH_EXPIRED
                                      ? "the service does not accept this token"
                                      : error.localizedDescription();
                    }
                }
                if (!refusal.empty()) {
                    std::cerr << "quillbox link: " << foundation::terminalSafe(options->service)
                              << ": " << refusal << "\n";
                    // Nothing has been written yet, so a refused probe leaves any kept link as it
                    // was.
                    return 1;
                }
            }
            std::string problem;
            if (!evernote::writeServiceLink(wire, &problem)) {
                std::cerr << "quillbox link: the service's address cannot be kept: " << problem
                          << "\n";
                return 1;
            }
            // False with --deny, true otherwise, and set before the host boots.
            cli::signInAllowed() = !options->deny;
        } else if (*link) {
            // A plain link is to the embedded service, unless signed in elsewhere.
            if (const auto kept = evernote::readServiceLink(); kept && kept->token.empty()) {
                evernote::removeServiceLink();
            }
        }
        std::shared_ptr<evernote::LocalNoteService> service;
        // The local service is set to refuse or cancel before the host boots, and put back to
        // Allow once the switch has been flipped.
        if (*link && (options->refusal || options->cancel)) {
            std::string problem;
            service = evernote::LocalNoteService::shared(&problem);
            if (!service) {
                std::cerr << "quillbox link: " << problem << "\n";
                return 1;
            }
            service->setAuthorization(options->cancel ? evernote::AuthorizationMode::Cancel
                                                      : evernote::AuthorizationMode::Refuse,
                                      options->refusal);
        }
        // The host and its plug-ins must be up before the switch can be flipped; a failed boot
        // gives status 1.
        if (!boot(verb)) {
            return 1;
        }
        const int status = flipSwitch(verb, static_cast<bool>(*link));
        // Only a successful unlink forgets the kept service link.
        if (*unlink && status == 0) {
            evernote::removeServiceLink(); // the next link is to the embedded service again
        }
        if (service) {
            service->setAuthorization(evernote::AuthorizationMode::Allow);
        }
        return status;
    };
}
