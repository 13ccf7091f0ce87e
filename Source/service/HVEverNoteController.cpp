#include "HVEverNoteController.h"

#include "HVQuillboxLocalization.h"
#include "HVQuillboxPluginDelegate.h"
#include "HVQuillboxSettings.h"

#include "ENHTMLtoENMLConverter.h"
#include "ENMIMEUtils.h"
#include "ENMLWriter.h"
#include "NSDate+HVQuillboxAdditions.h"

#include "evernote/EDAMErrors.h"
#include "evernote/ENMLUtility.h"
#include "evernote/EvernoteStores.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Text.h"

#include <algorithm>
#include <array>
#include <cstdlib>

using evernote::EDAMLinkedNotebook;
using evernote::EDAMNote;
using evernote::EDAMNotebook;
using evernote::EDAMNoteMetadata;
using evernote::EDAMResource;
using foundation::NSError;

namespace {

constexpr const char* kPendingMessage = "Quillbox is currently trying to create a note for this "
                                        "email. Please wait for about 15 minutes before trying "
                                        "again.";
constexpr const char* kNotebookMessage = "Please select a valid notebook for this note.";
constexpr const char* kRawEmailFileName = "Original Email.eml";
// The service refuses longer titles; it counts UTF-16 units.
constexpr std::size_t kMaxTitleLength = 255;

constexpr std::array<const char*, 19> kServiceMessages = {
    "An unknown Evernote API error occured.",
    "The format of the request data was incorrect.",
    "You are not permitted to perform the requested action.",
    "An unexpected problem occured with the Evernote service.",
    "A required parameter or field was absent when communicating with Evernote.",
    "The requested operation was denied due to a data model limit.",
    "The requested operation was denied due to user storage limit.",
    "Your username or password was incorrect. Please try again with different credentials.",
    "Your authentication token expired. Please link again with the Evernote service.",
    "The requested operation was denied due to a data model conflict.",
    "The content of the transmitted note was malformed.",
    "The service shard with your account data is temporarily not available. Please try again "
    "later.",
    "The requested operation was denied due to data model limit where something such as a string "
    "length was too short.",
    "The requested operation was denied due to data model limit where something such as a string "
    "length was too long.",
    "The requested operation was denied due to data model limit where there were too few of "
    "something.",
    "The requested operation was denied due to data model limit where there were too many of "
    "something.",
    "The requested operation was denied because it is currently unsupported.",
    "The requested operation was denied because access to the corresponding object is prohibited "
    "in response to a take-down notice.",
    "Evernote usage has been temporarily exceeded. Quillbox will automatically try to perform the "
    "requested action again in some minutes. Please be patient.",
};

NSError quillboxError(const char* message) {
    return NSError::make(HVQuillboxErrorDomain, HVQuillboxErrorCode, HVQBLocalizedString(message));
}

bool linked() {
    return HVQuillboxPluginDelegate::sharedDelegate().linked();
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool isRateLimit(const NSError& error) {
    return error.domain == evernote::EvernoteSDKErrorDomain &&
           error.code == evernote::EDAMErrorCode_RATE_LIMIT_REACHED;
}

EDAMNoteMetadata metadataOf(const EDAMNote& note) {
    EDAMNoteMetadata metadata;
    metadata.guid = note.guid.value_or("");
    metadata.title = note.title;
    return metadata;
}

bool isControlOrLineSeparator(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool isSpaceSeparator(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The request's title trimmed of white space and line breaks at both ends.
std::string trimmedTitle(const std::string& title) {
    const auto first = title.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) {
        return {};
    }
    return title.substr(first, title.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

} // namespace

HVEverNoteController& HVEverNoteController::sharedController() {
    static HVEverNoteController controller;
    return controller;
}

HVEverNoteController::HVEverNoteController() {
    load();
}

void HVEverNoteController::reloadForTesting() {
    load();
}

void HVEverNoteController::load() {
    user_ = HVQuillboxSettings::user();
    defaultNotebook_ = HVQuillboxSettings::defaultNotebook();
    notes_ = HVQuillboxSettings::notes();
    messageIDs_ = HVQuillboxSettings::messageIDs();
    tags_ = HVQuillboxSettings::tags();
    notebooks_ = HVQuillboxSettings::notebooks();
    businessNotebooks_ = HVQuillboxSettings::businessNotebooks();
    if (notes_.size() != messageIDs_.size()) {
        // Only a damaged store holds lists of different lengths; the pairs
        // that are whole are kept.
        foundation::NSLog("Quillbox: the stored note list (" + std::to_string(notes_.size()) +
                          ") and message ID list (" + std::to_string(messageIDs_.size()) +
                          ") differ in length; keeping the first " +
                          std::to_string(std::min(notes_.size(), messageIDs_.size())) +
                          " associations");
        const std::size_t n = std::min(notes_.size(), messageIDs_.size());
        notes_.resize(n);
        messageIDs_.resize(n);
    }
    reindex();
    simpleNotebooks_.clear();
    simpleNotebooks_.reserve(10);
    updateSimpleNotebooks();
    queue_.clear();
    queue_.reserve(10);
    successBlock_ = nullptr;
    failureBlock_ = nullptr;

    for (auto* timer : {&updateTimer_, &creationTimer_}) {
        if (*timer) {
            (*timer)->invalidate();
        }
    }
    auto& loop = foundation::RunLoop::main();
    updateTimer_ =
        loop.scheduleTimer(kSyncInterval, true, [this](foundation::Timer&) { updateWithTimer(); });
    creationTimer_ =
        loop.scheduleTimer(kQueueInterval, true, [this](foundation::Timer&) { createWithTimer(); });
}

std::uint64_t HVEverNoteController::addObserver(ChangeObserver observer) {
    observers_.emplace(nextObserver_, std::move(observer));
    return nextObserver_++;
}

void HVEverNoteController::removeObserver(std::uint64_t token) {
    observers_.erase(token);
}

void HVEverNoteController::announce(const std::string& field) {
    // A copy: an observer may remove itself.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        observer(field);
    }
}

// --- Errors -----------------------------------------------------------------------

std::optional<NSError> HVEverNoteController::errorFromError(const std::optional<NSError>& error) {
    if (!error || error->domain != evernote::EvernoteSDKErrorDomain) {
        return error;
    }
    const auto code = static_cast<std::int32_t>(error->code);
    NSError mapped{evernote::EvernoteSDKErrorDomain, error->code, error->userInfo};
    if (code >= 1 && code <= static_cast<std::int32_t>(kServiceMessages.size())) {
        mapped.userInfo.insert_or_assign(
            foundation::NSLocalizedDescriptionKey,
            objc::Value(HVQBLocalizedString(kServiceMessages[static_cast<std::size_t>(code - 1)])));
    }
    return mapped;
}

// --- Association ------------------------------------------------------------------

void HVEverNoteController::reindex() {
    positionsByMessageID_.clear();
    positionByGuid_.clear();
    nextSameMessage_.clear();
    positionsByMessageID_.reserve(messageIDs_.size());
    positionByGuid_.reserve(notes_.size());
    nextSameMessage_.reserve(notes_.size());
    for (std::size_t i = 0; i < notes_.size(); ++i) {
        indexAppended(i);
    }
}

void HVEverNoteController::indexAppended(std::size_t position) {
    nextSameMessage_.push_back(std::string::npos);
    auto [it, added] = positionsByMessageID_.try_emplace(messageIDs_[position], position, position);
    if (!added) {
        nextSameMessage_[it->second.second] = position;
        it->second.second = position;
    }
    positionByGuid_.try_emplace(notes_[position].guid, position);
}

void HVEverNoteController::addNote(const EDAMNoteMetadata& note, const std::string& link) {
    if (note.guid.empty() || link.empty() || !linked()) {
        return;
    }
    std::string messageID = link;
    if (const auto at = messageID.find("message://"); at != std::string::npos) {
        messageID = messageID.substr(at + 10);
        replaceAll(messageID, "%3C", "<");
        replaceAll(messageID, "%3E", ">");
        replaceAll(messageID, "%40", "@");
    }
    if (messageIDForNote(note.guid)) {
        if (!positionsByMessageID_.contains(messageID)) {
            foundation::NSLog("-[HVEverNoteController _addNote:forMessageID:]: Internal arrays for "
                              "GUID and messageID seem out of sync!");
        }
        return;
    }
    // Only the guid and the title are ever read: the rest is not kept.
    notes_.push_back(EDAMNoteMetadata{.guid = note.guid, .title = note.title});
    messageIDs_.push_back(messageID);
    indexAppended(notes_.size() - 1);
    announce("notes");
    announce("messageIDs");
    if (notes_.size() != messageIDs_.size()) {
        foundation::NSLog("-[HVEverNoteController _addNote:forMessageID:]: Length of list of note "
                          "GUIDs must be the same as list of message IDs!");
    }
}

std::optional<std::vector<EDAMNoteMetadata>>
HVEverNoteController::notesForMessageID(const std::string& messageID) const {
    const auto it = positionsByMessageID_.find(messageID);
    if (it == positionsByMessageID_.end()) {
        return std::nullopt;
    }
    std::vector<EDAMNoteMetadata> found;
    for (std::size_t i = it->second.first; i != std::string::npos; i = nextSameMessage_[i]) {
        found.push_back(notes_[i]);
    }
    return found;
}

bool HVEverNoteController::hasNotesForMessageID(const std::string& messageID) const {
    return positionsByMessageID_.contains(messageID);
}

bool HVEverNoteController::hasPendingNotesForMessageID(const std::string& messageID) const {
    return std::any_of(queue_.begin(), queue_.end(),
                       [&](const QueueEntry& entry) { return entry.messageID == messageID; });
}

std::optional<std::string> HVEverNoteController::messageIDForNote(const std::string& guid) const {
    const auto it = positionByGuid_.find(guid);
    if (it == positionByGuid_.end()) {
        return std::nullopt;
    }
    return messageIDs_[it->second];
}

void HVEverNoteController::persistAssociation() {
    HVQuillboxSettings::setNotes(notes_);
    HVQuillboxSettings::setMessageIDs(messageIDs_);
}

void HVEverNoteController::recordCreated(const EDAMNote& created, const std::string& messageID) {
    addNote(metadataOf(created), messageID);
    // Many e-mails at once create many notes in a row: the whole list is
    // written once a second later instead of once per note (which made a
    // thousand notes quadratic). A note whose entry a kill loses is found
    // again by the next sync through its source link.
    if (!persistTimer_) {
        persistTimer_ = foundation::RunLoop::main().scheduleTimer(
            kAssociationWriteDelay, false, [this](foundation::Timer&) { flushAssociation(); });
    }
}

void HVEverNoteController::flushAssociation() {
    if (!persistTimer_) {
        return;
    }
    persistTimer_->invalidate();
    persistTimer_.reset();
    persistAssociation();
}

// --- Submission -------------------------------------------------------------------

std::string HVEverNoteController::xmlSimpleEscapeInString(const std::string& text) {
    std::string out = text;
    replaceAll(out, "&", "&amp;");
    replaceAll(out, "\"", "&quot;");
    replaceAll(out, "'", "&#x27;");
    replaceAll(out, ">", "&gt;");
    replaceAll(out, "<", "&lt;");
    return out;
}

std::string HVEverNoteController::MIMETypeOfFileName(const std::string& fileName,
                                                     const std::string& defaultMIMEType) {
    return ENMIMEUtils::determineMIMETypeForFile(fileName).value_or(defaultMIMEType);
}

std::string HVEverNoteController::serviceTitle(const std::string& title) {
    const std::string text = foundation::utf8OrWindows1252(title);
    std::string mended;
    mended.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, n] = foundation::utf8CharacterAt(text, i);
        if (isControlOrLineSeparator(c)) {
            mended += ' ';
        } else {
            mended.append(text, i, n);
        }
        i += n;
    }
    // Trimmed of every space separator at the ends, then cut to the limit
    // (and trimmed again: the cut may end on a space).
    std::vector<std::pair<std::size_t, std::size_t>> chars; // byte offset, length
    for (std::size_t i = 0; i < mended.size();) {
        const auto n = foundation::utf8CharacterAt(mended, i).second;
        chars.emplace_back(i, n);
        i += n;
    }
    auto isSpaceAt = [&](std::size_t k) {
        return isSpaceSeparator(foundation::utf8CharacterAt(mended, chars[k].first).first);
    };
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && isSpaceAt(begin)) {
        ++begin;
    }
    std::size_t units = 0;
    std::size_t cut = begin;
    while (cut < end) {
        const std::size_t width = chars[cut].second == 4 ? 2 : 1;
        if (units + width > kMaxTitleLength) {
            break;
        }
        units += width;
        ++cut;
    }
    end = cut;
    while (end > begin && isSpaceAt(end - 1)) {
        --end;
    }
    if (begin == end) {
        return HVQBLocalizedString("Untitled");
    }
    const std::size_t from = chars[begin].first;
    const std::size_t to = chars[end - 1].first + chars[end - 1].second;
    return mended.substr(from, to - from);
}

