/*
 * Binds one token field to a tag cloud and to a weakly held delegate. setTokenField subscribes to
 * the field's text-change notifications, so each edit re-highlights the field's tokens in the
 * cloud. reloadTokens asks the delegate for its tags and fills the cloud with them. It then passes
 * the field's current tokens through shouldAddObjects, which reports tokens the cloud accepts back
 * to the delegate, and finally re-lays out and re-highlights the cloud. Clicks in the cloud become
 * additions or removals in the field's comma-joined string, and typed prefixes are completed from
 * the cloud's tokens. registerClass exposes all of this, together with the pill cell classes, to
 * the bridge once per process.
 */
#include "M3TokenController.h"

#include "QuillboxDrawing.h"

#include "appkit/AppKit.h"
#include "foundation/StringSearch.h"
#include "foundation/Text.h"
#include "objc/Bridge.h"

#include <algorithm>
#include <mutex>

namespace {} // namespace

M3TokenController::M3TokenController(objc::Class* isa)
    : Object(isa) {}

// Removes the observer that setTokenField registered, so the notification center keeps no callback
// aimed at a destroyed controller.
M3TokenController::~M3TokenController() {
    if (observation_) {
        foundation::NotificationCenter::defaultCenter().removeObserver(*observation_);
    }
}

std::shared_ptr<M3TokenController> M3TokenController::make() {
    // Registration is guarded by std::call_once, so make can be called any number of times; the
    // class must be registered before objc::make can build an instance by name.
    registerClass();
    return objc::make<M3TokenController>(kClassName);
}

void M3TokenController::setTokenField(const std::shared_ptr<appkit::NSTokenField>& field) {
    // Setting the same field again, including null over null, returns early, so the existing
    // observation is kept rather than removed and re-added.
    if (field == tokenField_) {
        return;
    }
    auto& center = foundation::NotificationCenter::defaultCenter();
    // At most one observation exists at a time: the previous field's observation is removed before
    // the new one is added.
    if (observation_) {
        center.removeObserver(*observation_);
        observation_.reset();
    }
    tokenField_ = field;
    if (field) {
        // The callback captures only a weak reference, so the notification center's copy of it
        // does not keep the controller alive. A notification that arrives after the controller is
        // gone does nothing.
        std::weak_ptr<objc::Object> self = weak_from_this();
        observation_ = center.addObserver(
            "NSControlTextDidChangeNotification", field, [self](const foundation::Notification&) {
                if (const auto controller =
                        std::static_pointer_cast<M3TokenController>(self.lock())) {
                    controller->tokenFieldChanged();
                }
            });
    }
}

std::vector<std::string> M3TokenController::fieldTokens() const {
    return tokenField_ ? tokenField_->tokens() : std::vector<std::string>{};
}

void M3TokenController::highlightFieldTokens() {
    if (tokenCloud) {
        tokenCloud->tokensToHighlight(fieldTokens());
    }
}

void M3TokenController::reloadTokens() {
    // The delegate is held weakly. If it has vanished or does not implement the selector, the
    // cloud is left exactly as it was.
    const objc::Id source = delegate.lock();
    if (!source || !objc::respondsToSelector(source, "tagsForTokenController:")) {
        return;
    }
    // shared_from_this requires the controller to be owned by a shared_ptr, which is how make
    // creates it.
    const objc::Value args[] = {objc::Value(shared_from_this())};
    const objc::Value answer = objc::sendFromHost(source, "tagsForTokenController:", args);
    // Collecting into a set drops duplicates and non-string entries. A non-array answer yields an
    // empty set, which still replaces the cloud's tokens.
    std::set<std::string> tags;
    if (answer.array()) {
        for (const auto& entry : *answer.array()) {
            if (entry.string()) {
                tags.insert(*entry.string());
            }
        }
    }
    if (tokenCloud) {
        tokenCloud->setTokens(tags);
    }
    // After the reset, the field's current tokens are offered to the cloud again; each one the
    // cloud accepts is reported through tokenController:didAddNewToken:.
    controlTextDidEndEditing();
    // Layout is recomputed only after both the delegate's tags and the field's tokens are in the
    // cloud.
    if (tokenCloud) {
        tokenCloud->recalculateButtonLocations();
    }
    highlightFieldTokens();
}

void M3TokenController::tokenFieldChanged() {
    highlightFieldTokens();
}

void M3TokenController::controlTextDidEndEditing() {
    shouldAddObjects(fieldTokens());
    highlightFieldTokens();
}

std::vector<std::string>
M3TokenController::shouldAddObjects(const std::vector<std::string>& tokens) {
    const objc::Id listener = delegate.lock();
    // Whether the delegate implements the selector is checked once for the whole batch, not once
    // per token.
    const bool tells =
        listener && objc::respondsToSelector(listener, "tokenController:didAddNewToken:");
    for (const auto& token : tokens) {
        // A token is reported only when addTokenWithString returns true, and with no cloud nothing
        // is added or reported. For example, tokens {"a", "b"} where only "b" returns true produce
        // one delegate call.
        if (tokenCloud && tokenCloud->addTokenWithString(token) && tells) {
            const objc::Value args[] = {objc::Value(shared_from_this()), objc::Value(token)};
            objc::sendFromHost(listener, "tokenController:didAddNewToken:", args);
        }
    }
    // The proposed tokens are returned unchanged, so the field keeps every token whether or not
    // the cloud took it.
    return tokens;
}

