// `quillbox service ...`: the local note service's administration, with
// tab-separated output a script can read.

#include "ServiceCommands.h"

#include "EDAMWireServer.h"
#include "LocalNoteService.h"
#include "evernote/EDAMErrors.h"

#include "foundation/Files.h"
#include "foundation/Text.h"

#include <csignal>
#include <iostream>
#include <memory>

using namespace evernote;

namespace {

// One set of values shared by every sub-verb: exactly one sub-verb runs per invocation, so fields
// are reused, e.g. name holds an account, notebook or tag name, or the note's guid for note
// delete, and notebook is the filter for both notes and export. The listen default binds the
// loopback address with port 0, which serve reports once the server is listening.
struct Options {
    std::string name;
    bool business = false;
    bool makeDefault = false;
    std::string notebook;
    std::string limit;
    std::string kind;
    int code = 0;
    std::string file;
    std::string mode;
    bool expunge = false;
    std::string listen = "127.0.0.1:0";
    std::vector<std::string> tls;
    std::vector<std::string> consumers;
    int maxConnections = 32;
    int maxRequestMegabytes = 128;
};

// The plug-in's own consumer, as the service has it registered.
constexpr const char* kRegisteredConsumer = "mxqplvta:3b9d0c4a7e21f865";

// Installed by serve for SIGINT and SIGTERM: it asks the wire server to stop, so wire::serve
// returns and the "stopped" line with the request count is printed.
void stopServing(int) {
    evernote::wire::stop();
}

// The service's refusal in plain words, with the name it was given.
std::string plainWords(const foundation::NSError& error, const std::string& name) {
    // The parameter names the field the service refused; it is empty when the error carries none,
    // and then none of the notebook or tag cases below can match.
    const std::string parameter = error.userInfoValue(EDAMErrorParameterKey).stringValue();
    const auto code = static_cast<std::int32_t>(error.code);
    const std::string quoted = "\"" + foundation::terminalSafe(name) + "\"";
    // Notebook names arrive either as Notebook.name or as LinkedNotebook.shareName, and both count
    // as notebook errors.
    const bool notebook =
        parameter.starts_with("Notebook.name") || parameter.starts_with("LinkedNotebook.shareName");
    // kind stays null for any parameter that is neither a notebook nor a tag, which skips the
    // three worded cases and falls through to the default-notebook check and the service's own
    // description.
    const char* kind = notebook ? "notebook" : parameter.starts_with("Tag.") ? "tag" : nullptr;
    // Example: addTag("work") refused with DATA_CONFLICT on parameter Tag.name gives: a tag named
    // "work" already exists.
    if (kind && code == EDAMErrorCode_DATA_CONFLICT) {
        return std::string("a ") + kind + " named " + quoted + " already exists";
    }
    if (kind && code == EDAMErrorCode_BAD_DATA_FORMAT) {
        // Only tag names get the "without commas" clause, so a refused notebook "  x" gives: "  x"
        // cannot be a notebook name: 1 to 100 characters, no control characters, no space at
        // either end.
        return quoted + " cannot be a " + kind + " name: 1 to 100 characters" +
               (notebook ? "" : " without commas") +
               ", no control characters, no space at either end";
    }
    // Requires a non-empty name so the sentence never reads `named ""`; verbs such as note delete
    // pass no name and fall through to the generic wording.
    if (kind && code == EDAMErrorCode_DATA_REQUIRED && !name.empty()) {
        return std::string("there is no ") + kind + " named " + quoted;
    }
    if (parameter == "Notebook.defaultNotebook") {
        return "a business notebook cannot be the default notebook";
    }
    // Fallback: the service's own description, with the parameter appended in parentheses unless
    // the description already mentions it, so the field is named exactly once.
    std::string words = error.localizedDescription();
    if (!parameter.empty() && words.find(parameter) == std::string::npos) {
        words += " (" + parameter + ")";
    }
    return words;
}

// Always returns 1, so a caller can return it directly as the process exit code after printing the
// refusal.
int report(const foundation::NSError& error, const std::string& name = {}) {
    std::cerr << "quillbox service: " << plainWords(error, name) << "\n";
    return 1;
}

// A verb that only reads still works where nothing can be written (a
// read-only data home or disk): the user can always get the notes out.
std::shared_ptr<LocalNoteService> openService(bool readOnly) {
    // Holds the reason from whichever open attempt ran last; only that reason is printed when no
    // service could be opened.
    std::string problem;
    auto service = LocalNoteService::shared(&problem);
    // The read-only fallback is tried only for reading verbs and only when the default data file
    // already exists, so a writing verb never gets a service it cannot write to.
    if (!service && readOnly && foundation::fileExists(LocalNoteService::defaultPath())) {
        service = LocalNoteService::openReadOnly(LocalNoteService::defaultPath(), &problem);
    }
    if (!service) {
        std::cerr << "quillbox service: " << problem << "\n";
    }
    return service;
}

// Shared tail of every verb: a failed result is reported and gives exit code 1, otherwise print
// gets the value and the code is 0. The name is forwarded only to word the refusal.
template <class T, class Print>
int run(const ServiceResult<T>& result, Print print, const std::string& name = {}) {
    if (failed(result)) {
        return report(errorOf(result), name);
    }
    print(valueOf(result));
    return 0;
}

} // namespace