std::optional<std::string>
HVEverNoteController::ENMLStringFromHTMLString(const std::string& html,
                                               const std::vector<EDAMResource>& resources) {
    std::string enml;
    try {
        enml = ENHTMLtoENMLConverter::create()->enmlFromHTMLContent(html);
    } catch (const std::exception& e) {
        foundation::NSLog(std::string("Quillbox: the note's HTML could not be converted: ") +
                          e.what());
        return std::nullopt;
    }
    if (enml.empty()) {
        // No body (an e-mail of attachments only, say): an empty note still
        // carries the header block and the attachments.
        enml = ENMLWriter::emptyNote();
    }
    const auto end = enml.find("</en-note>");
    if (resources.empty() || end == std::string::npos) {
        return enml;
    }
    std::string content = enml.substr(0, end);
    content += "<br />Attachments:";
    for (const EDAMResource& resource : resources) {
        const objc::Data hash =
            resource.data && resource.data->bodyHash ? *resource.data->bodyHash : objc::Data{};
        content += "<br /> " +
                   evernote::ENMLUtility::mediaTagWithDataHash(hash, resource.mime.value_or(""));
    }
    content += "</en-note>";
    return content;
}

std::optional<std::string> HVEverNoteController::urlForNote(const std::string& guid) const {
    if (!user_ || !user_->id || !user_->shardId || guid.empty()) {
        return std::nullopt;
    }
    return "evernote:///view/" + std::to_string(*user_->id) + "/" + *user_->shardId + "/" + guid +
           "/" + guid + "/";
}

