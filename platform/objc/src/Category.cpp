#include "objc/Category.h"

namespace objc {

namespace {

// The body passThrough adds: it only sends the displaced implementation.
struct PassThrough {
    std::string selector;
    Value operator()(const Id& self, std::string_view cmd, std::span<const Value> args) const {
        return Original(self, cmd, selector, args)();
    }
};

} // namespace

Value Original::operator()() const {
    if (!self_) {
        return {};
    }
    Class* isa = self_->isa();
    const Method* method = instanceMethod(isa, selector_);
    // Reached under its own selector, or with a pass-through still there, the
    // replacement was never exchanged: sending would only come back here.
    if (cmd_ == selector_ || (method && method->imp && Category::isPassThrough(*method->imp))) {
        throw Exception(kInternalInconsistencyException,
                        (isa->isMetaclass() ? "+[" : "-[") + isa->name() + " " +
                            std::string(selector_) + "] has no client method to call through to");
    }
    return sendv(self_, selector_, args_);
}

Category::Category(std::string_view className) {
    cls_ = defineClass(std::string(className), rootClass());
    if (!cls_) {
        cls_ = lookUpClass(className);
    }
    if (!cls_) {
        throw std::logic_error("category " + std::string(className) + ": no such class");
    }
}

Category& Category::passThrough(const std::string& selector) {
    addMethod(cls_, selector, PassThrough{selector});
    return *this;
}

bool Category::isPassThrough(const Imp& imp) {
    return imp.target<PassThrough>() != nullptr;
}

} // namespace objc
