/*
 * Tests the objc runtime directly. Classes are defined and found by name, and methods are added as
 * Imp callables that take the receiver, the selector and an argument span. send dispatches them up
 * the superclass chain, with class methods held on the metaclass. Helpers give each test unique
 * class names and a shared TestRoot whose allocator makes plain Objects. Further tests cover
 * implementation exchange, ivar storage, key-value coding, Blocks carried as Values, the
 * host-boundary reporter and the built-in NSObject root.
 */
#include "objc/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace objc;

namespace {

// Each test defines its own classes; names must be unique in the process.
std::string uniqueName(const std::string& base) {
    // One atomic counter is shared by every base and thread, so calling uniqueName("Registered")
    // and then uniqueName("Absent") gives Registered0 and Absent1.
    static std::atomic<int> counter{0};
    return base + std::to_string(counter++);
}

// Returns an Imp that ignores the receiver, selector and arguments and answers the captured Value
// on every call.
Imp returning(Value v) {
    return [v](const Id&, std::string_view, std::span<const Value>) { return v; };
}

// Defined once under the fixed name TestRoot, because a second defineClass with a taken name
// returns null.
Class* testRoot() {
    static Class* root = [] {
        Class* c = defineClass("TestRoot", nullptr);
        addMethod(c, "description", returning("root"));
        // A root of its own says how its instances are made.
        setAllocator(c, [](Class* cls) -> Id { return std::make_shared<Object>(cls); });
        return c;
    }();
    return root;
}

// Sends with no arguments and reads the answer as a string.
std::string call(const Id& receiver, const char* selector) {
    return send(receiver, selector).stringValue();
}

} // namespace

TEST(Runtime, ClassesAreRegisteredOnceAndFoundByName) {
    const std::string name = uniqueName("Registered");
    Class* cls = defineClass(name, testRoot());
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(lookUpClass(name), cls);
    EXPECT_EQ(cls->name(), name);
    EXPECT_EQ(defineClass(name, nullptr), nullptr) << "a taken name is refused";
    EXPECT_EQ(lookUpClass(uniqueName("Absent")), nullptr);
    EXPECT_EQ(lookUpClass(""), nullptr);
    EXPECT_EQ(lookUpClass(std::string("\x01meta:") + name), nullptr)
        << "metaclasses are not reachable by name";
}

// Four threads race for the same 50 names. defineClass returns non-null only to the winning
// thread, and every thread must find each name afterwards, so defined ends at exactly 50.
TEST(Runtime, ConcurrentDefinitionAndLookupAgree) {
    const std::string base = uniqueName("Concurrent");
    std::atomic<int> defined{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string name = base + "_" + std::to_string(i);
                if (defineClass(name, testRoot())) {
                    ++defined;
                }
                EXPECT_NE(lookUpClass(name), nullptr) << t;
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(defined.load(), 50) << "each name is defined by exactly one thread";
}

TEST(Runtime, MessagesTravelUpTheSuperclassChain) {
    Class* base = defineClass(uniqueName("Base"), testRoot());
    Class* derived = defineClass(uniqueName("Derived"), base);
    addMethod(base, "greeting", returning("base greeting"));
    // The Imp receives the selector as cmd, so the answer is the class name followed by ":name".
    addMethod(derived, "name", [](const Id& self, std::string_view cmd, std::span<const Value>) {
        return Value(self->isa()->name() + ":" + std::string(cmd));
    });
    Id object = createInstance(derived);

    EXPECT_EQ(call(object, "greeting"), "base greeting");
    EXPECT_EQ(call(object, "description"), "root");
    EXPECT_EQ(call(object, "name"), derived->name() + ":name");
    EXPECT_TRUE(respondsToSelector(object, "greeting"));
    // A superclass does not see a subclass's method, and a null receiver answers false rather than
    // throwing.
    EXPECT_FALSE(respondsToSelector(createInstance(base), "name"));
    EXPECT_FALSE(respondsToSelector(nullptr, "greeting"));
}

TEST(Runtime, ArgumentsArriveInOrder) {
    Class* cls = defineClass(uniqueName("Args"), testRoot());
    // Arguments arrive in send's order: args[0] is "a" and args[1] is 7, giving "a+7".
    addMethod(cls, "join:with:", [](const Id&, std::string_view, std::span<const Value> args) {
        return Value(args[0].stringValue() + "+" + std::to_string(args[1].integerValue()));
    });
    EXPECT_EQ(send(createInstance(cls), "join:with:", "a", 7).stringValue(), "a+7");
}

TEST(Runtime, UnknownSelectorIsAClearError) {
    Class* cls = defineClass(uniqueName("Mute"), testRoot());
    Id object = createInstance(cls);
    try {
        send(object, "noSuchThing:", 1);
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), kInvalidArgumentException);
        // The message has the form -[Class selector]: unrecognized selector sent to instance. A
        // class receiver without the method throws too.
        EXPECT_EQ(std::string(e.what()),
                  "-[" + cls->name() + " noSuchThing:]: unrecognized selector sent to instance");
    }
    EXPECT_THROW(send(classHandle(cls), "noClassThing"), Exception);
}

