/*
 * Manages and lays out the tag cloud's buttons. setTokens, addTokenWithString and
 * removeTokenWithString keep tokens_ and tokenButtons_ in step, with one button per non-empty tag.
 * recalculateButtonLocations sorts the buttons, breaks them into rows, justifies the rows and adds
 * the buttons as subviews; drawing runs that layout before each button sizes itself. A click
 * reaches buttonClicked through the button's target and action and is passed on to the controller,
 * and a change in the rows' total height is passed on to the delegate. registerClass must run
 * before either class is made by name, and make runs it.
 */
#include "M3TokenCloud.h"

#include "QuillboxDrawing.h"

#include "appkit/AppKit.h"
#include "appkit/Text.h"
#include "foundation/StringSearch.h"
#include "objc/Bridge.h"

#include <algorithm>
#include <mutex>

namespace {

// Horizontal space added after each button while rows are broken, and the spacing used in a row
// that is not justified.
constexpr float kGap = 4;
// Distance from one row's origin to the next, and the height each row adds to the preferred
// height.
constexpr float kRowHeight = 24;
constexpr float kButtonHeight = 20;

} // namespace

// The button flips between on and off on each click, and its action sends buttonClicked: to the
// target that makeButton sets to the cloud.
M3TokenButton::M3TokenButton(objc::Class* isa)
    : NSButton(isa) {
    frame = {0, 0, 50, 20};
    toggles = true;
    action = objc::Selector{"buttonClicked:"};
}

appkit::NSRect M3TokenButton::boundingRect() const {
    // The width is the title measured in the 12-point system font plus 20, so a 60-wide title
    // gives an 80-wide rect.
    const auto title_size =
        appkit::boundingSize(title, appkit::NSFont::systemFontOfSize(kTitleFontSize), 1000);
    return {frame.x, frame.y, title_size.width + 20, frame.height};
}

void M3TokenButton::drawRect() {
    // Only the width can change here, since boundingRect keeps the origin and height.
    frame = boundingRect();
}

void M3TokenButton::draw(appkit::GraphicsContext& context) {
    // The layout has placed the button; the cell draws within its bounds.
    const appkit::NSRect outer{1, 1, frame.width - 3, frame.height - 3};
    const bool on = state != 0;
    HVQBDrawPill(context, outer, on);
    // For a 17-high pill the text box starts (17 - 14) / 2 = 1.5 up, and the title is white only
    // while the button is on.
    context.drawText(title, appkit::NSFont::systemFontOfSize(kTitleFontSize),
                     {outer.x, (outer.height - 14) / 2, outer.width, 16},
                     on ? appkit::NSColor::white(1) : appkit::NSColor::white(0),
                     appkit::TextAlignment::Center);
}

M3TokenCloud::M3TokenCloud(objc::Class* isa)
    : NSView(isa) {}

std::shared_ptr<M3TokenCloud> M3TokenCloud::make(const appkit::NSRect& frame) {
    // The class must be registered before objc::make can build it by name.
    registerClass();
    auto cloud = objc::make<M3TokenCloud>(kClassName);
    cloud->frame = frame;
    return cloud;
}

std::shared_ptr<M3TokenButton> M3TokenCloud::makeButton(const std::string& token) {
    auto button = objc::make<M3TokenButton>(M3TokenButton::kClassName);
    button->title = token;
    button->target = weak_from_this();
    // A token that already has a button replaces the old map entry. The button is not yet a
    // subview; recalculateButtonLocations adds it.
    tokenButtons_[token] = button;
    return button;
}

void M3TokenCloud::dropButton(const std::string& token) {
    const auto it = tokenButtons_.find(token);
    if (it != tokenButtons_.end()) {
        it->second->removeFromSuperview();
        tokenButtons_.erase(it);
    }
}

