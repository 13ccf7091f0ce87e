// The client's message objects as the plug-in reaches them: messages with
// their headers and body parts, the rendered message with its attachments,
// the viewer and its chain of view controllers down to the web document view.

#include "MailObjects.h"

#include "mail/MailHost.h"

#include "foundation/Files.h"

#include <mutex>

namespace mail {

using objc::Id;
using objc::Value;

namespace {

// A runtime object that holds a C++ value of the host's.
template <class T> class Holder : public objc::Object {
public:
    Holder(objc::Class* cls, T value)
        : objc::Object(cls)
        , value(std::move(value)) {}
    T value;
};

template <class T> const T& held(const Id& self) {
    return static_cast<Holder<T>&>(*self).value;
}

template <class T> Id wrap(const char* className, T value) {
    return std::make_shared<Holder<T>>(objc::lookUpClass(className), std::move(value));
}

Value stringOrNil(const std::optional<std::string>& s) {
    return s ? Value(*s) : Value();
}

objc::Class* define(const char* name) {
    objc::Class* cls = objc::defineClass(name, objc::rootClass());
    return cls ? cls : objc::lookUpClass(name);
}

Value* ivar(const Id& self, const char* name) {
    return objc::ivarStorage(self.get(), objc::instanceVariable(self->isa(), name));
}

void method(objc::Class* cls, const char* selector,
            std::function<Value(const Id&, std::span<const Value>)> body) {
    objc::addMethod(cls, selector,
                    [body = std::move(body)](const Id& self, std::string_view,
                                             std::span<const Value> a) { return body(self, a); });
}

Id partObject(const std::shared_ptr<MailPart>& part) {
    return part ? wrap("MimePart", part) : nullptr;
}

} // namespace

Id makeMessageObject(std::shared_ptr<MailMessage> message) {
    return wrap("Message", std::move(message));
}

void registerMessageClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        objc::Class* part = define("MimePart");
        method(part, "textHtmlPart", [](const Id& self, auto) {
            return Value(partObject(held<std::shared_ptr<MailPart>>(self)->textHtmlPart()));
        });
        method(part, "textPart", [](const Id& self, auto) {
            return Value(partObject(held<std::shared_ptr<MailPart>>(self)->textPart()));
        });
        method(part, "subparts", [](const Id& self, auto) {
            objc::Array parts;
            for (const auto& p : held<std::shared_ptr<MailPart>>(self)->subparts()) {
                parts.push_back(Value(partObject(p)));
            }
            return Value(parts);
        });
        method(part, "decodedContent", [](const Id& self, auto) {
            return stringOrNil(held<std::shared_ptr<MailPart>>(self)->decodedContent());
        });
        method(part, "contentType", [](const Id& self, auto) {
            return Value(held<std::shared_ptr<MailPart>>(self)->contentType());
        });

        // An attachment's file wrapper writes its bytes to a file.
        objc::Class* wrapper = define("NSFileWrapper");
        method(wrapper, "regularFileContents",
               [](const Id& self, auto) { return Value(held<MailAttachment>(self).data); });
        method(wrapper, "preferredFilename",
               [](const Id& self, auto) { return Value(held<MailAttachment>(self).fileName); });
        method(wrapper, "writeToFile:", [](const Id& self, std::span<const Value> a) {
            const objc::Data& data = held<MailAttachment>(self).data;
            return Value(
                !a.empty() &&
                foundation::writeFileAtomically(
                    a[0].stringValue(),
                    std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                    0600));
        });
        objc::Class* attachment = define("MailAttachment");
        method(attachment, "filename",
               [](const Id& self, auto) { return Value(held<MailAttachment>(self).fileName); });
        method(attachment, "fileWrapper", [](const Id& self, auto) {
            return Value(wrap("NSFileWrapper", held<MailAttachment>(self)));
        });
        auto attachmentsOf = [](const std::shared_ptr<MailMessage>& message) {
            objc::Array list;
            for (const auto& a : message->attachments()) {
                list.push_back(Value(wrap("MailAttachment", a)));
            }
            return Value(list);
        };

        objc::Class* body = define("MessageBody");
        method(body, "preferredBodyPart", [](const Id& self, auto) {
            return Value(partObject(held<std::shared_ptr<MailMessage>>(self)->preferredBodyPart()));
        });
        method(body, "attachments", [attachmentsOf](const Id& self, auto) {
            return attachmentsOf(held<std::shared_ptr<MailMessage>>(self));
        });
        method(body, "textHtmlPart", [](const Id& self, auto) {
            return Value(partObject(
                held<std::shared_ptr<MailMessage>>(self)->messageBody()->textHtmlPart()));
        });
        method(body, "textPart", [](const Id& self, auto) {
            return Value(
                partObject(held<std::shared_ptr<MailMessage>>(self)->messageBody()->textPart()));
        });