TEST(Runtime, MessagesToNilAnswerNil) {
    // A null receiver answers a nil Value instead of throwing, whatever the selector.
    EXPECT_TRUE(send(nullptr, "anything:", 3).isNil());
}

TEST(Runtime, ClassMethodsLiveOnTheMetaclassAndAreInherited) {
    Class* base = defineClass(uniqueName("MetaBase"), testRoot());
    Class* derived = defineClass(uniqueName("MetaDerived"), base);
    addClassMethod(base, "sharedThing", returning("shared"));
    addMethod(base, "instanceOnly", returning("instance"));

    // Class methods live on the metaclass, so they answer through classHandle but not on
    // instances, and instance methods answer only on instances.
    EXPECT_TRUE(derived->metaclass()->isMetaclass());
    EXPECT_FALSE(derived->isMetaclass());
    EXPECT_EQ(call(classHandle(derived), "sharedThing"), "shared");
    EXPECT_FALSE(respondsToSelector(createInstance(derived), "sharedThing"));
    EXPECT_FALSE(respondsToSelector(classHandle(derived), "instanceOnly"));
    EXPECT_EQ(call(classHandle(derived), "description"), "root")
        << "class objects answer the root class's instance methods";
}

TEST(Runtime, SuperclassCanBeChangedAtRunTime) {
    Class* hostBase = defineClass(uniqueName("HostBundle"), testRoot());
    addMethod(hostBase, "registerBundle", returning("registered"));
    addClassMethod(hostBase, "hostClassMethod", returning("host class"));
    Class* plugin = defineClass(uniqueName("PluginBundle"), testRoot());
    Id object = createInstance(plugin);

    EXPECT_FALSE(respondsToSelector(object, "registerBundle"));
    EXPECT_FALSE(respondsToSelector(classHandle(plugin), "hostClassMethod"));
    // setSuperclass returns the previous superclass, here TestRoot. The change applies to an
    // object created before it, for both instance and class methods.
    EXPECT_EQ(setSuperclass(plugin, hostBase), testRoot());
    EXPECT_EQ(superclassOf(plugin), hostBase);
    EXPECT_TRUE(isSubclassOf(plugin, hostBase));
    EXPECT_EQ(call(object, "registerBundle"), "registered");
    EXPECT_EQ(call(classHandle(plugin), "hostClassMethod"), "host class");
}

TEST(Runtime, AddingAMethodNeverReplacesTheClassesOwn) {
    Class* base = defineClass(uniqueName("AddBase"), testRoot());
    Class* host = defineClass(uniqueName("AddHost"), base);
    addMethod(base, "inherited", returning("base"));
    addMethod(host, "own", returning("host"));
    Id object = createInstance(host);
    ASSERT_EQ(call(object, "inherited"), "base"); // fills the lookup cache

    // addMethod returns false for a selector the class already defines itself. It succeeds when
    // the selector is only inherited, and the next send must then see the new method despite the
    // earlier cached lookup.
    EXPECT_FALSE(addMethod(host, "own", returning("donor")));
    EXPECT_EQ(call(object, "own"), "host");
    EXPECT_TRUE(addMethod(host, "inherited", returning("donor")));
    EXPECT_EQ(call(object, "inherited"), "donor") << "an inherited method is overridden";
    EXPECT_EQ(call(createInstance(base), "inherited"), "base") << "the superclass keeps its own";
    // A null class and an empty selector are both refused.
    EXPECT_FALSE(addMethod(nullptr, "anything", returning(1)));
    EXPECT_FALSE(addMethod(host, "", returning(1)));
}