std::function<int()> addServiceCommands(CLI::App& app) {
    // The parse callbacks and the closure returned at the end share these three pointers. The
    // callbacks fill them while CLI11 parses, and the closure runs later with their values.
    auto options = std::make_shared<Options>();
    // Holds the action of whichever sub-verb was parsed; it stays empty when parsing chose none,
    // and then the returned closure does nothing and exits 0.
    auto chosen = std::make_shared<std::function<int(LocalNoteService&)>>();
    // Set true only by the reading verbs (notebooks, tags, notes, export), which allows
    // openService's read-only fallback.
    auto readOnly = std::make_shared<bool>(false);
    CLI::App* service = app.add_subcommand("service", "Administer the embedded local note service\n"
                                                      "Example: quillbox service notes");
    // Exactly one sub-verb is required, so only one callback below ever fills chosen.
    service->require_subcommand(1);

    CLI::App* account = service->add_subcommand(
        "account", "Create or select the local account; prints id, shard, name");
    account->add_option("NAME", options->name, "Account name");
    // The callback records the action instead of running it; the inner lambda holds the options
    // pointer, so it reads the parsed values when it finally runs.
    account->callback([=] {
        *chosen = [=](LocalNoteService& s) {
            // An empty NAME becomes nullopt, leaving the choice of account to selectAccount.
            return run(s.selectAccount(options->name.empty() ? std::nullopt
                                                             : std::optional(options->name)),
                       [](const EDAMUser& u) {
                           // Prints id, shard id and user name, tab-separated, by dereferencing
                           // the optional fields of the returned user.
                           std::cout << *u.id << '\t' << *u.shardId << '\t' << *u.username << '\n';
                       });
        };
    });

    CLI::App* notebook = service->add_subcommand("notebook", "Notebooks");
    notebook->require_subcommand(1);
    CLI::App* notebookAdd = notebook->add_subcommand("add", "Add a notebook");
    notebookAdd->add_option("NAME", options->name, "Notebook name")->required();
    notebookAdd->add_flag("--business", options->business, "A business notebook");
    notebookAdd->add_flag("--default", options->makeDefault, "Make it the default notebook");
    // Passing the notebook name to run lets a refusal name it, e.g. a notebook named "Inbox"
    // already exists.
    notebookAdd->callback([=] {
        *chosen = [=](LocalNoteService& s) {
            return run(
                s.addNotebook(options->name, options->business, options->makeDefault),
                [](const NotebookRow& r) {
                    std::cout << r.name << '\t' << (r.business ? "business" : "personal") << '\t'
                              << (r.isDefault ? "default" : "-") << '\t' << r.guid << '\n';
                },
                options->name);
        };
    });

    CLI::App* notebooks =
        service->add_subcommand("notebooks", "List notebooks: name, kind, default, guid");
    // Listing only reads, so this verb still works on a read-only data home.
    notebooks->callback([=] {
        *readOnly = true;
        *chosen = [](LocalNoteService& s) {
            return run(s.notebooks(), [](const std::vector<NotebookRow>& rows) {
                for (const auto& r : rows) {
                    std::cout << r.name << '\t' << (r.business ? "business" : "personal") << '\t'
                              << (r.isDefault ? "default" : "-") << '\t' << r.guid << '\n';
                }
            });
        };
    });

    CLI::App* tag = service->add_subcommand("tag", "Tags");
    tag->require_subcommand(1);
    CLI::App* tagAdd = tag->add_subcommand("add", "Add a tag");
    tagAdd->add_option("NAME", options->name, "Tag name")->required();
    tagAdd->callback([=] {
        *chosen = [=](LocalNoteService& s) {
            return run(
                s.addTag(options->name),
                [](const EDAMTag& t) { std::cout << *t.name << '\t' << *t.guid << '\n'; },
                options->name);
        };
    });
    CLI::App* tags = service->add_subcommand("tags", "List tags: name, guid");
    tags->callback([=] {
        *readOnly = true;
        *chosen = [](LocalNoteService& s) {
            // One line per tag, name then guid, in the order the service returns them.
            return run(s.tags(), [](const std::vector<EDAMTag>& list) {
                for (const auto& t : list) {
                    std::cout << *t.name << '\t' << *t.guid << '\n';
                }
            });
        };
    });

    CLI::App* notes = service->add_subcommand(
        "notes", "List notes: guid, title, notebook, tags, resources, source URL");
    notes->add_option("--notebook", options->notebook, "Only this notebook's notes");
    // Reading verb: marked read-only so it works where nothing can be written.
    notes->callback([=] {
        *readOnly = true;
        *chosen = [=](LocalNoteService& s) {
            // An empty --notebook becomes nullopt and lists every note; a named notebook that does
            // not exist comes back as "there is no notebook named ...".
            return run(
                s.notes(options->notebook.empty() ? std::nullopt
                                                  : std::optional(options->notebook)),
                [](const std::vector<NoteRow>& rows) {
                    for (const auto& r : rows) {
                        // The note's tags become one comma-joined column, so the line keeps its
                        // six tab-separated columns whatever the tag count.
                        std::cout << r.guid << '\t' << r.title << '\t' << r.notebook << '\t'
                                  << foundation::joined(r.tags, ",") << '\t' << r.resources << '\t'
                                  << r.sourceURL << '\n';
                    }
                },
                options->notebook);
        };
    });

    CLI::App* note = service->add_subcommand("note", "Notes");
    note->require_subcommand(1);
    CLI::App* noteDelete =
        note->add_subcommand("delete", "Move a note to the trash (or erase it, --expunge)");
    noteDelete->add_option("GUID", options->name, "The note's guid (see service notes)")
        ->required();
    noteDelete->add_flag("--expunge", options->expunge, "Erase it and its resources for good");
    noteDelete->callback([=] {
        *chosen = [=](LocalNoteService& s) {
            // The note's guid sits in options->name. run gets no name here, so any refusal is
            // worded by the service's description.
            return run(s.deleteNote(options->name, options->expunge), [=](bool) {
                std::cout << (options->expunge ? "expunged" : "deleted") << '\t' << options->name
                          << '\n';
            });
        };
    });

    CLI::App* rateLimit =
        service->add_subcommand("rate-limit", "Limit note creations: N/SECONDS, or off");
    rateLimit->add_option("LIMIT", options->limit, "N/SECONDS or off")->required();
    rateLimit->callback([=] {
        *chosen = [=](LocalNoteService& s) -> int {
            if (options->limit == "off") {
                return run(s.setRateLimit(std::nullopt),
                           [](bool) { std::cout << "rate limit off\n"; });
            }
            // Example: "5/2.5" gives slash 1, count 5 and window 2.5.
            const auto slash = options->limit.find('/');
            try {
                // stoi and stod throw on text that holds no number; the catch below turns that,
                // like an out-of-range value, into exit code 2.
                const int count = std::stoi(options->limit.substr(0, slash));
                const double window = std::stod(options->limit.substr(slash + 1));
                // Without a slash, e.g. "5", slash is npos, so slash + 1 wraps to 0 and both parts
                // parse the whole text. This check then rejects it, as it does a count below 1 or
                // a window of 0 or less.
                if (slash == std::string::npos || count < 1 || window <= 0) {
                    throw std::invalid_argument("range");
                }
                // Capturing count and window by reference holds because run calls the printer
                // before this lambda returns.
                return run(s.setRateLimit(std::pair(count, window)), [&](bool) {
                    std::cout << "rate limit " << count << " note(s) per " << window << " s\n";
                });
            } catch (const std::exception&) {
                std::cerr << "quillbox service: rate-limit wants N/SECONDS (N >= 1, SECONDS > 0) "
                             "or off\n";
                return 2;
            }
        };
    });

    CLI::App* fail = service->add_subcommand("fail", "The next call of KIND answers error CODE");
    fail->add_option(
            "KIND", options->kind,
            "createNote, listNotebooks, listBusinessNotebooks, listTags, "
            "getDefaultNotebook, findNotesMetadata, getFilteredSyncChunk, getSyncState, getUser, "
            "authenticate, or any")
        ->required()
        ->check(CLI::IsMember({"createNote", "listNotebooks", "listBusinessNotebooks", "listTags",
                               "getDefaultNotebook", "findNotesMetadata", "getSyncState", "getUser",
                               "getFilteredSyncChunk", "authenticate", "any"}));
    // CLI11 rejects codes outside 1 to 19 at parse time, before any service is opened.
    fail->add_option("CODE", options->code, "Service error code, 1 to 19")
        ->required()
        ->check(CLI::Range(1, 19));
    fail->callback([=] {
        *chosen = [=](LocalNoteService& s) {
            return run(s.failNext(options->kind, options->code), [&](bool) {
                std::cout << "next " << options->kind << " answers " << options->code << '\n';
            });
        };
    });

    CLI::App* signIn = service->add_subcommand(
        "sign-in", "How the service answers sign-ins: allow, refuse or cancel");
    signIn->add_option("MODE", options->mode)
        ->required()
        ->check(CLI::IsMember({"allow", "refuse", "cancel"}));
    signIn->callback([=] {
        *chosen = [=](LocalNoteService& s) {
            // The IsMember check leaves only allow, refuse or cancel, so anything that is neither
            // allow nor refuse maps to Cancel.
            const auto mode = options->mode == "allow"    ? AuthorizationMode::Allow
                              : options->mode == "refuse" ? AuthorizationMode::Refuse
                                                          : AuthorizationMode::Cancel;
            return run(s.setAuthorization(mode),
                       [&](bool) { std::cout << "sign-ins: " << options->mode << '\n'; });
        };
    });

    CLI::App* exportVerb = service->add_subcommand("export", "Export notes as an ENEX file");
    exportVerb->add_option("--enex", options->file, "The ENEX file to write")->required();
    exportVerb->add_option("--notebook", options->notebook, "Only this notebook's notes");
    exportVerb->callback([=] {
        *readOnly = true;
        *chosen = [=](LocalNoteService& s) {
            // Written as it is read, into a file that replaces the old one
            // only once whole.
            std::optional<foundation::NSError> refused;
            std::string problem;
            // Clears what earlier atomic writes to this path may have left behind, before a new
            // write starts.
            foundation::removeAtomicWriteLeftovers(options->file, 600);
            // The callback streams the ENEX straight into the temporary file's descriptor, and
            // writeFileAtomicallyWith replaces the target only when the callback returns true.
            const bool written = foundation::writeFileAtomicallyWith(
                options->file, 0644,
                [&](int fd, std::string* why) {
                    const auto done = s.exportENEX(
                        options->notebook.empty() ? std::nullopt : std::optional(options->notebook),
                        [&](std::string_view piece) {
                            // Each piece goes to the file as soon as it is produced; writeAll's
                            // result goes back to exportENEX, and its reason lands in why.
                            return foundation::writeAll(fd, piece, why);
                        });
                    if (failed(done)) {
                        // Keeps the service's refusal apart from the file problem, so it can be
                        // worded with the notebook name.
                        refused = errorOf(done);
                    }
                    // Returns true only when the service did not refuse and the export reports
                    // success; otherwise the old file stays in place.
                    return !refused && valueOf(done);
                },
                &problem);
            // A refusal is checked before the write result, so the service's reason wins over the
            // file-level problem it caused.
            if (refused) {
                return report(*refused, options->notebook);
            }
            if (!written) {
                std::cerr << "quillbox service: " << problem << "\n";
                return 1;
            }
            std::cout << options->file << '\n';
            return 0;
        };
    });

    CLI::App* token = service->add_subcommand(
        "token", "Print a developer token of the local account, for scripts and tests");
    token->callback([=] {
        *chosen = [=](LocalNoteService& s) {
            // Prints only the token on its own line, so a script can capture stdout directly.
            return run(s.developerToken(), [](const std::string& t) { std::cout << t << '\n'; });
        };
    });

    CLI::App* serve = service->add_subcommand(
        "serve", "Serve the local account over the note service's wire (EDAM over HTTP, or "
                 "HTTPS with --tls) until interrupted\n"
                 "Example: quillbox service serve --listen 127.0.0.1:8080");
    serve->add_option("--listen", options->listen, "HOST:PORT to listen on (port 0: any free one)")
        ->capture_default_str();
    // --tls takes exactly two values, both of which must be existing files; serve uses them only
    // when both are present.
    serve->add_option("--tls", options->tls, "CERT KEY: PEM files of the certificate and its key")
        ->expected(2)
        ->check(CLI::ExistingFile);
    serve->add_option("--consumer", options->consumers,
                      "KEY:SECRET of a consumer allowed to sign in (default: the plug-in's)");
    serve
        ->add_option("--max-connections", options->maxConnections,
                     "Connections served at once; more are turned away")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    serve
        ->add_option("--max-request-mb", options->maxRequestMegabytes,
                     "The largest request taken, in MB")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    serve->callback([=] {
        *chosen = [=](LocalNoteService&) {
            evernote::wire::ServeOptions serving;
            // rfind splits at the last colon, so an IPv6 address works: "[::1]:8080" gives host
            // "[::1]" and port text "8080".
            const std::size_t colon = options->listen.rfind(':');
            if (colon == std::string::npos) {
                std::cerr << "quillbox service serve: --listen takes HOST:PORT\n";
                return 2;
            }
            serving.host = options->listen.substr(0, colon);
            // Strips one bracket from each end, turning "[::1]" into "::1". The size check leaves
            // a host of two characters or fewer untouched.
            if (serving.host.size() > 2 && serving.host.front() == '[') {
                serving.host = serving.host.substr(1, serving.host.size() - 2);
            }
            try {
                // Text that starts with no number, e.g. "abc", makes stoi throw; -1 then fails the
                // range check below with exit code 2.
                serving.port = std::stoi(options->listen.substr(colon + 1));
            } catch (...) {
                serving.port = -1;
            }
            if (serving.port < 0 || serving.port > 65535) {
                std::cerr << "quillbox service serve: the port must be 0 to 65535\n";
                return 2;
            }
            if (options->tls.size() == 2) {
                serving.certificateFile = options->tls[0];
                serving.keyFile = options->tls[1];
            }
            auto consumers = options->consumers;
            // With no --consumer given, only the plug-in's registered consumer may sign in.
            if (consumers.empty()) {
                consumers.push_back(kRegisteredConsumer);
            }
            for (const auto& consumer : consumers) {
                // Splits at the first colon, so a secret may itself contain colons. An empty key
                // (":x") is refused; a repeated key keeps the last secret.
                const std::size_t split = consumer.find(':');
                if (split == std::string::npos || split == 0) {
                    std::cerr << "quillbox service serve: --consumer takes KEY:SECRET\n";
                    return 2;
                }
                serving.consumers[consumer.substr(0, split)] = consumer.substr(split + 1);
            }
            serving.maxConnections = options->maxConnections;
            // Megabytes become bytes, e.g. the default 128 gives 134217728; the cast to size_t
            // happens before the multiplication.
            serving.maxRequestBytes =
                static_cast<std::size_t>(options->maxRequestMegabytes) * 1024 * 1024;
            // std::endl flushes, so a script reading stdout sees the actual address (with the
            // chosen port when 0 was asked) while the server is still running.
            serving.listening = [](const std::string& address) {
                std::cout << "serving\t" << address << std::endl;
            };
            std::string problem;
            auto shared = LocalNoteService::shared(&problem);
            // A zero-initialised sigaction sets no flags; the handlers are installed before serve
            // blocks, so an interrupt reaches wire::stop.
            struct sigaction action {};
            action.sa_handler = &stopServing;
            sigaction(SIGINT, &action, nullptr);
            sigaction(SIGTERM, &action, nullptr);
            // With SIGPIPE ignored, writing to a client that has hung up fails with an error
            // instead of ending the process.
            signal(SIGPIPE, SIG_IGN);
            std::size_t answered = 0;
            // serve blocks until stopped, counting the answered requests. A missing shared service
            // or a failed start is reported with exit code 1.
            if (!shared || !evernote::wire::serve(shared, serving, &problem, &answered)) {
                std::cerr << "quillbox service serve: " << problem << "\n";
                return 1;
            }
            std::cout << "stopped\t" << answered << " requests answered" << std::endl;
            return 0;
        };
    });

    // Runs after parsing: it opens the service in the mode the chosen verb asked for, then runs
    // that verb against it.
    return [chosen, readOnly]() -> int {
        if (!*chosen) {
            return 0;
        }
        auto service = openService(*readOnly);
        if (!service) {
            return 1;
        }
        try {
            // A CLI::RuntimeError thrown while a verb runs ends with that error's exit code
            // instead of escaping to the caller.
            return (*chosen)(*service);
        } catch (const CLI::RuntimeError& e) {
            return e.get_exit_code();
        }
    };
}
