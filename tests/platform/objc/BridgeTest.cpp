/*
 * Tests objc::bridge, which registers a C++ subclass of objc::Object as a runtime class. Its
 * fields and member functions are then reached by sending selectors or through key-value coding.
 * gadgetClass bridges Gadget once. The tests check allocation through the class and its run-time
 * subclasses, conversion of argument Values to field types, weak references, ivar storage, and the
 * exceptions thrown for mismatched arguments, receivers and declarations.
 */
#include "objc/Bridge.h"

#include <gtest/gtest.h>

using objc::Id;
using objc::Value;

namespace {

// The fields cover string, integer, double, bool, selector, weak and strong object references, and
// an untyped Value, so each conversion path is bridged once.
class Gadget : public objc::Object {
public:
    using Object::Object;
    std::string title;
    std::int64_t count = 0;
    double ratio = 0;
    bool on = false;
    objc::Selector action;
    std::weak_ptr<objc::Object> target;
    std::shared_ptr<Gadget> child;
    Value note; // an instance variable the runtime finds by name

    std::int64_t add(std::int64_t a, std::int64_t b) const { return a + b; }
};

// The static lambda runs once per process, so the class is bridged a single time however many
// tests call this. "on" gets the getter name isOn, "target" is bridged as weak, and "_note" is an
// instance variable rather than a property.
objc::Class* gadgetClass() {
    static objc::Class* cls = [] {
        return objc::bridge<Gadget>("BridgeGadget")
            .property("title", &Gadget::title)
            .property("count", &Gadget::count)
            .property("ratio", &Gadget::ratio)
            .property("on", &Gadget::on, "isOn")
            .property("action", &Gadget::action)
            .weak("target", &Gadget::target)
            .property("child", &Gadget::child)
            .ivar("_note", &Gadget::note)
            .method("add:to:", &Gadget::add)
            .method("describe",
                    [](Gadget& self) { return self.title + "#" + std::to_string(self.count); })
            .classMethod("make", [](objc::Class* c) { return objc::createInstance(c); })
            .cls();
    }();
    return cls;
}

// Sends the message and returns the exception text when it is refused with the invalid-argument
// name, or "accepted" when the send returns. Any other exception type propagates.
std::string refusal(const Id& receiver, const std::string& selector, std::vector<Value> args) {
    try {
        objc::sendv(receiver, selector, args);
    } catch (const objc::Exception& e) {
        EXPECT_EQ(e.name(), objc::kInvalidArgumentException);
        return e.what();
    }
    return "accepted";
}

} // namespace

TEST(Bridge, TheRuntimeMakesTheCxxTypeAlsoForSubclassesMadeAtRunTime) {
    objc::Class* cls = gadgetClass();
    auto made = std::dynamic_pointer_cast<Gadget>(objc::createInstance(cls));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->isa(), cls);

    // The subclass is defined at run time with no allocator of its own, yet createInstance must
    // still return a Gadget whose isa is the subclass.
    objc::Class* sub = objc::defineClass("BridgeGadgetSubclass", cls);
    auto fromSub = std::dynamic_pointer_cast<Gadget>(objc::createInstance(sub));
    ASSERT_TRUE(fromSub) << "a subclass inherits its superclass's allocator";
    EXPECT_EQ(fromSub->isa(), sub);
    objc::send(fromSub, "setTitle:", "sub");
    EXPECT_EQ(fromSub->title, "sub");
    // make receives the subclass as c, so createInstance(c) allocates an instance of the subclass.
    const Value viaClass = objc::send(objc::classHandle(sub), "make");
    EXPECT_EQ(viaClass.object()->isa(), sub);
    EXPECT_TRUE(objc::make<Gadget>("BridgeGadgetSubclass"));
    EXPECT_THROW(objc::make<Gadget>("NoSuchClass"), objc::Exception);
}

TEST(Bridge, PropertiesMethodsAndKeysConvertValues) {
    auto g = objc::make<Gadget>(gadgetClass()->name());
    objc::send(g, "setTitle:", "lamp");
    objc::send(g, "setCount:", 3);
    objc::send(g, "setRatio:", 2); // an integer reads as a number
    // Key-value coding sets "on", and reading the key must go through the isOn getter declared
    // above.
    objc::setValueForKey(g, Value(true), "on");
    objc::send(g, "setAction:", objc::Selector{"toggle:"});
    EXPECT_EQ(g->title, "lamp");
    EXPECT_EQ(g->ratio, 2.0);
    EXPECT_TRUE(objc::valueForKey(g, "on").boolValue()) << "found through isOn";
    const Value action = objc::send(g, "action");
    EXPECT_EQ(action.selector()->name, "toggle:");
    EXPECT_EQ(objc::send(g, "describe").stringValue(), "lamp#3");
    EXPECT_EQ(objc::send(g, "add:to:", 2, 40).integerValue(), 42);
    objc::send(g, "setTitle:", Value()); // nil is the empty text
    EXPECT_EQ(g->title, "");

    // The field is the instance variable: by name, and through key-value coding.
    objc::setValueForKey(g, Value("kept"), "note");
    EXPECT_EQ(g->note, Value("kept"));
    // ivarStorage returns the address of the bridged field for a Gadget, and null for an object of
    // the class that is not of the C++ type.
    const objc::Ivar* ivar = objc::instanceVariable(gadgetClass(), "_note");
    ASSERT_TRUE(ivar);
    EXPECT_EQ(objc::ivarStorage(g.get(), ivar), &g->note);
    const Id plain = std::make_shared<objc::Object>(gadgetClass());
    EXPECT_EQ(objc::ivarStorage(plain.get(), ivar), nullptr) << "not a Gadget: no storage";
}