TEST(Runtime, MethodListHoldsOnlyTheClassesOwnMethods) {
    Class* base = defineClass(uniqueName("ListBase"), testRoot());
    Class* cls = defineClass(uniqueName("List"), base);
    addMethod(base, "a", returning(1));
    // The optional fourth argument is the type encoding kept in the Method. methodList holds only
    // what was added to this class, not base's "a".
    addMethod(cls, "b", returning(2), "q@:");
    auto list = methodList(cls);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->selector, "b");
    EXPECT_EQ(list[0]->types, "q@:");
    EXPECT_TRUE(methodList(nullptr).empty());
}

// The shape of every exchange test: state before, exchange, state after, each
// lookup made twice so a stale cache would show; exchanging back restores.
TEST(Runtime, ExchangeSwapsImplementationsOfInheritedMethods) {
    Class* hostBase = defineClass(uniqueName("SwizzleBase"), testRoot());
    Class* host = defineClass(uniqueName("SwizzleHost"), hostBase);
    addMethod(hostBase, "validateMenuItem:", returning("host validate"));
    // The replacement calls its own selector to reach the host's code.
    addMethod(host, "validateMenuItem_Quillbox:",
              [](const Id& self, std::string_view, std::span<const Value> args) {
                  // This code is sent only after the exchange, when its own selector holds the
                  // host's implementation, so the send below reaches the host code.
                  return Value("plugin then " +
                               send(self, "validateMenuItem_Quillbox:", args[0]).stringValue());
              });
    Id object = createInstance(host);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(send(object, "validateMenuItem:", 0).stringValue(), "host validate");
    }

    // The loops send each selector twice so that a lookup cache still holding the old
    // implementation would show.
    exchangeImplementations(instanceMethod(host, "validateMenuItem:"),
                            instanceMethod(host, "validateMenuItem_Quillbox:"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(send(object, "validateMenuItem:", 0).stringValue(), "plugin then host validate");
        EXPECT_EQ(send(object, "validateMenuItem_Quillbox:", 0).stringValue(), "host validate");
    }

    // A second exchange restores both implementations.
    exchangeImplementations(instanceMethod(host, "validateMenuItem:"),
                            instanceMethod(host, "validateMenuItem_Quillbox:"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(send(object, "validateMenuItem:", 0).stringValue(), "host validate");
    }
}

TEST(Runtime, ExchangeOfClassMethods) {
    Class* host = defineClass(uniqueName("Prefs"), testRoot());
    addClassMethod(host, "sharedPreferences", returning("host prefs"));
    addClassMethod(host, "quillboxSharedPreferences",
                   [](const Id& self, std::string_view, std::span<const Value>) {
                       return Value("wrapped " +
                                    send(self, "quillboxSharedPreferences").stringValue());
                   });
    Id cls = classHandle(host);
    EXPECT_EQ(call(cls, "sharedPreferences"), "host prefs");
    // classMethod finds the metaclass entries. After the swap, the wrapper's send of its own
    // selector reaches the original host code.
    exchangeImplementations(classMethod(host, "sharedPreferences"),
                            classMethod(host, "quillboxSharedPreferences"));
    EXPECT_EQ(call(cls, "sharedPreferences"), "wrapped host prefs");
    EXPECT_EQ(instanceMethod(host, "sharedPreferences"), nullptr)
        << "a class method is not an instance method";
}

TEST(Runtime, ExchangeWithAMissingMethodChangesNothing) {
    Class* host = defineClass(uniqueName("Half"), testRoot());
    addMethod(host, "present", returning("present"));
    Id object = createInstance(host);
    // A null Method on either side leaves everything unchanged: present still answers, and absent
    // is not created.
    exchangeImplementations(instanceMethod(host, "present"), instanceMethod(host, "absent"));
    exchangeImplementations(nullptr, instanceMethod(host, "present"));
    EXPECT_EQ(call(object, "present"), "present");
    EXPECT_FALSE(respondsToSelector(object, "absent"));
}

TEST(Runtime, InstanceVariablesAreDeclaredWithTypesAndReadByName) {
    Class* base = defineClass(uniqueName("IvarBase"), testRoot());
    Class* cls = defineClass(uniqueName("Ivars"), base);
    EXPECT_TRUE(addIvar(base, "_preferencesPanel", "@\"NSWindow\""));
    EXPECT_TRUE(addIvar(cls, "_count", "q"));
    // An ivar name already declared by a superclass is refused. A subclass sees its superclass's
    // ivars, but not the other way round.
    EXPECT_FALSE(addIvar(cls, "_preferencesPanel", "@")) << "already declared by the superclass";

    const Ivar* panel = instanceVariable(cls, "_preferencesPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->types, "@\"NSWindow\"");
    EXPECT_EQ(instanceVariable(base, "_count"), nullptr);

    Id a = createInstance(cls);
    Id b = createInstance(cls);
    // ivarStorage gives a Value slot for each object. The slot is nil until set and keeps its
    // address, and a null object or null Ivar gives null.
    Value* slot = ivarStorage(a.get(), panel);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->isNil());
    *slot = "window";
    EXPECT_EQ(ivarStorage(a.get(), panel), slot) << "storage does not move";
    EXPECT_EQ(ivarStorage(a.get(), panel)->stringValue(), "window");
    EXPECT_TRUE(ivarStorage(b.get(), panel)->isNil()) << "each object has its own storage";
    EXPECT_EQ(ivarStorage(nullptr, panel), nullptr);
    EXPECT_EQ(ivarStorage(a.get(), nullptr), nullptr);
}