void HVEverNoteController::createNote(HVQuillboxNote& request, NoteSuccess success,
                                      NoteFailure failure) {
    if (!linked()) {
        return;
    }
    auto fail = [&](const std::optional<NSError>& error) {
        if (failure) {
            failure(error);
        }
    };
    if (hasPendingNotesForMessageID(request.messageID)) {
        fail(quillboxError(kPendingMessage));
        return;
    }
    if (!request.simpleNotebook) {
        fail(quillboxError(kNotebookMessage));
        return;
    }

    // The target. A business choice whose linked notebook is gone falls back
    // to the default notebook, which is personal: so is its route then.
    const HVQuillboxSimpleNotebook& choice = *request.simpleNotebook;
    std::optional<EDAMLinkedNotebook> businessTarget;
    std::optional<EDAMNotebook> personalTarget;
    if (choice.isBusiness()) {
        for (const auto& linkedNotebook : businessNotebooks_) {
            if (linkedNotebook.shareName == choice.name()) {
                businessTarget = linkedNotebook;
                break;
            }
        }
    } else {
        for (const auto& notebook : notebooks_) {
            if (notebook.name == choice.name()) {
                personalTarget = notebook;
                break;
            }
        }
    }
    if (!businessTarget && !personalTarget) {
        if (!defaultNotebook_) {
            fail(quillboxError(kNotebookMessage));
            return;
        }
        personalTarget = defaultNotebook_;
    }

    // The raw e-mail, attached once however often the request is submitted,
    // in a folder of its own: no attachment file of the same name is
    // replaced, and nothing planted under that name is followed.
    if (HVQuillboxSettings::boolForKey(HVQBAlwaysAddEmailSourceKey) &&
        !request.emailRawSource.empty()) {
        const bool again = !request.rawEmailFile.empty() &&
                           std::find(request.attachments.begin(), request.attachments.end(),
                                     request.rawEmailFile) != request.attachments.end();
        std::string file = again ? request.rawEmailFile : std::string();
        std::string problem = "no private temporary folder";
        if (!again) {
            const foundation::fs::path base = foundation::temporaryDirectory();
            std::string folder = (base / "mail-XXXXXX").string();
            if (!base.empty() && ::mkdtemp(folder.data())) {
                file = (foundation::fs::path(folder) / kRawEmailFileName).string();
            }
        }
        if (!file.empty() &&
            foundation::writeFileAtomically(file, request.emailRawSource, 0600, &problem)) {
            if (!again) {
                request.attachments.push_back(file);
                request.rawEmailFile = file;
            }
        } else {
            foundation::NSLog("Quillbox: could not write the raw e-mail file: " + problem);
        }
    }

    std::vector<EDAMResource> resources;
    if (request.addAttachments) {
        for (const std::string& path : request.attachments) {
            const std::string bytes = foundation::readFile(path).value_or("");
            objc::Data body(bytes.begin(), bytes.end());
            EDAMResource resource;
            resource.data = evernote::EDAMData::initWithBodyHash(
                evernote::enmd5(body), static_cast<std::int32_t>(body.size()), body);
            resource.mime = MIMETypeOfFileName(path, "binary/octet-stream");
            resource.attributes = evernote::EDAMResourceAttributes{
                .fileName = foundation::fs::path(path).filename().string()};
            resources.push_back(std::move(resource));
        }
    }

    auto content = ENMLStringFromHTMLString(request.noteText, resources);
    if (!content) {
        fail(errorFromError(std::nullopt));
        return;
    }

    if (HVQuillboxSettings::boolForKey(HVQBAlwaysAddEmailHeadersKey)) {
        std::string header;
        header.reserve(100);
        const std::pair<const char*, const std::string*> lines[] = {
            {"Date", &request.emailDateString}, {"From", &request.emailSender},
            {"To", &request.emailRecipients},   {"Cc", &request.emailCcRecipients},
            {"Subject", &request.emailSubject},
        };
        for (const auto& [label, value] : lines) {
            if (!value->empty()) {
                header +=
                    std::string(label) + ":&nbsp;" + xmlSimpleEscapeInString(*value) + "<br/>";
            }
        }
        if (header.size() > 1) {
            header += "<hr/><br/>";
        }
        if (const auto at = content->find("<en-not"); at != std::string::npos) {
            const auto close = content->find('>', at + 7);
            if (close != std::string::npos) {
                const std::string tag = content->substr(at, close + 1 - at);
                replaceAll(*content, tag, "<en-note>" + header);
            }
        }
    }

    evernote::EDAMNoteAttributes attributes;
    attributes.reminderTime = request.useReminder && request.reminderDate
                                  ? evernote::enedamTimestamp(*request.reminderDate)
                                  : 0;
    std::string source = request.messageID;
    replaceAll(source, "<", "%3C");
    replaceAll(source, ">", "%3E");
    replaceAll(source, "@", "%40");
    attributes.sourceURL = "message://" + source;
    attributes.sourceApplication = "Quillbox";
    attributes.source = "mail.osx";

    EDAMNote note;
    note.title = serviceTitle(trimmedTitle(request.title));
    note.contentLength = static_cast<std::int32_t>(foundation::utf16Length(*content));
    note.content = std::move(*content);
    note.active = true;
    if (personalTarget) {
        note.notebookGuid = personalTarget->guid;
    }
    note.resources = std::move(resources);
    // Typed tags ("urgent, from mail") keep the blank after each comma, and
    // the service refuses a tag name that begins or ends with one, or is empty.
    std::vector<std::string> tagNames;
    for (const auto& tag : request.tags) {
        if (std::string name = trimmedTitle(tag);
            !name.empty() && std::ranges::find(tagNames, name) == tagNames.end()) {
            tagNames.push_back(std::move(name));
        }
    }
    if (!tagNames.empty()) {
        note.tagNames = std::move(tagNames);
    }
    note.attributes = attributes;
    if (HVQuillboxSettings::boolForKey(HVQBUseEmailDateForNotesKey) &&
        !request.emailDateString.empty()) {
        if (const auto date =
                HVQuillboxAdditions::dateFromMailHeaderString_Quillbox(request.emailDateString)) {
            note.created = evernote::enedamTimestamp(*date);
        }
    }

    const std::string messageID = request.messageID;
    auto onCreated = [this, messageID, success](const EDAMNote& created) {
        recordCreated(created, messageID);
        if (success) {
            success(created);
        }
    };
    auto onFailed = [this, messageID, note, businessTarget, success,
                     failure](const NSError& error) {
        if (!isRateLimit(error)) {
            if (failure) {
                failure(errorFromError(error));
            }
            return;
        }
        // Every queued note reports through the slots of the last submission
        // that met the rate limit; this one is delayed, not failed.
        successBlock_ = success;
        failureBlock_ = failure;
        queue_.push_back(QueueEntry{.messageID = messageID,
                                    .note = note,
                                    .retries = 0,
                                    .linkedNotebook = businessTarget,
                                    .serial = nextSerial_++});
        if (success) {
            success(std::nullopt);
        }
    };
    auto& store = evernote::EvernoteNoteStore::noteStore();
    if (businessTarget) {
        store.createNote(note, *businessTarget, std::move(onCreated), std::move(onFailed));
    } else {
        store.createNote(note, std::move(onCreated), std::move(onFailed));
    }
}

