/*
 * Chooses the note service the commands work against and plays the user's browser for that
 * service's sign-in. currentNoteService returns the embedded local service when no link is
 * recorded, and otherwise a wire backend that it caches in static state, guarded by a mutex, and
 * rebuilds whenever the link's service URL, CA file or preset token changes. installSignInBrowser
 * routes http and https addresses to a receiver that queues answerSignInPage on the main run loop.
 * That function fetches the page, fills in the first form according to the shared signInAllowed
 * flag, posts it, and opens the redirect target. noteForPage fetches a full note from whichever of
 * the two services is in use.
 */
#include "ServiceWire.h"

#include "EDAMWireClient.h"
#include "LocalNoteService.h"
#include "evernote/EDAMErrors.h"
#include "evernote/EvernoteSession.h"
#include "evernote/ServiceLink.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/URL.h"
#include "foundation/Workspace.h"

#include <cstring>
#include <iostream>
#include <map>
#include <mutex>

namespace cli {

namespace {

// A form's hidden fields and the value of its button the user presses, read
// from the page the service serves (no script runs: none is needed).
struct Form {
    // The form's action attribute exactly as written, which may be a path that still needs the
    // page's scheme and host.
    std::string action;
    std::map<std::string, std::string> fields;
};

// Returns the text between `name="` and the next quote, with the four entities below decoded, e.g.
// value="a&amp;b" gives "a&b". An absent attribute gives an empty string.
std::string attribute(std::string_view tag, std::string_view name) {
    const std::string key = std::string(name) + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string_view::npos) {
        return {};
    }
    const std::size_t end = tag.find('"', at + key.size());
    std::string value(tag.substr(at + key.size(), end - at - key.size()));
    for (const auto& [escaped, plain] : {std::pair<const char*, const char*>{"&amp;", "&"},
                                         {"&quot;", "\""},
                                         {"&lt;", "<"},
                                         {"&gt;", ">"}}) {
        for (std::size_t p; (p = value.find(escaped)) != std::string::npos;) {
            value.replace(p, std::strlen(escaped), plain);
        }
    }
    return value;
}

// Only the first <form> on the page counts. Its fields are the hidden inputs plus the one button
// that matches the choice: the button whose value is "Allow" when allow is true, otherwise the
// buttons whose value is anything else.
std::optional<Form> formOf(const std::string& page, bool allow) {
    const std::size_t start = page.find("<form");
    if (start == std::string::npos) {
        return std::nullopt;
    }
    Form form;
    form.action =
        attribute(std::string_view(page).substr(start, page.find('>', start) - start), "action");
    const std::size_t end = page.find("</form>", start);
    // Walks every tag from the form's start up to </form>; a page without </form> is scanned to
    // its end.
    for (std::size_t at = start; (at = page.find('<', at + 1)) < end;) {
        const std::string_view tag = std::string_view(page).substr(at, page.find('>', at) - at);
        const bool input = tag.starts_with("<input") && attribute(tag, "type") == "hidden";
        const bool button = tag.starts_with("<button");
        if (!input && !button) {
            continue;
        }
        const std::string value = attribute(tag, "value");
        if (button && (value == "Allow") != allow) {
            continue;
        }
        // Fields are keyed by name, so a repeated name keeps the value of the last such tag.
        form.fields[attribute(tag, "name")] = value;
    }
    return form;
}

// Joins the encoded pairs with "&" in the map's name order, e.g. {b: 2, a: 1} gives "a=1&b=2".
std::string encoded(const std::map<std::string, std::string>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += (body.empty() ? "" : "&") + evernote::wire::oauthEncoded(name) + "=" +
                evernote::wire::oauthEncoded(value);
    }
    return body;
}