TEST(Runtime, KeyValueCodingByMethodThenInstanceVariable) {
    Class* cls = defineClass(uniqueName("KVC"), testRoot());
    addIvar(cls, "_html", "@");
    addIvar(cls, "message", "@");
    addMethod(cls, "subject", returning("by getter"));
    addMethod(cls, "isFlagged", returning(true));
    // stored is shared with the setter Imp so the test can see what setSubject: received.
    auto stored = std::make_shared<Value>();
    addMethod(cls, "setSubject:", [stored](const Id&, std::string_view, std::span<const Value> a) {
        *stored = a[0];
        return Value();
    });
    Id object = createInstance(cls);

    // valueForKey uses the getter named by the key, or is<Key> (so "flagged" finds isFlagged),
    // before any ivar. setValueForKey uses set<Key>: first. Here the ivars are "_html" and
    // "message", reached by the keys "html" and "message".
    EXPECT_EQ(valueForKey(object, "subject").stringValue(), "by getter");
    EXPECT_TRUE(valueForKey(object, "flagged").boolValue());
    setValueForKey(object, "set through setter", "subject");
    EXPECT_EQ(stored->stringValue(), "set through setter");

    setValueForKey(object, "<p>", "html");
    EXPECT_EQ(valueForKey(object, "html").stringValue(), "<p>") << "underscored ivar";
    setValueForKey(object, 42, "message");
    EXPECT_EQ(valueForKey(object, "message").integerValue(), 42) << "plain ivar";

    try {
        valueForKey(object, "missing");
        FAIL();
    } catch (const Exception& e) {
        // An unknown key throws with the unknown-key name, for reading and writing alike, while a
        // null object reads as nil.
        EXPECT_EQ(e.name(), kUnknownKeyException);
    }
    EXPECT_THROW(setValueForKey(object, 1, "missing"), Exception);
    EXPECT_TRUE(valueForKey(nullptr, "anything").isNil());
}