// --- Queue ------------------------------------------------------------------------

void HVEverNoteController::createWithTimer() {
    std::vector<std::uint64_t> serials;
    for (const QueueEntry& entry : queue_) {
        if (!entry.inFlight) {
            serials.push_back(entry.serial);
        }
    }
    auto& store = evernote::EvernoteNoteStore::noteStore();
    for (const std::uint64_t serial : serials) {
        auto it = std::find_if(queue_.begin(), queue_.end(),
                               [&](const QueueEntry& e) { return e.serial == serial; });
        if (it == queue_.end()) {
            continue;
        }
        it->inFlight = true;
        const int retries = it->retries;
        auto find = [this, serial] {
            return std::find_if(queue_.begin(), queue_.end(),
                                [&](const QueueEntry& e) { return e.serial == serial; });
        };
        auto onCreated = [this, find](const EDAMNote& created) {
            auto entry = find();
            if (entry == queue_.end()) {
                return;
            }
            const std::string messageID = entry->messageID;
            queue_.erase(entry);
            recordCreated(created, messageID);
            if (successBlock_) {
                auto slot = successBlock_; // the block may replace the slot
                slot(created);
            }
        };
        auto onFailed = [this, find, retries](const NSError& error) {
            auto entry = find();
            if (entry == queue_.end()) {
                return;
            }
            if (retries < kMaxQueueAttempts - 1) {
                entry->retries = retries + 1;
                entry->inFlight = false;
                return;
            }
            queue_.erase(entry);
            if (failureBlock_) {
                auto slot = failureBlock_;
                slot(errorFromError(error));
            }
        };
        if (it->note.notebookGuid || !it->linkedNotebook) {
            store.createNote(it->note, std::move(onCreated), std::move(onFailed));
        } else {
            store.createNote(it->note, *it->linkedNotebook, std::move(onCreated),
                             std::move(onFailed));
        }
    }
}