void M3TokenCloud::setTokens(const std::set<std::string>& tokens) {
    // Stale buttons go first. New tags get buttons afterwards, and an empty tag is kept in tokens_
    // without one. Nothing is laid out here, so the next drawRect places the buttons.
    for (const auto& token : std::set(tokens_)) {
        if (!tokens.contains(token)) {
            dropButton(token);
        }
    }
    tokens_ = tokens;
    for (const auto& token : tokens_) {
        if (!token.empty() && !tokenButtons_.contains(token)) {
            makeButton(token);
        }
    }
}

bool M3TokenCloud::addTokenWithString(const std::string& token) {
    if (token.empty()) {
        return false;
    }
    const bool isNew = !tokens_.contains(token);
    tokens_.insert(token);
    // A repeated tag changes nothing and reports false.
    if (!isNew) {
        return false;
    }
    makeButton(token);
    recalculateButtonLocations();
    return true;
}

void M3TokenCloud::removeTokenWithString(const std::string& token) {
    // The layout reruns only when the tag was present; erasing an absent tag does nothing.
    if (tokens_.contains(token)) {
        dropButton(token);
        recalculateButtonLocations();
    }
    tokens_.erase(token);
}

void M3TokenCloud::tokensToHighlight(const std::vector<std::string>& tokens) {
    for (const auto& [token, button] : tokenButtons_) {
        // Buttons whose tag is not in the list are turned off, so each call sets the whole
        // highlight state.
        button->state = std::ranges::find(tokens, button->title) != tokens.end() ? 1 : 0;
    }
}

void M3TokenCloud::recalculateButtonLocations() {
    std::vector<std::shared_ptr<M3TokenButton>> buttons;
    for (const auto& [token, button] : tokenButtons_) {
        buttons.push_back(button);
    }
    // The map yields byte order, and the stable sort keeps it among titles that differ only in
    // case, so "Work" comes before "work".
    std::ranges::stable_sort(buttons, [](const auto& a, const auto& b) {
        return foundation::caseInsensitiveCompare(a->title, b->title) < 0;
    });

    // Float arithmetic on purpose: the rows must break where the drawn cloud breaks them.
    const auto width = static_cast<float>(frame.width);
    const auto height = static_cast<float>(frame.height);
    struct Row {
        std::vector<std::pair<std::shared_ptr<M3TokenButton>, float>> buttons;
        float width = 0;
    };
    std::vector<Row> rows;
    for (std::size_t next = 0; next < buttons.size();) {
        Row row;
        float x = 0;
        // The first button of a row is never deferred: at that point x equals w + kGap, so the
        // break test cannot hold.
        while (next < buttons.size() && (row.buttons.empty() || x < width)) {
            const auto w = static_cast<float>(buttons[next]->boundingRect().width);
            x += w + kGap;
            row.width += w;
            // Would fit on a fresh row: leave it for the next one. A button
            // too wide for any row stays and closes this one.
            if (x > width && w + kGap < width) {
                // With width 100 and widths 40, 40, 30, x goes 44, 88, then 122 > 100 with 34 <
                // 100. The 30 starts row two, and this row's width stays 80.
                row.width -= w;
                break;
            }
            row.buttons.emplace_back(buttons[next], w);
            ++next;
        }
        rows.push_back(std::move(row));
    }

    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        // In this unflipped view row 0 sits at height - 20 and each later row 24 lower.
        const float y = height - kButtonHeight - kRowHeight * static_cast<float>(r);
        float gap = kGap;
        if (rows.size() > 1 && row.buttons.size() > 1) {
            // This stretches the row to the full width: with width 100 and two buttons totalling
            // 80 the gap is 20, so the second button ends at 100. A cloud with a single row keeps
            // gaps of 4.
            gap = (width - row.width) / static_cast<float>(row.buttons.size() - 1);
        }
        float x = 0;
        for (const auto& [button, w] : row.buttons) {
            button->frame.x = x;
            button->frame.y = y;
            // Buttons that are already subviews are not added again.
            if (button->superview().get() != this) {
                addSubview(button);
            }
            x += w + gap;
        }
    }

    const float needed = kRowHeight * static_cast<float>(rows.size());
    // The first layout only marks the cloud as set up, so preferredHeight_ stays -1. The next
    // layout then always differs and notifies.
    if (!setup_) {
        setup_ = true;
        return;
    }
    if (needed != preferredHeight_) {
        preferredHeight_ = needed;
        // The delegate is weak. If it is gone or lacks the selector, the new height is stored but
        // not announced.
        const objc::Id listener = delegate.lock();
        if (listener &&
            objc::respondsToSelector(listener, "tokenCloud:didChangePreferredHeightTo:")) {
            const objc::Value args[] = {objc::Value(shared_from_this()),
                                        objc::Value(static_cast<double>(needed))};
            objc::sendFromHost(listener, "tokenCloud:didChangePreferredHeightTo:", args);
        }
    }
}

