#include "HVQuillboxEntryPoints.h"

#include "ENHTMLtoENMLConverter.h"
#include "ENResources.h"
#include "HVQuillboxBundle.h"
#include "HVQuillboxViewController.h"

#include "objc/Bridge.h"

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

objc::Value enmlFromHTML(std::string_view html, void* error) {
    useBundleResources();
    try {
        return objc::Value(ENHTMLtoENMLConverter::create()->enmlFromHTMLContent(html));
    } catch (const objc::Exception& e) {
        if (error) {
            *static_cast<objc::Value*>(error) = objc::Value(e.name() + ": " + e.what());
        }
    } catch (const std::exception& e) {
        if (error) {
            *static_cast<objc::Value*>(error) = objc::Value(std::string(e.what()));
        }
    }
    return {};
}

// What became of the last note request for the e-mail: "state" (submitted,
// created, delayed, failed), "title", "notebook", "noteLink", "error"; nil
// when none was made.
objc::Value noteOutcome(const std::string& messageID) {
    const auto outcome =
        HVQuillboxViewController::sharedController().outcomeForMessageID(messageID);
    if (!outcome) {
        return {};
    }
    using State = HVQuillboxViewController::Outcome::State;
    const char* state = outcome->state == State::Created   ? "created"
                        : outcome->state == State::Delayed ? "delayed"
                        : outcome->state == State::Failed  ? "failed"
                                                           : "submitted";
    return objc::Dictionary{{"state", state},
                            {"title", outcome->title},
                            {"notebook", outcome->notebook},
                            {"noteLink", outcome->noteLink},
                            {"error", outcome->error}};
}

} // namespace

void HVQuillboxRegisterEntryPoints() {
    objc::bridge<objc::Object>("HVQuillboxEntryPoints")
        .classMethod("ENMLFromHTML:error:", enmlFromHTML)
        .classMethod("noteOutcomeForMessageID:", noteOutcome);
}
