// E-mail files of any bytes, read as the mail host reads a dropped file or
// an mbox, then everything the plug-in asks of a message, and its shown
// HTML through the converter as a capture does: never a crash or a hang.
#include "ENHTMLtoENMLConverter.h"

#include "mail/MailMessage.h"

#include <cstdint>
#include <string_view>

namespace {

void readAsThePlugInDoes(const mail::MailMessage& message) {
    for (const char* name : {"Subject", "From", "To", "Cc", "Date", "Message-ID", "Reply-To"}) {
        (void)message.firstHeaderForKey(name);
        (void)message.rawHeaderForKey(name);
        (void)message.addressListForKey(name);
    }
    (void)message.firstMessageIDForKey("Message-ID");
    (void)message.sender();
    (void)message.preferredBodyPart();
    for (const auto& attachment : message.attachments()) {
        (void)attachment.fileName.find('/');
    }
    (void)ENHTMLtoENMLConverter::create()->enmlFromHTMLContent(message.renderedHTML());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto message = mail::MailMessage::fromBytes(bytes)) {
        readAsThePlugInDoes(*message);
    }
    if (const auto entries = mail::MailMessage::splitMbox(bytes)) {
        for (const auto entry : *entries) {
            if (const auto message = mail::MailMessage::fromBytes(entry)) {
                (void)message->subject();
            }
        }
    }
    return 0;
}