void M3TokenCloud::draw(appkit::GraphicsContext&) {
    drawRect();
}

void M3TokenCloud::drawRect() {
    // The layout runs first, then each button's frame width is fitted to its title.
    recalculateButtonLocations();
    for (const auto& [token, button] : tokenButtons_) {
        button->drawRect();
    }
}

void M3TokenCloud::buttonClicked(const std::shared_ptr<M3TokenButton>& button) {
    // Nothing is sent without a live controller that answers the selector. The last argument is
    // the button's state when the action fires.
    const objc::Id receiver = controller.lock();
    if (!button || !receiver ||
        !objc::respondsToSelector(receiver, "tokenCloud:didClickToken:enabled:")) {
        return;
    }
    const objc::Value args[] = {objc::Value(shared_from_this()), objc::Value(button->title),
                                objc::Value(button->state != 0)};
    objc::sendFromHost(receiver, "tokenCloud:didClickToken:enabled:", args);
}

std::shared_ptr<M3TokenButton> M3TokenCloud::buttonForToken(const std::string& token) const {
    const auto it = tokenButtons_.find(token);
    // An unknown tag, the empty one included, gives null.
    return it == tokenButtons_.end() ? nullptr : it->second;
}

void M3TokenCloud::registerClass() {
    // call_once registers both classes a single time, even when clouds are made from several
    // threads at once.
    static std::once_flag once;
    std::call_once(once, [] {
        // AppKit's classes go first, because both bridges name an AppKit superclass.
        appkit::registerClasses();
        objc::bridge<M3TokenButton>(M3TokenButton::kClassName, appkit::NSButton::kClassName)
            .method("allowsMixedState", [](M3TokenButton&) { return false; })
            .method("drawRect:", [](M3TokenButton& self, const objc::Value&) { self.drawRect(); });
        objc::bridge<M3TokenCloud>(kClassName, appkit::NSView::kClassName)
            .weak("controller", &M3TokenCloud::controller)
            .weak("delegate", &M3TokenCloud::delegate)
            .method("preferredHeight",
                    [](M3TokenCloud& self) { return static_cast<double>(self.preferredHeight()); })
            .method("tokens",
                    [](M3TokenCloud& self) {
                        // The set comes back as a vector in sorted order.
                        const auto tokens = self.tokens();
                        return std::vector<std::string>(tokens.begin(), tokens.end());
                    })
            .method("setTokens:",
                    [](M3TokenCloud& self, const std::vector<std::string>& tokens) {
                        // Duplicates in the incoming list collapse in the set.
                        self.setTokens(std::set<std::string>(tokens.begin(), tokens.end()));
                    })
            .method("addTokenWithString:", &M3TokenCloud::addTokenWithString)
            .method("removeTokenWithString:", &M3TokenCloud::removeTokenWithString)
            .method("tokensToHighlight:", &M3TokenCloud::tokensToHighlight)
            .method("recalculateButtonLocations", &M3TokenCloud::recalculateButtonLocations)
            .method("drawRect:", [](M3TokenCloud& self, const objc::Value&) { self.drawRect(); })
            .method("buttonClicked:", &M3TokenCloud::buttonClicked);
    });
}