// --- Account sync -----------------------------------------------------------------

void HVEverNoteController::updateWithForce(bool force, Success success, Failure failure) {
    if (!linked()) {
        return;
    }
    auto fail = [failure](const NSError& error) {
        if (failure) {
            failure(*errorFromError(error));
        }
    };
    evernote::EvernoteNoteStore::noteStore().getSyncStateWithSuccess(
        [this, force, success, fail](const evernote::EDAMSyncState& state) {
            const std::int32_t count = state.updateCount.value_or(0);
            if (!force && count <= HVQuillboxSettings::lastUpdateCount()) {
                return;
            }
            auto finish = [success, count] {
                if (success) {
                    success();
                }
                HVQuillboxSettings::setLastUpdateCount(count);
            };
            updateNotebooks(
                [this, finish, fail] {
                    updateBusinessNotebooks(
                        [this, finish, fail] {
                            updateTags(
                                [this, finish, fail] {
                                    updateUserInfo(
                                        [this, finish, fail] {
                                            updateDefaultNotebook(
                                                [this, finish, fail] {
                                                    updateNoteGUIDs(finish, fail);
                                                },
                                                fail);
                                        },
                                        fail);
                                },
                                fail);
                        },
                        fail);
                },
                fail);
        },
        fail);
}

void HVEverNoteController::updateNotebooks(Success next, Failure failure) {
    evernote::EvernoteNoteStore::noteStore().listNotebooksWithSuccess(
        [this, next](const std::vector<EDAMNotebook>& notebooks) {
            notebooks_ = notebooks;
            announce("notebooks");
            HVQuillboxSettings::setNotebooks(notebooks_);
            next();
        },
        std::move(failure));
}

