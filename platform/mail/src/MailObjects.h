#pragma once

// The client's message objects as the plug-in reaches them (private to the
// host): messages with their headers and body parts, the rendered message
// with its attachments, the viewer's chain of view controllers down to the
// web document view. Each is a C++ type bridged to the client's class name.

#include "mail/MailMessage.h"
#include "objc/Runtime.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mail {

class MimePartObject : public objc::Object {
public:
    using Object::Object;
    std::shared_ptr<MailPart> part;
};

// An attachment's file wrapper: its bytes, written to a file on request.
class FileWrapperObject : public objc::Object {
public:
    using Object::Object;
    MailAttachment attachment;
};

class AttachmentObject : public objc::Object {
public:
    using Object::Object;
    MailAttachment attachment;
};

// "Message", "MessageBody" and "MessageHeaders" are views of one e-mail.
class MessageObject : public objc::Object {
public:
    using Object::Object;
    std::shared_ptr<MailMessage> message;
};

class WebDocument : public objc::Object {
public:
    using Object::Object;
    std::string html;
    std::vector<std::shared_ptr<AttachmentObject>> attachments;
};

class WebDocumentView : public objc::Object {
public:
    using Object::Object;
    std::shared_ptr<WebDocument> webDocument;
    // What the user selected in the shown message; null when nothing.
    std::shared_ptr<WebDocument> selectionDocument;
};

// A view controller of the viewer's chain: the next one down, by one selector.
class ChainViewController : public objc::Object {
public:
    using Object::Object;
    objc::Value next;
};

void registerMessageClasses();
// A "Message" object for the parsed e-mail.
std::shared_ptr<MessageObject> makeMessageObject(std::shared_ptr<MailMessage> message);
// A rendered message ("WebDocument") with the e-mail's attachments.
std::shared_ptr<WebDocument>
makeWebDocument(const std::shared_ptr<MailMessage>& message,
                const std::optional<std::string>& htmlOverride = std::nullopt);
// viewingPaneViewController -> conversationViewController -> actionViewController ->
// webDocumentView
objc::Id makeViewingChain(const std::shared_ptr<WebDocumentView>& documentView);

} // namespace mail