TEST(Runtime, HostBoundaryCatchesAndReportsExceptions) {
    Class* cls = defineClass(uniqueName("Thrower"), testRoot());
    addMethod(cls, "explode", [](const Id&, std::string_view, std::span<const Value>) -> Value {
        throw std::runtime_error("plug-in bug");
    });
    std::vector<std::string> lines;
    // sendFromHost and guardHostCall catch any exception, report one line each, and answer nil or
    // false. The reporter is reset to null afterwards so later reports do not reach this test's
    // local vector.
    setBoundaryReporter([&](const std::string& line) { lines.push_back(line); });
    Id object = createInstance(cls);

    EXPECT_TRUE(sendFromHost(object, "explode").isNil());
    EXPECT_TRUE(sendFromHost(object, "unknownSelector").isNil());
    // A thrown int is not a std::exception, so it is reported as "unknown exception".
    EXPECT_FALSE(guardHostCall("timer showWelcome", [] { throw 42; }));
    EXPECT_TRUE(guardHostCall("fine", [] {}));
    setBoundaryReporter(nullptr);

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "*** Exception caught in -[" + cls->name() + " explode]: plug-in bug");
    EXPECT_NE(lines[1].find("unrecognized selector"), std::string::npos);
    EXPECT_EQ(lines[2], "*** Exception caught in timer showWelcome: unknown exception");
    EXPECT_THROW(send(object, "explode"), std::runtime_error) << "a plain send does not catch";
}

TEST(Runtime, BlocksTravelAsValues) {
    Class* cls = defineClass(uniqueName("Completion"), testRoot());
    addMethod(cls, "runWithCompletion:", [](const Id&, std::string_view, std::span<const Value> a) {
        // The Imp invokes the Block carried in a[0] with one argument through Value::call and
        // answers what the Block returns.
        const Value result[] = {Value("done")};
        return a[0].call(result);
    });
    std::string seen;
    Block completion = [&](std::span<const Value> args) {
        seen = args[0].stringValue();
        return Value(true);
    };
    EXPECT_TRUE(send(createInstance(cls), "runWithCompletion:", completion).boolValue());
    EXPECT_EQ(seen, "done");
    // Calling a Value that holds no Block throws.
    EXPECT_THROW(Value("not a block").call(), Exception);
}

TEST(Runtime, TheRootClassAnswersForInstancesAndClasses) {
    Class* root = objc::rootClass();
    ASSERT_EQ(root, lookUpClass("NSObject"));
    Class* cls = defineClass(uniqueName("Rooted"), root);
    addClassMethod(cls, "sharedThing", returning(1));
    Id object = createInstance(cls);
    // respondsToSelector: sent as a message checks instance methods for an instance and class
    // methods for a class object, and "class" answers the class handle for both.
    EXPECT_TRUE(send(object, "respondsToSelector:", Selector{"class"}).boolValue());
    EXPECT_FALSE(send(object, "respondsToSelector:", Selector{"sharedThing"}).boolValue());
    EXPECT_TRUE(send(classHandle(cls), "respondsToSelector:", Selector{"sharedThing"}).boolValue());
    EXPECT_EQ(send(object, "class").object(), classHandle(cls));
    EXPECT_EQ(send(classHandle(cls), "class").object(), classHandle(cls));
}

TEST(Runtime, AClassWithNoAllocatorInItsChainIsAnErrorNotABareObject) {
    Class* root = defineClass(uniqueName("RootWithoutAllocator"), nullptr);
    Class* derived = defineClass(uniqueName("DerivedWithoutAllocator"), root);
    try {
        (void)createInstance(derived);
        FAIL() << "an instance was made of a class nothing can allocate";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), kInternalInconsistencyException);
        EXPECT_NE(std::string(e.what()).find(derived->name()), std::string::npos) << e.what();
    }
    // A null class gives a null instance rather than an exception.
    EXPECT_EQ(createInstance(nullptr), nullptr);
    // Plain runtime classes under the root class are made by its allocator.
    Class* plain = defineClass(uniqueName("Plain"), rootClass());
    EXPECT_EQ(createInstance(plain)->isa(), plain);
}