void HVEverNoteController::updateBusinessNotebooks(Success next, Failure failure) {
    evernote::EvernoteNoteStore::noteStore().listBusinessNotebooksWithSuccess(
        [this, next](const std::vector<EDAMLinkedNotebook>& linkedNotebooks) {
            businessNotebooks_.clear();
            for (const auto& linkedNotebook : linkedNotebooks) {
                if (linkedNotebook.businessId.value_or(0) != 0) {
                    businessNotebooks_.push_back(linkedNotebook);
                }
            }
            announce("businessNotebooks");
            HVQuillboxSettings::setBusinessNotebooks(businessNotebooks_);
            updateSimpleNotebooks();
            next();
        },
        std::move(failure));
}

void HVEverNoteController::updateTags(Success next, Failure failure) {
    evernote::EvernoteNoteStore::noteStore().listTagsWithSuccess(
        [this, next](const std::vector<evernote::EDAMTag>& tags) {
            tags_ = tags;
            announce("tags");
            HVQuillboxSettings::setTags(tags_);
            next();
        },
        std::move(failure));
}

void HVEverNoteController::updateUserInfo(Success next, Failure failure) {
    evernote::EvernoteUserStore::userStore().getUserWithSuccess(
        [this, next](const evernote::EDAMUser& user) {
            user_ = user;
            HVQuillboxSettings::setUser(user);
            next();
        },
        std::move(failure));
}

