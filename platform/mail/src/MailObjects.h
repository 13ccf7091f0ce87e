#pragma once

// The runtime classes of the client's message model (private to the host).

#include "mail/MailMessage.h"
#include "objc/Runtime.h"

#include <memory>
#include <optional>
#include <string>

namespace mail {

void registerMessageClasses();
// A "Message" object for the parsed e-mail.
objc::Id makeMessageObject(std::shared_ptr<MailMessage> message);
// A rendered message ("WebDocument") with the e-mail's attachments.
objc::Id makeWebDocument(const std::shared_ptr<MailMessage>& message,
                         const std::optional<std::string>& htmlOverride = std::nullopt);
// viewingPaneViewController -> conversationViewController -> actionViewController ->
// webDocumentView
objc::Id makeViewingChain(const objc::Id& documentView);

} // namespace mail
