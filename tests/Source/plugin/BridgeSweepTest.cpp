// Every class backed by a C++ type (toolkit, mail host, plug-in), made through
// the runtime and through an interface file, and sent every selector it has
// with wrong argument kinds and counts. The bridge must answer with the
// runtime's exception, never with a memory fault (the sanitizer build runs
// this) or another kind of exception.

#include "HostHarness.h"
#include "mail/MailHost.h"

#include "TempDir.h"

#include "appkit/InterfaceLoader.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "objc/Runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

using objc::Id;
using objc::Value;

namespace {

std::size_t colons(const std::string& selector) {
    return static_cast<std::size_t>(std::count(selector.begin(), selector.end(), ':'));
}

// The selectors instances of cls answer, the root class's own left out.
std::set<std::string> selectorsOf(objc::Class* cls, objc::Class* stop) {
    std::set<std::string> selectors;
    for (objc::Class* c = cls; c && c != stop; c = objc::superclassOf(c)) {
        for (const objc::Method* m : objc::methodList(c)) {
            selectors.insert(m->selector);
        }
    }
    return selectors;
}

// Sends and accepts an answer or the runtime's exception; anything else fails.
void sendExpectingNoFault(const Id& receiver, const std::string& selector,
                          std::span<const Value> args, bool mustThrow) {
    try {
        objc::sendv(receiver, selector, args);
        EXPECT_FALSE(mustThrow) << selector << " with " << args.size() << " argument(s)";
    } catch (const objc::Exception&) {
        // The clear refusal the boundary expects.
    } catch (const std::exception& e) {
        ADD_FAILURE() << selector << ": " << typeid(e).name() << ": " << e.what();
    }
}

void sweep(const Id& receiver, const std::set<std::string>& selectors, bool sendPlain) {
    const Value wrongKinds[] = {Value(objc::Selector{"bogus:"}), Value(objc::Data{0xFF, 0x00}),
                                Value(objc::Block([](std::span<const Value>) { return Value(); })),
                                Value(objc::Dictionary{{"----", Value(3.5)}})};
    for (const std::string& selector : selectors) {
        const std::size_t n = colons(selector);
        const std::vector<Value> tooMany(n + 1);
        sendExpectingNoFault(receiver, selector, tooMany, true);
        if (n == 0) {
            if (sendPlain) {
                sendExpectingNoFault(receiver, selector, {}, false);
            }
            continue;
        }
        for (const Value& kind : wrongKinds) {
            const std::vector<Value> args(n, kind);
            sendExpectingNoFault(receiver, selector, args, false);
        }
    }
}

// Loaded, not started: the plug-in's classes are registered, nothing runs.
bool bootLoadedNotStarted(const testsupport::TempDir& home) {
    return harness::boot({.bundleFolders = {QUILLBOX_BUILD_BUNDLES},
                          .initialize = false,
                          .home = home.path()})
               .loaded == std::vector<std::string>{"Quillbox"};
}

} // namespace

TEST(Bridge, EveryBridgedClassSurvivesWrongArgumentsFromTheRuntimeAndInterfaceFiles) {
    testsupport::TempDir home;
    foundation::LogCapture log;
    ASSERT_TRUE(bootLoadedNotStarted(home));

    objc::Class* root = objc::rootClass();
    std::vector<objc::Class*> bridged;
    for (objc::Class* cls : objc::classList()) {
        if (objc::hasOwnAllocator(cls)) {
            bridged.push_back(cls);
        }
    }
    std::sort(bridged.begin(), bridged.end(),
              [](auto* a, auto* b) { return a->name() < b->name(); });
    std::set<std::string> names;
    for (objc::Class* cls : bridged) {
        names.insert(cls->name());
    }
    for (const char* expected :
         {"NSButton", "NSMenuItem", "NSWindow", "NSSegmentedControl", "MessageViewer", "Message",
          "WebDocumentView", "NSPreferences", "HVQuillboxBundle", "HVQuillboxEntryPoints"}) {
        EXPECT_TRUE(names.count(expected)) << expected << " is not bridged";
    }

    for (objc::Class* cls : bridged) {
        SCOPED_TRACE(cls->name());
        const Id made = objc::createInstance(cls);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->isa(), cls);

        std::ofstream(home / "one.interface")
            << "<interface><object id=\"o\" class=\"" << cls->name() << "\"/></interface>";
        const auto loaded = appkit::InterfaceLoader::loadInterfaceFile(home / "one.interface", {});
        ASSERT_TRUE(loaded && loaded->size() == 1);
        EXPECT_EQ((*loaded)[0]->isa(), cls);

        const auto selectors = selectorsOf(cls, root);
        sweep(made, selectors, true);
        sweep((*loaded)[0], selectors, true);
        // Class methods: wrong arguments only, as their plain sends start things.
        sweep(objc::classHandle(cls), selectorsOf(cls->metaclass(), root->metaclass()), false);
    }
}

// The donor classes carry the plug-in's replacements of the client's methods
// (checked by the category builder); sent to a donor instance, where nothing
// has been exchanged, wrong arguments are refused and a call through to the
// client is refused too, never a fault or a loop.
TEST(Bridge, EveryDonorMethodSurvivesWrongArguments) {
    testsupport::TempDir home;
    foundation::LogCapture log;
    ASSERT_TRUE(bootLoadedNotStarted(home));
    objc::Class* root = objc::rootClass();
    std::vector<objc::Class*> donors;
    for (objc::Class* cls : objc::classList()) {
        if (cls->name().starts_with("HVQuillbox") && !objc::hasOwnAllocator(cls) &&
            objc::superclassOf(cls) == root) {
            donors.push_back(cls);
        }
    }
    std::set<std::string> names;
    for (objc::Class* cls : donors) {
        names.insert(cls->name());
    }
    for (const char* expected : {"HVQuillboxMailApp", "HVQuillboxMessageViewer",
                                 "HVQuillboxRichTableCellView", "HVQuillboxPreferences"}) {
        EXPECT_TRUE(names.count(expected)) << expected << " is no donor";
    }
    for (objc::Class* cls : donors) {
        SCOPED_TRACE(cls->name());
        sweep(objc::createInstance(cls), selectorsOf(cls, root), false);
        sweep(objc::classHandle(cls), selectorsOf(cls->metaclass(), root->metaclass()), false);
    }
    // The root class's own additions (exchange and category helpers).
    std::set<std::string> rootAdditions;
    for (const objc::Method* m : objc::methodList(root->metaclass())) {
        if (m->selector.starts_with("quillbox")) {
            rootAdditions.insert(m->selector);
        }
    }
    EXPECT_FALSE(rootAdditions.empty());
    sweep(objc::classHandle(root), rootAdditions, false);
}

TEST(Bridge, AnInstanceOfAnotherTypeIsRefusedNotCast) {
    mail::MailHost::shared().start({});
    // A plain runtime object of a bridged class (as a raw allocation would
    // make): the method refuses it instead of reading it as its C++ type.
    const Id plain = std::make_shared<objc::Object>(objc::lookUpClass("NSMenuItem"));
    try {
        objc::send(plain, "title");
        FAIL() << "a plain object was read as a menu item";
    } catch (const objc::Exception& e) {
        EXPECT_EQ(e.name(), objc::kInvalidArgumentException);
        EXPECT_NE(std::string(e.what()).find("-[NSMenuItem title]"), std::string::npos);
    }
}
