#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

using namespace foundation;

TEST(NotificationCenter, DeliversByNameAndObjectInOrder) {
    NotificationCenter center;
    objc::Class* cls = objc::defineClass("NotificationSender", objc::rootClass());
    objc::Id webView = objc::createInstance(cls);
    objc::Id other = objc::createInstance(cls);
    std::vector<std::string> heard;

    center.addObserver("WebViewDidChangeNotification", webView,
                       [&](const Notification& n) { heard.push_back("from view: " + n.name); });
    auto any = center.addObserver(
        "", nullptr, [&](const Notification& n) { heard.push_back("any: " + n.name); });
    center.post("WebViewDidChangeNotification", webView, {{"k", 1}});
    center.post("WebViewDidChangeNotification", other);
    center.removeObserver(any);
    center.post("Other", webView);

    EXPECT_EQ(heard, (std::vector<std::string>{"from view: WebViewDidChangeNotification",
                                               "any: WebViewDidChangeNotification",
                                               "any: WebViewDidChangeNotification"}));
}

TEST(NotificationCenter, AnObserverMayRemoveItselfWhileBeingTold) {
    NotificationCenter center;
    int count = 0;
    NotificationCenter::Token token = 0;
    token = center.addObserver("once", nullptr, [&](const Notification&) {
        ++count;
        center.removeObserver(token);
    });
    center.post("once");
    center.post("once");
    EXPECT_EQ(count, 1);
}

TEST(KeyValueObserving, ObserversHearTheNewValueOfTheirObjectsKey) {
    objc::Class* cls = objc::defineClass("KVOModel", objc::rootClass());
    objc::addIvar(cls, "_title", "@");
    objc::Id a = objc::createInstance(cls);
    objc::Id b = objc::createInstance(cls);
    std::vector<std::string> heard;
    auto& kvo = KeyValueObserving::shared();
    auto token =
        kvo.observe(a, "title", [&](const objc::Value& v) { heard.push_back(v.stringValue()); });

    setValueForKeyNotifying(a, "first", "title");
    setValueForKeyNotifying(b, "not observed", "title");
    kvo.remove(token);
    setValueForKeyNotifying(a, "after removal", "title");
    EXPECT_EQ(heard, (std::vector<std::string>{"first"}));
    EXPECT_EQ(kvo.observe(nullptr, "title", [](const objc::Value&) {}), 0u);
}
