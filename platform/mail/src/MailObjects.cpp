/*
 * Wraps a parsed e-mail, its body parts and its attachments in runtime objects that carry the
 * client's class names, so the plug-in can send them the client's selectors.
 * registerMessageClasses declares every bridged class and its methods once, and it must run before
 * any factory here, since objc::make throws for a class that is not registered. "Message",
 * "MessageBody" and "MessageHeaders" are all MessageObject instances sharing one MailMessage
 * pointer, and each accessor makes a fresh view over it. The factories at the end build the
 * objects the plug-in starts from: a message, a rendered document and the viewer's controller
 * chain.
 */
#include "MailObjects.h"

#include "foundation/Files.h"
#include "objc/Bridge.h"

#include <mutex>

namespace mail {

using objc::Id;
using objc::Value;

namespace {

// A null part becomes a nil result, so a selector such as textPart answers nil when the part has
// no such subpart.
std::shared_ptr<MimePartObject> partObject(const std::shared_ptr<MailPart>& part) {
    if (!part) {
        return nullptr;
    }
    auto object = objc::make<MimePartObject>("MimePart");
    object->part = part;
    return object;
}

// One helper fills both AttachmentObject and FileWrapperObject, which each hold their own copy of
// the MailAttachment.
template <class T>
std::shared_ptr<T> attachmentObject(const char* className, const MailAttachment& attachment) {
    auto object = objc::make<T>(className);
    object->attachment = attachment;
    return object;
}

// One wrapper per attachment, in the message's order; a message without attachments gives an empty
// list.
std::vector<std::shared_ptr<AttachmentObject>> attachmentsOf(const MailMessage& message) {
    std::vector<std::shared_ptr<AttachmentObject>> list;
    for (const auto& a : message.attachments()) {
        list.push_back(attachmentObject<AttachmentObject>("MailAttachment", a));
    }
    return list;
}

// The view shares the caller's MailMessage rather than copying it; a null message is accepted here
// and refused later by messageOf.
std::shared_ptr<MessageObject> messageView(const char* className,
                                           const std::shared_ptr<MailMessage>& message) {
    auto object = objc::make<MessageObject>(className);
    object->message = message;
    return object;
}

// An object made through the runtime alone holds no e-mail: refuse, never
// dereference nothing.
MailMessage& messageOf(const MessageObject& self) {
    if (!self.message) {
        throw objc::Exception(objc::kInternalInconsistencyException,
                              "the message object holds no e-mail");
    }
    return *self.message;
}

// Same rule as messageOf, for part objects.
MailPart& partOf(const MimePartObject& self) {
    if (!self.part) {
        throw objc::Exception(objc::kInternalInconsistencyException,
                              "the part object holds no body part");
    }
    return *self.part;
}

// A named function rather than a lambda: it decays to a function pointer, which the bridge's
// Signature matches directly, and the leading MessageObject& is dropped from the checked
// arguments.
std::vector<std::string> addressList(MessageObject& self, const std::string& key) {
    return messageOf(self).addressListForKey(key);
}

} // namespace

void registerMessageClasses() {
    // call_once keeps concurrent or repeated callers from declaring the same classes and selectors
    // twice.
    static std::once_flag once;
    std::call_once(once, [] {
        objc::bridge<MimePartObject>("MimePart")
            .method("textHtmlPart",
                    [](MimePartObject& self) { return partObject(partOf(self).textHtmlPart()); })
            .method("textPart",
                    [](MimePartObject& self) { return partObject(partOf(self).textPart()); })
            .method("subparts",
                    [](MimePartObject& self) {
                        // A null subpart would be stored as a nil element, not skipped.
                        std::vector<std::shared_ptr<MimePartObject>> parts;
                        for (const auto& p : partOf(self).subparts()) {
                            parts.push_back(partObject(p));
                        }
                        return parts;
                    })
            .method("decodedContent",
                    [](MimePartObject& self) { return partOf(self).decodedContent(); })
            .method("contentType", [](MimePartObject& self) { return partOf(self).contentType(); });

        objc::bridge<FileWrapperObject>("NSFileWrapper")
            .method("regularFileContents",
                    [](FileWrapperObject& self) { return objc::Value(self.attachment.data()); })
            .method("preferredFilename",
                    [](FileWrapperObject& self) { return self.attachment.fileName; })
            // Decoded straight into the file: a large attachment is never held
            // whole. Its callers write copies to hand on, in folders of their
            // own, so the file is not synced to disk.
            .method("writeToFile:", [](FileWrapperObject& self, const std::string& path) {
                // bytes is captured by reference; that holds because the callback runs within this
                // call, while self is still alive.
                const auto& bytes = self.attachment.bytes;
                // An empty path answers false without touching the file system; 0600 gives only
                // the owner read and write access.
                return !path.empty() && foundation::writeScratchFileWith(
                                            path, 0600, [&bytes](int fd, std::string* error) {
                                                return bytes->writeTo(fd, error);
                                            });
            });
        objc::bridge<AttachmentObject>("MailAttachment")
            .method("filename", [](AttachmentObject& self) { return self.attachment.fileName; })
            .method("contentID", [](AttachmentObject& self) { return self.attachment.contentID; })
            .method("fileWrapper", [](AttachmentObject& self) {
                // Each call makes a new wrapper holding its own copy of the attachment, so changes
                // to it never reach the attachment object.
                return attachmentObject<FileWrapperObject>("NSFileWrapper", self.attachment);
            });

        objc::bridge<MessageObject>("MessageBody")
            // The text parts the viewer shows, in order.
            .method("shownParts",
                    [](MessageObject& self) {
                        std::vector<std::shared_ptr<MimePartObject>> parts;
                        // Every entry becomes its own MimePart object, in the order
                        // messageOf(self).shownParts() gives.
                        for (const auto& part : messageOf(self).shownParts()) {
                            parts.push_back(partObject(part));
                        }
                        return parts;
                    })
            .method(
                "preferredBodyPart",
                [](MessageObject& self) { return partObject(messageOf(self).preferredBodyPart()); })
            .method("attachments",
                    [](MessageObject& self) { return attachmentsOf(messageOf(self)); })
            .method("textHtmlPart",
                    [](MessageObject& self) {
                        // Goes through messageBody(), so the answer is the body's HTML part, which
                        // can differ from the preferred part.
                        return partObject(messageOf(self).messageBody()->textHtmlPart());
                    })
            .method("textPart", [](MessageObject& self) {
                return partObject(messageOf(self).messageBody()->textPart());
            });

        objc::bridge<MessageObject>("MessageHeaders")
            .method("firstHeaderForKey:",
                    [](MessageObject& self, const std::string& key) {
                        // Unlike the Message views, these lookups need a key, which the bridge
                        // converts from the selector's single argument.
                        return messageOf(self).firstHeaderForKey(key);
                    })
            .method("firstMessageIDForKey:",
                    [](MessageObject& self, const std::string& key) {
                        return messageOf(self).firstMessageIDForKey(key);
                    })
            .method("addressListForKey:", addressList);

        // Shared by headers and headersIfAvailable, so both always answer a new MessageHeaders
        // view over the same e-mail.
        auto headers = [](MessageObject& self) {
            return messageView("MessageHeaders", self.message);
        };
        auto itself = [](MessageObject& self) {
            // The receiver itself; shared_from_this works because the bridge's allocator makes
            // every instance with make_shared, and the cast holds because the bridge has already
            // checked that the receiver is a MessageObject.
            return std::static_pointer_cast<MessageObject>(self.shared_from_this());
        };
        objc::bridge<MessageObject>("Message")
            .method("headers", headers)
            .method("headersIfAvailable", headers)
            .method("subject", [](MessageObject& self) { return messageOf(self).subject(); })
            .method("sender", [](MessageObject& self) { return messageOf(self).sender(); })
            .method("rawSource",
                    [](MessageObject& self) { return objc::Value(messageOf(self).rawData()); })
            .method("messageBody",
                    [](MessageObject& self) { return messageView("MessageBody", self.message); })
            .method("snippetMessage", itself)
            .method("originalMessage", itself);

        // The rendered message: "html" and "attachments" by key.
        objc::bridge<WebDocument>("WebDocument")
            .property("html", &WebDocument::html)
            .property("attachments", &WebDocument::attachments);

        objc::bridge<WebDocumentView>("WebDocumentView")
            .property("webDocument", &WebDocumentView::webDocument)
            .method("generateSelectionWebDocument:",
                    [](WebDocumentView& self, const objc::Block& completion) {
                        // The completion runs at once, before the method returns, with the
                        // selection document as its only argument, nil when nothing is selected;
                        // an empty block is simply not called.
                        if (completion) {
                            const Value args[] = {Value(self.selectionDocument)};
                            completion(args);
                        }
                    });

        // The viewer's chain of controllers down to the document view; each
        // keeps the next one in the instance variable the client names.
        for (const auto& [cls, next, key] :
             {std::tuple<const char*, const char*, const char*>{
                  "ActionViewController", "webDocumentView", "_webDocumentView"},
              {"ConversationViewController", "actionViewController", "_actionViewController"},
              {"ViewingPaneViewController", "conversationViewController",
               "_conversationViewController"}}) {
            // All three classes are backed by ChainViewController: the ivar makes the field `next`
            // readable under the underscored name, and the selector returns the same Value.
            objc::bridge<ChainViewController>(cls)
                .ivar(key, &ChainViewController::next)
                .method(next, [](ChainViewController& self) { return self.next; });
        }
    });
}

std::shared_ptr<MessageObject> makeMessageObject(std::shared_ptr<MailMessage> message) {
    // The message arrives by value, so the view owns a reference to the e-mail from here on.
    return messageView("Message", message);
}

std::shared_ptr<WebDocument> makeWebDocument(const std::shared_ptr<MailMessage>& message,
                                             const std::optional<std::string>& htmlOverride) {
    auto document = objc::make<WebDocument>("WebDocument");
    // An override that is set replaces the rendered HTML, and then renderedHTML is not called.
    document->html = htmlOverride ? *htmlOverride : message->renderedHTML();
    document->attachments = attachmentsOf(*message);
    return document;
}

Id makeViewingChain(const std::shared_ptr<WebDocumentView>& documentView) {
    // Built from the bottom up, so each controller's next already exists when it is stored.
    auto action = objc::make<ChainViewController>("ActionViewController");
    action->next = Value(documentView);
    auto conversation = objc::make<ChainViewController>("ConversationViewController");
    conversation->next = Value(action);
    auto pane = objc::make<ChainViewController>("ViewingPaneViewController");
    pane->next = Value(conversation);
    // Only the top of the chain is returned; each Value in next owns the controller below it,
    // keeping the whole chain alive.
    return pane;
}

} // namespace mail