void answerSignInPage(const std::string& address) {
    std::string problem;
    const auto link = evernote::readServiceLink(&problem);
    try {
        // Uses the link's CA file when a link is recorded, and an empty path otherwise.
        evernote::wire::HTTPClient browser(link ? link->caFile : "");
        const auto page = browser.request(address, nullptr, "");
        // Anything other than HTTP 200, or a page without a form, is reported on stderr and
        // abandons the sign-in.
        const auto form = page.status == 200 ? formOf(page.body, signInAllowed()) : std::nullopt;
        if (!form) {
            std::cerr << "quillbox: the service's sign-in page has no form to answer (HTTP "
                      << page.status << ")\n";
            return;
        }
        const auto base = foundation::URL::fromString(address);
        std::string target = form->action;
        if (target.starts_with('/') && base) {
            const std::string whole = base->absoluteString();
            target = whole.substr(0, whole.find('/', whole.find("//") + 2)) + target;
        }
        const std::string body = encoded(form->fields);
        const auto answer = browser.request(target, &body, "application/x-www-form-urlencoded");
        const auto next = foundation::URL::fromString(answer.location);
        // Only a 3xx answer whose Location parses as a URL is followed; anything else is reported
        // and goes no further.
        if (answer.status / 100 != 3 || !next) {
            std::cerr << "quillbox: the service did not send the sign-in on (HTTP " << answer.status
                      << ")\n";
            return;
        }
        foundation::Workspace::shared().openURL(*next);
    } catch (const std::exception& e) {
        std::cerr << "quillbox: the service's sign-in page could not be answered: " << e.what()
                  << "\n";
    }
}

} // namespace

// Without a link and without a read problem this falls back to the embedded service; a link that
// could not be read yields null with the reason in error.
std::shared_ptr<evernote::NoteServiceBackend> currentNoteService(std::string* error) {
    static std::mutex lock;
    static std::shared_ptr<evernote::wire::EDAMWireBackend> wire;
    static evernote::ServiceLink madeFor;
    std::string problem;
    const auto link = evernote::readServiceLink(&problem);
    if (!link) {
        if (!problem.empty()) {
            if (error) {
                *error = problem;
            }
            return nullptr;
        }
        return evernote::LocalNoteService::shared(error);
    }
    // Held while the cached backend is compared and replaced, so concurrent callers share one
    // backend built for the current link.
    std::lock_guard guard(lock);
    if (!wire || madeFor.serviceURL != link->serviceURL || madeFor.caFile != link->caFile ||
        madeFor.presetToken != link->presetToken) {
        const auto& session = evernote::EvernoteSession::sharedSession();
        // Consumer key and secret come from the shared session when the backend is built; a later
        // change to them takes effect only when a link change forces a rebuild.
        wire = std::make_shared<evernote::wire::EDAMWireBackend>(*link, session.consumerKey(),
                                                                 session.consumerSecret());
        madeFor = *link;
    }
    return wire;
}

bool& signInAllowed() {
    // Starts as true, so sign-ins are accepted until a caller sets the returned reference to
    // false.
    static bool allowed = true;
    return allowed;
}

void installSignInBrowser() {
    auto& workspace = foundation::Workspace::shared();
    for (const char* scheme : {"http", "https"}) {
        workspace.setDefaultHandlerForURLScheme(scheme, "org.quillbox.sign-in-browser");
    }
    workspace.setURLReceiver("org.quillbox.sign-in-browser", [](const foundation::URL& url) {
        // Answered once the sign-in that opened it waits for its callback.
        foundation::RunLoop::main().post(
            [address = url.absoluteString()] { answerSignInPage(address); });
    });
}

evernote::ServiceResult<evernote::EDAMNote> noteForPage(const std::string& guid) {
    std::string problem;
    const auto link = evernote::readServiceLink(&problem);
    if (link) {
        const auto service = std::dynamic_pointer_cast<evernote::wire::EDAMWireBackend>(
            currentNoteService(&problem));
        // Needs both the wire backend and the link's token; without a backend, the reason comes
        // from currentNoteService.
        if (!service || link->token.empty()) {
            return evernote::EDAMServiceUnavailableError(service ? "the account is not signed in"
                                                                 : problem);
        }
        return service->getNote(link->token, guid, true, true);
    }
    const auto local = evernote::LocalNoteService::shared(&problem);
    if (!local) {
        return evernote::EDAMServiceUnavailableError(problem);
    }
    return local->noteWithGuid(guid);
}

} // namespace cli