void HVEverNoteController::updateDefaultNotebook(Success next, Failure failure) {
    evernote::EvernoteNoteStore::noteStore().getDefaultNotebookWithSuccess(
        [this, next](const EDAMNotebook& notebook) {
            defaultNotebook_ = notebook;
            HVQuillboxSettings::setDefaultNotebook(notebook);
            // The choices were rebuilt before the default was known: mark it
            // now, or the first captures after linking would have no notebook.
            updateSimpleNotebooks();
            next();
        },
        std::move(failure));
}

void HVEverNoteController::updateNoteGUIDs(Success next, Failure failure) {
    auto found = std::make_shared<std::vector<EDAMNoteMetadata>>();
    findNoteGUIDs(0, found, std::move(next), std::move(failure));
}

// The search answers at most 100 notes a call: every page is read before the
// association is replaced, so an account with more notes from e-mails keeps
// them all associated.
void HVEverNoteController::findNoteGUIDs(std::int32_t offset,
                                         std::shared_ptr<std::vector<EDAMNoteMetadata>> found,
                                         Success next, Failure failure) {
    constexpr std::int32_t kPage = 100;
    evernote::EDAMNoteFilter filter;
    filter.words = "sourceApplication:Quillbox";
    evernote::EDAMNotesMetadataResultSpec wanted;
    wanted.includeTitle = true;
    wanted.includeAttributes = true;
    evernote::EvernoteNoteStore::noteStore().findNotesMetadataWithFilter(
        filter, offset, kPage, wanted,
        [this, offset, found, next, failure](const evernote::EDAMNotesMetadataList& page) {
            found->insert(found->end(), page.notes.begin(), page.notes.end());
            const std::int32_t seen = offset + static_cast<std::int32_t>(page.notes.size());
            if (!page.notes.empty() && seen < page.totalNotes) {
                findNoteGUIDs(seen, found, next, failure);
                return;
            }
            notes_.clear();
            messageIDs_.clear();
            reindex();
            for (const EDAMNoteMetadata& note : *found) {
                addNote(note, note.attributes ? note.attributes->sourceURL.value_or("") : "");
            }
            if (persistTimer_) { // this write holds whatever was pending
                persistTimer_->invalidate();
                persistTimer_.reset();
            }
            persistAssociation();
            next();
        },
        std::move(failure));
}