// other is destroyed when its block ends because only the weak field refers to it; the getter then
// answers nil.
TEST(Bridge, WeakReferencesDoNotOwn) {
    auto g = objc::make<Gadget>(gadgetClass()->name());
    {
        auto other = objc::make<Gadget>(gadgetClass()->name());
        objc::send(g, "setTarget:", other);
        EXPECT_EQ(objc::send(g, "target").object(), other);
    }
    EXPECT_TRUE(objc::send(g, "target").isNil());
}

TEST(Bridge, WrongArgumentsAndReceiversAreClearErrors) {
    auto g = objc::make<Gadget>(gadgetClass()->name());
    const auto otherKind = std::make_shared<objc::Object>(objc::rootClass());
    // Each row holds a selector, its arguments, and a fragment the refusal text must contain. The
    // first row shows the full form, with the class and selector prefix.
    const std::tuple<const char*, std::vector<Value>, const char*> rows[] = {
        {"setTitle:",
         {Value(3)},
         "-[BridgeGadget setTitle:]: argument 1 is integer, expected a string"},
        {"setCount:", {Value(1.5)}, "argument 1 is double, expected an integer"},
        {"setRatio:", {Value("x")}, "argument 1 is string, expected a number"},
        {"setAction:", {Value("toggle:")}, "expected a selector"},
        {"setChild:", {Value(otherKind)}, "expected an object of another class"},
        {"add:to:", {Value(1)}, "takes 2 argument(s), was sent 1"},
        {"add:to:", {Value(1), Value("2")}, "argument 2 is string, expected an integer"},
        {"describe", {Value(1)}, "takes 0 argument(s), was sent 1"},
    };
    for (const auto& [selector, args, message] : rows) {
        // refusal is called a second time only to print its text when the check fails.
        EXPECT_NE(refusal(g, selector, args).find(message), std::string::npos)
            << selector << ": " << refusal(g, selector, args);
    }
    // A runtime object of the class that is not the C++ type is refused, not cast.
    const Id plain = std::make_shared<objc::Object>(gadgetClass());
    EXPECT_NE(refusal(plain, "title", {}).find("the receiver is not of the class's type"),
              std::string::npos);
}

// A parameter count that differs from the colons in the selector throws logic_error when declared:
// "add:to:" has two colons, so a lambda taking one argument is refused. An unknown superclass name
// is refused the same way.
TEST(Bridge, AMethodWhoseArgumentsDoNotMatchItsSelectorIsRefusedWhenDeclared) {
    auto bridge = objc::bridge<Gadget>("BridgeGadget");
    EXPECT_THROW(bridge.method("title:", [](Gadget&) {}), std::logic_error);
    EXPECT_THROW(bridge.method("count", [](Gadget&, int) {}), std::logic_error);
    EXPECT_THROW(bridge.method("add:to:", [](Gadget&, int) {}), std::logic_error);
    EXPECT_THROW(bridge.classMethod("make:", [] {}), std::logic_error);
    EXPECT_THROW(objc::bridge<Gadget>("BridgeOrphan", "NoSuchSuperclass"), std::logic_error);
}

// Two hundred declarations are added after _first. The pointer taken before them must still name
// the same declaration, so stored Ivar pointers stay valid as the class grows.
TEST(Runtime, InstanceVariableDeclarationsStayPutWhenMoreAreAdded) {
    objc::Class* cls = objc::defineClass("ManyIvars", objc::rootClass());
    ASSERT_TRUE(objc::addIvar(cls, "_first", "@"));
    const objc::Ivar* first = objc::instanceVariable(cls, "_first");
    for (int i = 0; i < 200; ++i) {
        objc::addIvar(cls, "_more" + std::to_string(i), "q");
    }
    // The sanitizer build reports a use after free if the declaration moved.
    EXPECT_EQ(first->name, "_first");
    EXPECT_EQ(objc::instanceVariable(cls, "_first"), first);
}