        objc::Class* headers = define("MessageHeaders");
        method(headers, "firstHeaderForKey:", [](const Id& self, std::span<const Value> a) {
            return stringOrNil(held<std::shared_ptr<MailMessage>>(self)->firstHeaderForKey(
                a.empty() ? "" : a[0].stringValue()));
        });
        method(headers, "firstMessageIDForKey:", [](const Id& self, std::span<const Value> a) {
            return stringOrNil(held<std::shared_ptr<MailMessage>>(self)->firstMessageIDForKey(
                a.empty() ? "" : a[0].stringValue()));
        });
        method(headers, "addressListForKey:", [](const Id& self, std::span<const Value> a) {
            objc::Array list;
            for (const auto& address : held<std::shared_ptr<MailMessage>>(self)->addressListForKey(
                     a.empty() ? "" : a[0].stringValue())) {
                list.push_back(Value(address));
            }
            return Value(list);
        });

        objc::Class* message = define("Message");
        auto headersOf = [](const Id& self, auto) {
            return Value(wrap("MessageHeaders", held<std::shared_ptr<MailMessage>>(self)));
        };
        method(message, "headers", headersOf);
        method(message, "headersIfAvailable", headersOf);
        method(message, "subject", [](const Id& self, auto) {
            return Value(held<std::shared_ptr<MailMessage>>(self)->subject());
        });
        method(message, "sender", [](const Id& self, auto) {
            return Value(held<std::shared_ptr<MailMessage>>(self)->sender());
        });
        method(message, "rawSource", [](const Id& self, auto) {
            return Value(held<std::shared_ptr<MailMessage>>(self)->rawSource());
        });
        method(message, "messageBody", [](const Id& self, auto) {
            return Value(wrap("MessageBody", held<std::shared_ptr<MailMessage>>(self)));
        });
        method(message, "snippetMessage", [](const Id& self, auto) { return Value(self); });
        method(message, "originalMessage", [](const Id& self, auto) { return Value(self); });

        // The rendered message: "html" and "attachments" by key.
        objc::Class* document = define("WebDocument");
        objc::addIvar(document, "html", "@\"NSString\"");
        objc::addIvar(document, "attachments", "@\"NSArray\"");

        // The web document view: the rendered message, and the selection the
        // user made in it (when any).
        objc::Class* documentView = define("WebDocumentView");
        objc::addIvar(documentView, "webDocument", "@\"WebDocument\"");
        objc::addIvar(documentView, "_selectionDocument", "@\"WebDocument\"");
        method(documentView,
               "generateSelectionWebDocument:", [](const Id& self, std::span<const Value> a) {
                   if (!a.empty() && a[0].block()) {
                       const Value args[] = {*ivar(self, "_selectionDocument")};
                       a[0].call(args);
                   }
                   return Value();
               });

        // The viewer's chain of controllers down to the document view.
        for (const auto& [cls, next, key] :
             {std::tuple<const char*, const char*, const char*>{
                  "ActionViewController", "webDocumentView", "_webDocumentView"},
              {"ConversationViewController", "actionViewController", "_actionViewController"},
              {"ViewingPaneViewController", "conversationViewController",
               "_conversationViewController"}}) {
            objc::Class* c = define(cls);
            objc::addIvar(c, key, "@");
            const std::string ivarName = key;
            objc::addMethod(c, next,
                            [ivarName](const Id& self, std::string_view, std::span<const Value>) {
                                return *objc::ivarStorage(
                                    self.get(), objc::instanceVariable(self->isa(), ivarName));
                            });
        }
    });
}

Id makeWebDocument(const std::shared_ptr<MailMessage>& message,
                   const std::optional<std::string>& htmlOverride) {
    Id document = objc::createInstance(objc::lookUpClass("WebDocument"));
    objc::setValueForKey(document, htmlOverride ? *htmlOverride : message->renderedHTML(), "html");
    objc::Array attachments;
    for (const auto& a : message->attachments()) {
        attachments.push_back(Value(wrap("MailAttachment", a)));
    }
    objc::setValueForKey(document, attachments, "attachments");
    return document;
}

Id makeViewingChain(const Id& documentView) {
    Id action = objc::createInstance(objc::lookUpClass("ActionViewController"));
    *ivar(action, "_webDocumentView") = documentView;
    Id conversation = objc::createInstance(objc::lookUpClass("ConversationViewController"));
    *ivar(conversation, "_actionViewController") = action;
    Id pane = objc::createInstance(objc::lookUpClass("ViewingPaneViewController"));
    *ivar(pane, "_conversationViewController") = conversation;
    return pane;
}

} // namespace mail