void HVEverNoteController::updateSimpleNotebooks() {
    simpleNotebooks_.clear();
    const std::optional<std::string> defaultName =
        defaultNotebook_ ? defaultNotebook_->name : std::nullopt;
    for (const EDAMNotebook& notebook : notebooks_) {
        auto choice =
            HVQuillboxSimpleNotebook::simpleNotebookWithName(notebook.name.value_or(""), false);
        choice->setIsDefault(defaultName && notebook.name == defaultName);
        simpleNotebooks_.push_back(std::move(choice));
    }
    for (const EDAMLinkedNotebook& linkedNotebook : businessNotebooks_) {
        simpleNotebooks_.push_back(HVQuillboxSimpleNotebook::simpleNotebookWithName(
            linkedNotebook.shareName.value_or(""), true));
    }
    announce("simpleNotebooks");
}

std::shared_ptr<HVQuillboxSimpleNotebook>
HVEverNoteController::simpleNotebookWithName(const std::optional<std::string>& name,
                                             bool isBusiness) const {
    if (!name) {
        return nullptr;
    }
    for (const auto& choice : simpleNotebooks_) {
        if (choice->name() == *name && choice->isBusiness() == isBusiness) {
            return choice;
        }
    }
    return nullptr;
}

std::shared_ptr<HVQuillboxSimpleNotebook> HVEverNoteController::defaultSimpleNotebook() const {
    for (const auto& choice : simpleNotebooks_) {
        if (choice->isDefault()) {
            return choice;
        }
    }
    return nullptr;
}

std::shared_ptr<HVQuillboxSimpleNotebook>
HVEverNoteController::lastUsedSimpleNotebookForIdentifier(const std::string& key) const {
    const objc::Value stored = HVQuillboxSettings::store().objectForKey(key);
    if (stored.isNil()) {
        return defaultNotebook_ ? defaultSimpleNotebook() : nullptr;
    }
    const objc::Dictionary* remembered = stored.dictionary();
    if (!remembered) {
        return nullptr;
    }
    const auto name = remembered->find("name");
    const auto business = remembered->find("isBusiness");
    return simpleNotebookWithName(
        name != remembered->end()
            ? name->second.string() ? std::optional(*name->second.string()) : std::nullopt
            : std::nullopt,
        business != remembered->end() && business->second.boolValue());
}