std::vector<std::string>
M3TokenController::completionsForSubstring(const std::string& prefix) const {
    std::vector<std::string> matches;
    if (!tokenCloud) {
        return matches;
    }
    // Matching ignores case and diacritics and keeps the cloud's order. For example, prefix "ca"
    // matches "Café" and "cat" but not "Scat".
    for (const auto& token : tokenCloud->tokens()) {
        if (foundation::hasPrefix(token, prefix,
                                  foundation::NSCaseInsensitiveSearch |
                                      foundation::NSDiacriticInsensitiveSearch)) {
            matches.push_back(token);
        }
    }
    return matches;
}

void M3TokenController::didClickToken(const std::string& token, bool enabled) {
    if (!tokenField_) {
        return;
    }
    // Edits a copy of the field's tokens and writes it back as one comma-joined string. For
    // example, with tokens {a, b}, clicking b with enabled false gives "a", and clicking c with
    // enabled true gives "a,b,c".
    std::vector<std::string> tokens = fieldTokens();
    const bool present = std::ranges::find(tokens, token) != tokens.end();
    if (enabled && !present) {
        tokens.push_back(token);
    } else if (!enabled && present) {
        // std::erase removes every occurrence, so a token listed twice in the field disappears
        // completely.
        std::erase(tokens, token);
    }
    tokenField_->stringValue = foundation::joined(tokens, ",");
}

std::shared_ptr<HVQBTokenAttachmentCell> HVQBTokenFieldCell::setUpTokenAttachmentCell(
    const std::shared_ptr<appkit::NSTokenAttachmentCell>& proposed,
    const objc::Value& representedObject) const {
    // A new pill cell is built on every call; the proposed cell only supplies its text and
    // attachment.
    auto cell = objc::make<HVQBTokenAttachmentCell>(HVQBTokenAttachmentCell::kClassName);
    if (proposed) {
        cell->stringValue = proposed->stringValue;
        cell->attachment = proposed->attachment;
    }
    cell->representedObject = representedObject;
    // Control size, font name and font size come from this field cell so the pills match the
    // field's text, while the text colour is fixed to black.
    cell->controlSize = controlSize;
    cell->textColor = "black";
    cell->fontName = fontName;
    cell->fontSize = fontSize;
    return cell;
}

void M3TokenController::registerClass() {
    // The cloud class is registered inside the same once-only block. Delegate methods that take a
    // sender or an index are wrapped in lambdas that drop those arguments.
    static std::once_flag once;
    std::call_once(once, [] {
        M3TokenCloud::registerClass();
        objc::bridge<M3TokenController>(kClassName)
            .property("tokenCloud", &M3TokenController::tokenCloud)
            .weak("delegate", &M3TokenController::delegate)
            .method("tokenField", &M3TokenController::tokenField)
            .method("setTokenField:", &M3TokenController::setTokenField)
            .method("reloadTokens", &M3TokenController::reloadTokens)
            .method("tokenFieldChanged:",
                    [](M3TokenController& self, const objc::Value&) { self.tokenFieldChanged(); })
            .method("controlTextDidEndEditing:",
                    [](M3TokenController& self, const objc::Value&) {
                        self.controlTextDidEndEditing();
                    })
            .method("tokenField:shouldAddObjects:atIndex:",
                    [](M3TokenController& self, const objc::Value&,
                       const std::vector<std::string>& tokens,
                       std::int64_t) { return self.shouldAddObjects(tokens); })
            .method("tokenField:completionsForSubstring:indexOfToken:indexOfSelectedItem:",
                    [](M3TokenController& self, const objc::Value&, const std::string& prefix,
                       std::int64_t,
                       const objc::Value&) { return self.completionsForSubstring(prefix); })
            .method("tokenCloud:didClickToken:enabled:",
                    [](M3TokenController& self, const objc::Value&, const std::string& token,
                       bool enabled) { self.didClickToken(token, enabled); });
        // Both cell classes are bridged as subclasses of the AppKit token cells. A field that uses
        // HVQBTokenFieldCell therefore has setUpTokenAttachmentCell:forRepresentedObject: routed
        // to the C++ method.
        objc::bridge<HVQBTokenAttachmentCell>(HVQBTokenAttachmentCell::kClassName,
                                              appkit::NSTokenAttachmentCell::kClassName);
        objc::bridge<HVQBTokenFieldCell>(HVQBTokenFieldCell::kClassName,
                                         appkit::NSTokenFieldCell::kClassName)
            .method("setUpTokenAttachmentCell:forRepresentedObject:",
                    &HVQBTokenFieldCell::setUpTokenAttachmentCell);
    });
}

double HVQBTokenAttachmentCell::tokenWidth() const {
    // Room for the arrow after the text.
    return NSTokenAttachmentCell::tokenWidth() + 14;
}

// Text starts 7 points in and ends 24 points before the right edge, and the arrow starts 14 from
// the right. For a 60-wide rect, the text runs from x+7 to x+43 and the arrow from x+46 to x+53.
// Highlighted pills get white(1) text; the others get white(0).
void HVQBTokenAttachmentCell::drawToken(appkit::GraphicsContext& context,
                                        const appkit::NSRect& rect) {
    HVQBDrawPill(context, rect, highlighted);
    context.drawText(stringValue, appkit::NSFont{fontName, fontSize},
                     {rect.x + 7, rect.y, rect.width - 24, rect.height},
                     highlighted ? appkit::NSColor::white(1) : appkit::NSColor::white(0));
    // The arrow is centred vertically and drops one point when not highlighted. For example, a
    // height of 18 puts it at y+6 when highlighted and y+7 otherwise.
    HVQBDrawPullDownArrow(context, rect.x + rect.width - 14,
                          rect.y + (rect.height - 6) / 2 + (highlighted ? 0 : 1), highlighted);
}
